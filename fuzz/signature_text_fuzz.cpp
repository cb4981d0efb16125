// Fuzz target: the text forms of module signatures, as a hostile server or master could write
// them. The input is read as a signature line at every offset (the reader must stay within what
// it is given, and a line it accepts must be exactly one well-formed line), as a publisher key
// text, and as markup put into a signed container between its signature and its header record:
// the container is then unpacked against the publisher key, and any second signature line in the
// input must make the container refused; no block may be left behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/module_container.h"
#include "modules/module_signature.h"
#include "sim/module_pack.h"
#include "sim/module_signing.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace {

qv::testing::TempDir& Dir() {
  static auto* dir = new qv::testing::TempDir();
  return *dir;
}

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "signature_text_fuzz: %s\n", what);
    std::abort();
  }
}

struct Signed {
  std::string module = "a module of a few bytes";
  qv::sim::PublisherKeyPair pair;
  std::string head;  // the container up to its header record, its signature line included
  std::string rest;  // from the header record on
  qv::PublisherKey key;
};

const Signed& Fixture() {
  static const Signed* s = [] {
    auto* f = new Signed;
    Check(qv::sim::GenerateKeyPair(&f->pair), "no key pair");
    const std::string container = qv::sim::SignContainer(qv::sim::PackModule(f->module), f->pair, 'A', 9, f->module);
    const std::size_t header = container.find("<p>");
    f->head = container.substr(0, header);
    f->rest = container.substr(header);
    f->key = qv::ParsePublisherKey(qv::sim::PublicKeyText(f->pair).c_str());
    return f;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qv::testing::FakePlatform platform;
  const Signed& f = Fixture();
  // Exactly the input's bytes on the heap, so that a read past them is seen.
  std::vector<char> bytes(data, data + size);
  for (std::size_t at = 0; at < size; ++at) {
    std::size_t length = 0;
    qv::ModuleSignature signature;
    if (qv::ReadSignatureTag(bytes.data() + at, size - at, &length, &signature) == qv::SignatureTag::kSignature) {
      Check(length == qv::kSignatureLineLength, "a signature line of another length");
      const std::string again = qv::FormatSignatureLine(signature).c_str();
      Check(strncasecmp(again.c_str(), bytes.data() + at, length) == 0, "a line that does not read back the same");
    }
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  const qv::PublisherKey key = qv::ParsePublisherKey(text.c_str());
  Check(key.required == (text.c_str()[0] != '\0'), "a key text that is not empty but asks for nothing");

  const std::string in = Dir().File("in.htm");
  const std::string out = Dir().File("out.dll");
  const std::string sig = Dir().File("out.sig");
  Dir().Write("in.htm", f.head + text + f.rest);
  std::remove(out.c_str());
  qv::SignatureRequirement requirement;
  requirement.key = f.key;
  requirement.kind = 'A';
  requirement.version = 9;
  requirement.signaturePath = sig.c_str();
  const char* result = qv::UnpackModule(platform, in.c_str(), out.c_str(), nullptr, &requirement);
  if (result != nullptr) {
    Check(std::strncmp(result, "ERROR: ", 7) == 0, "a result that is not an error text");
    Check(!Dir().Exists("out.dll"), "a failed unpack left a module file");
  } else {
    Check(text.find(qv::kSignatureTag) == std::string::npos, "a container with two signature lines was taken");
    Check(Dir().Read("out.dll") == f.module, "a module that is not the signed one");
  }
  Check(platform.LiveBlocks() == 0, "a block was not given back");
  return 0;
}
