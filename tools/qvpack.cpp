// qvpack: what a server operator runs to publish a new agent or client version. It packs a module
// file into the container the client downloads (htm folder, "wa000123.htm" / "wc001035.htm") and
// prints the master-list line that publishes the version's size and digests. With --sign the
// container carries the publisher's signature, which a client built with that publisher's key
// requires; --keygen makes such a key pair.
//
//   qvpack --kind agent|client --version N MODULE [--out FILE] [--sign KEYFILE]
//   qvpack --keygen KEYFILE
//   qvpack --help
//
// The container goes to FILE, or to its standard name in the current folder. --keygen writes the
// key file (owner-only from its creation, never over an existing file) and KEYFILE.pub, and prints
// the public key's text form, the value of the client build's QV_PUBLISHER_KEY.
#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "command_line.h"
#include "exit_status.h"
#include "sim/module_pack.h"
#include "sim/module_signing.h"

namespace {

constexpr char kHelp[] =
    "usage: qvpack --kind agent|client --version N MODULE [--out FILE] [--sign KEYFILE]\n"
    "       qvpack --keygen KEYFILE\n"
    "Packs MODULE into the container clients download and prints the master-list record line\n"
    "that publishes it.\n"
    "\n"
    "  --help                 this text, then exit 0\n"
    "  --kind agent|client    what MODULE is (required)\n"
    "  --version N            its version, 1..999999 (required)\n"
    "  --out FILE             where the container goes (its standard name, wa000123.htm or\n"
    "                         wc001035.htm, in the working folder)\n"
    "  --sign KEYFILE         sign the container with the publisher key in KEYFILE (unsigned)\n"
    "  --keygen KEYFILE       make a publisher key pair: KEYFILE (owner-only, never replaced)\n"
    "                         and KEYFILE.pub; prints the public key\n"
    "\n"
    "Exit status: 0 done; 1 a key pair or signature that cannot be made; 2 a bad option or\n"
    "value; 3 a file that cannot be read, is not what it must be, or cannot be written.\n";

// Creates path for writing, readable and writable by its owner only from the start; false when it
// exists already or cannot be made.
bool WriteNewOwnerOnly(const std::string& path, const std::string& text) {
#if defined(_WIN32)
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  const bool ok = _write(fd, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
  return (_close(fd) == 0) && ok;
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  return (::close(fd) == 0) && ok;
#endif
}

int KeyGen(const std::string& keyFile) {
  qv::sim::PublisherKeyPair pair;
  if (!qv::sim::GenerateKeyPair(&pair)) {
    std::fprintf(stderr, "qvpack: cannot make a key pair\n");
    return qv::tools::kExitFailure;
  }
  if (!WriteNewOwnerOnly(keyFile, qv::sim::KeyFileText(pair))) {
    std::fprintf(stderr, "qvpack: cannot create %s (it must not exist yet)\n", keyFile.c_str());
    return qv::tools::kExitFiles;
  }
  const std::string publicText = qv::sim::PublicKeyText(pair);
  std::ofstream pub(keyFile + ".pub", std::ios::binary | std::ios::trunc);
  pub << publicText << "\n";
  pub.close();
  if (!pub) {
    std::fprintf(stderr, "qvpack: cannot write %s.pub\n", keyFile.c_str());
    return qv::tools::kExitFiles;
  }
  std::fprintf(stderr, "qvpack: private key in %s (keep it secret), public key in %s.pub\n", keyFile.c_str(),
               keyFile.c_str());
  std::printf("%s\n", publicText.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  char kind = 0;
  long version = 0;
  std::string module;
  std::string out;
  std::string keyFile;
  qv::tools::CommandLine line(
      "qvpack", kHelp, argc, argv,
      {{"--keygen", true}, {"--sign", true}, {"--kind", true}, {"--version", true}, {"--out", true}}, true);
  while (line.Next()) {
    const std::string value = line.Value() != nullptr ? line.Value() : "";
    if (line.Is("--keygen")) {
      if (argc != 3) return line.Fault("--keygen KEYFILE takes no other option");
      return KeyGen(value);
    } else if (line.Is("--sign")) {
      keyFile = value;
    } else if (line.Is("--kind")) {
      kind = value == "agent" || value == "a" ? 'A' : value == "client" || value == "c" ? 'C' : 0;
      if (kind == 0) return line.Fault("bad value for --kind \"" + value + "\": agent or client");
    } else if (line.Is("--version")) {
      char* end = nullptr;
      version = std::strtol(value.c_str(), &end, 10);
      if (end == nullptr || *end != '\0' || version < 1 || version > 999999)
        return line.Fault("bad value for --version \"" + value + "\": 1..999999");
    } else if (line.Is("--out")) {
      out = value;
    } else if (!value.empty() && module.empty()) {
      module = value;
    } else {
      return line.Fault("unexpected argument \"" + value + "\" (one MODULE only)");
    }
  }
  if (line.Stopped()) return line.Status();
  // Versions are six digits in the file names.
  if (kind == 0) return line.Fault("--kind agent|client is required");
  if (version == 0) return line.Fault("--version N is required");
  if (module.empty()) return line.Fault("no MODULE file given");

  std::ifstream in(module, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qvpack: cannot read %s\n", module.c_str());
    return qv::tools::kExitFiles;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    std::fprintf(stderr, "qvpack: %s is empty\n", module.c_str());
    return qv::tools::kExitFiles;
  }
  const auto v = static_cast<std::int32_t>(version);
  qv::sim::PublisherKeyPair pair;
  if (!keyFile.empty()) {
    std::ifstream key(keyFile, std::ios::binary);
    const std::string keyText((std::istreambuf_iterator<char>(key)), std::istreambuf_iterator<char>());
    if (!key || !qv::sim::ParseKeyFile(keyText, &pair)) {
      std::fprintf(stderr, "qvpack: %s is not a publisher key file\n", keyFile.c_str());
      return qv::tools::kExitFiles;
    }
  }
  if (out.empty()) out = qv::sim::ContainerName(kind, v);
  std::string container = qv::sim::PackModule(bytes);
  if (!keyFile.empty()) {
    const std::string signedContainer = qv::sim::SignContainer(container, pair, kind, v, bytes);
    if (signedContainer == container) {
      std::fprintf(stderr, "qvpack: cannot sign %s\n", module.c_str());
      return qv::tools::kExitFailure;
    }
    container = signedContainer;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(container.data(), static_cast<std::streamsize>(container.size()));
  file.close();
  if (container.empty() || !file) {
    std::fprintf(stderr, "qvpack: cannot write %s\n", out.c_str());
    return qv::tools::kExitFiles;
  }
  std::fprintf(stderr, "qvpack: %s (%zu bytes) -> %s (%zu bytes)\n", module.c_str(), bytes.size(), out.c_str(),
               container.size());
  std::printf("%s\n", qv::sim::ModuleRecordLine(kind, v, bytes).c_str());
  return 0;
}
