// Fuzz target: arbitrary bytes as the files a player's machine may hold in the client's
// directory. The first byte picks the file, the rest is its content:
//   even: "qvcl.cfg", loaded with qv_Load (every line through the command dispatcher, nested
//         loads of itself included);
//   odd:  the registered-names file, loaded with and without a key (qv_RegNamePw), then listed.
// A fresh client per input (fuzz_client.h). A configuration file may
// name files to write (qv_WriteCfg, qv_RegNameFn): every ".." in the input becomes "__", so that
// no input can write outside the run's own folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_client.h"

namespace {

using qv::fuzzing::Home;

struct Session : qv::fuzzing::FuzzClient {
  void Line(const std::string& text) {
    Event(QV_CB_CONSOLE_LINE, text, 0);
    Frames(3);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (std::size_t at = content.find(".."); at != std::string::npos; at = content.find("..", at))
    content.replace(at, 2, "__");
  if ((data[0] & 1) == 0) {
    qv::fuzzing::Files().Put(Home().Path() + "game/qv/fuzz.cfg", content);
    Session session;
    session.Line("qv_Load fuzz.cfg");
  } else {
    qv::fuzzing::Files().Put(Home().Path() + "game/qv/fuzznames.dat", content);
    Session session;
    session.Line("qv_RegNameFn fuzznames.dat");
    session.Line("qv_RegNameList");
    session.Line("qv_RegNamePw k3y");
    session.Line("qv_RegNameFn fuzznames.dat");
  }
  return 0;
}
