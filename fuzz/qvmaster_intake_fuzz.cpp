// Fuzz target: everything that reaches qvmaster's port, without the socket. Each input is a
// series of records handed to one MasterService publishing a small folder (a list and one file,
// made once in the run's temporary folder), with the clock moving on between them. The first byte
// of a record picks its form:
//   0: the bytes as a datagram from one of a few peers;
//   1: a master request with the bytes as its nonce and the next byte as its letter;
//   2: time passes.
// Records are separated by the two bytes 0xFF 0xFE.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_client.h"
#include "master_service.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/qvmaster-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::ofstream(pattern + "/qvmaster.lst") << "<p> S 2 QVMASTER1 24305 0\r\n";
    std::ofstream(pattern + "/noise.bin") << std::string(1500, 'x');
    return pattern;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::tools::MasterSettings settings;
  settings.folder = Folder();
  settings.cooldownMs = 1000;
  qv::tools::MasterService master(
      settings, [](const sockaddr_in&, const std::string&) {}, [](const std::string&) {});
  std::int64_t now = 0;
  qv::fuzzing::ForEachRecord(data, size, 64, [&](const std::string& record) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    from.sin_port = htons(static_cast<std::uint16_t>(27000 + qv::fuzzing::ByteAt(record, 0) / 3 % 4));
    std::string bytes;
    switch (qv::fuzzing::ByteAt(record, 0) % 3) {
      case 0:
        bytes = record.substr(1);
        break;
      case 1:
        bytes = std::string("QVMASTER \"") + record.substr(1, record.size() > 2 ? record.size() - 2 : 0) + "\" " +
                static_cast<char>(record.size() > 1 ? record.back() : 'C') + '\0';
        break;
      default:
        now += 1 + qv::fuzzing::ByteAt(record, 1) * 20;
        return;
    }
    master.Datagram(from, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), now);
    master.Tick(now);
  });
  master.Stop(now);
  return 0;
}
