// Fuzz target: the bytes of a module container, as a server or a master could leave it in the
// client's htm folder. Each input is written to a file and unpacked twice: once with nothing
// expected and once against a published size and digests, through the 2048-byte block reader,
// the header and record parser, both digest checks and zlib. Every result must be a known text
// or success, and a failure must leave no module file behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modules/module_container.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace {

qv::testing::TempDir& Dir() {
  static auto* dir = new qv::testing::TempDir();
  return *dir;
}

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "container_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qv::testing::FakePlatform platform;
  const std::string in = Dir().File("in.htm");
  const std::string out = Dir().File("out.dll");
  Dir().Write("in.htm", std::string(reinterpret_cast<const char*>(data), size));
  qv::ModuleDigests expected;
  expected.size = 5;
  expected.digestA = qv::SeededMD5("hello", 5, 0);
  expected.digestB = qv::SeededMD5("ello", 4, 0);
  const qv::ModuleDigests* const kinds[] = {nullptr, &expected};
  for (const qv::ModuleDigests* e : kinds) {
    std::remove(out.c_str());
    const char* result = qv::UnpackModule(platform, in.c_str(), out.c_str(), e);
    if (result != nullptr) {
      Check(std::strncmp(result, "ERROR: ", 7) == 0, "a result that is not an error text");
      Check(!Dir().Exists("out.dll"), "a failed unpack left a module file");
    } else {
      Check(Dir().Exists("out.dll"), "success without a module file");
      if (e != nullptr) Check(Dir().Read("out.dll") == "hello", "a module that does not match what was expected");
    }
  }
  Check(platform.LiveBlocks() == 0, "a block was not given back");
  return 0;
}
