// qvpack: what a server operator runs to publish a new agent or client version. It packs a module
// file into the container the client downloads (htm folder, "wa000123.htm" / "wc001035.htm") and
// prints the master-list line that publishes the version's size and digests. With --sign the
// container carries the publisher's signature, which a client built with that publisher's key
// requires; --keygen makes such a key pair.
//
//   qvpack --kind agent|client --version N MODULE [--out FILE] [--sign KEYFILE]
//   qvpack --keygen KEYFILE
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

#include "sim/module_pack.h"
#include "sim/module_signing.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qvpack --kind agent|client --version N MODULE [--out FILE] [--sign KEYFILE]\n"
               "       qvpack --keygen KEYFILE\n");
  return 2;
}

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
    return 1;
  }
  if (!WriteNewOwnerOnly(keyFile, qv::sim::KeyFileText(pair))) {
    std::fprintf(stderr, "qvpack: cannot create %s (it must not exist yet)\n", keyFile.c_str());
    return 1;
  }
  const std::string publicText = qv::sim::PublicKeyText(pair);
  std::ofstream pub(keyFile + ".pub", std::ios::binary | std::ios::trunc);
  pub << publicText << "\n";
  pub.close();
  if (!pub) {
    std::fprintf(stderr, "qvpack: cannot write %s.pub\n", keyFile.c_str());
    return 1;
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
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keygen" && i + 1 < argc && argc == 3) {
      return KeyGen(argv[++i]);
    } else if (a == "--sign" && i + 1 < argc) {
      keyFile = argv[++i];
    } else if (a == "--kind" && i + 1 < argc) {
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
  qv::sim::PublisherKeyPair pair;
  if (!keyFile.empty()) {
    std::ifstream key(keyFile, std::ios::binary);
    const std::string keyText((std::istreambuf_iterator<char>(key)), std::istreambuf_iterator<char>());
    if (!key || !qv::sim::ParseKeyFile(keyText, &pair)) {
      std::fprintf(stderr, "qvpack: %s is not a publisher key file\n", keyFile.c_str());
      return 1;
    }
  }
  if (out.empty()) out = qv::sim::ContainerName(kind, v);
  std::string container = qv::sim::PackModule(bytes);
  if (!keyFile.empty()) {
    const std::string signedContainer = qv::sim::SignContainer(container, pair, kind, v, bytes);
    if (signedContainer == container) {
      std::fprintf(stderr, "qvpack: cannot sign %s\n", module.c_str());
      return 1;
    }
    container = signedContainer;
  }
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
