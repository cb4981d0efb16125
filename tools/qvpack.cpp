// qvpack: what a server operator runs to publish a new agent or client version. It packs a module
// file into the container the client downloads (htm folder, "wa000123.htm" / "wc001035.htm") and
// prints the master-list line that publishes the version's size and digests.
//
//   qvpack --kind agent|client --version N MODULE [--out FILE]
//
// The container goes to FILE, or to its standard name in the current folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/module_pack.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: qvpack --kind agent|client --version N MODULE [--out FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  char kind = 0;
  long version = 0;
  std::string module;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--kind" && i + 1 < argc) {
      const std::string k = argv[++i];
      kind = k == "agent" || k == "a" ? 'A' : k == "client" || k == "c" ? 'C' : 0;
    } else if (a == "--version" && i + 1 < argc) {
      char* end = nullptr;
      version = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0') version = 0;
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (!a.empty() && a[0] != '-' && module.empty()) {
      module = a;
    } else {
      return Usage();
    }
  }
  // Versions are six digits in the file names.
  if (kind == 0 || version < 1 || version > 999999 || module.empty()) return Usage();

  std::ifstream in(module, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qvpack: cannot read %s\n", module.c_str());
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    std::fprintf(stderr, "qvpack: %s is empty\n", module.c_str());
    return 1;
  }
  const auto v = static_cast<std::int32_t>(version);
  if (out.empty()) out = qv::sim::ContainerName(kind, v);
  const std::string container = qv::sim::PackModule(bytes);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(container.data(), static_cast<std::streamsize>(container.size()));
  file.close();
  if (container.empty() || !file) {
    std::fprintf(stderr, "qvpack: cannot write %s\n", out.c_str());
    return 1;
  }
  std::fprintf(stderr, "qvpack: %s (%zu bytes) -> %s (%zu bytes)\n", module.c_str(), bytes.size(), out.c_str(),
               container.size());
  std::printf("%s\n", qv::sim::ModuleRecordLine(kind, v, bytes).c_str());
  return 0;
}
