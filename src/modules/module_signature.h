// Publisher signatures of modules: the publisher key built into the client, the signature line a
// container carries (and that the client keeps beside an unpacked module file), the exact message
// a publisher signs, and the check of a module's bytes against a signature in small steps.
//
// The signed message (52 bytes) for a module of kind K ('A' agent, 'C' client) and platform P
// (the master list's table letter, 'W'):
//
//   "QVMODSIG1" 0x00 | K | P | version, 4 bytes big-endian | size, 4 bytes big-endian | SHA-256 of the module
//
// signed with ECDSA P-256 over SHA-256, the signature as raw r || s (64 bytes). In a container it
// is one line of HTML comment before the header record, which every reader of the format skips:
//
//   <!-- qvsig p256 <128 hexadecimal digits of r || s> -->
//
// The publisher key's text form is "p256:" and 128 hexadecimal digits, X || Y of the public point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/signature_crypto.h"
#include "support/fixed_text.h"

namespace qv {

class Platform;

inline constexpr std::size_t kSignedMessageBytes = 52;
// The platform letter this client's modules are signed for: its table in the master list.
inline constexpr char kSignedPlatform = 'W';
inline constexpr char kSignatureTag[] = "<!-- qvsig p256 ";
inline constexpr char kSignatureTagEnd[] = " -->";
inline constexpr char kPublisherKeyPrefix[] = "p256:";
// The signature line's length: tag, digits, end.
inline constexpr std::size_t kSignatureLineLength =
    sizeof kSignatureTag - 1 + 2 * kP256SignatureBytes + sizeof kSignatureTagEnd - 1;

// The key modules must be signed by. Without one (required false) nothing is asked of a module; a
// key text that does not parse still requires signatures, which then never verify.
struct PublisherKey {
  bool required = false;
  std::uint8_t point[kP256PointBytes] = {};
};

// The key of a text form "p256:<128 hex digits>"; null or empty text gives no key.
PublisherKey ParsePublisherKey(const char* text);

struct ModuleSignature {
  std::uint8_t bytes[kP256SignatureBytes] = {};
};

using SignatureLine = FixedText<kSignatureLineLength + 1>;
SignatureLine FormatSignatureLine(const ModuleSignature& signature);

// What text[0, have) holds at a '<': not the signature tag; possibly the tag but cut by the end of
// what is at hand (more text may complete it); a tag whose line is malformed; or a signature line,
// whose length is stored (the tag's end included).
enum class SignatureTag { kNotTag, kIncomplete, kMalformed, kSignature };
SignatureTag ReadSignatureTag(const char* text, std::size_t have, std::size_t* length, ModuleSignature* signature);

// The signature lines a container holds, as its reader meets them. Only a container with exactly
// one well-formed line, before its header record, offers a signature.
struct ContainerSignature {
  int lines = 0;
  bool malformed = false;
  bool afterHeader = false;
  ModuleSignature signature;

  void Note(SignatureTag tag, const ModuleSignature& found, bool headerRead);
  bool Usable() const { return lines == 1 && !malformed && !afterHeader; }
};

// The 52-byte message a publisher signs for a module.
void SignedMessage(char kind, char platform, std::int32_t version, std::uint32_t size,
                   const std::uint8_t sha256[kSha256Bytes], std::uint8_t message[kSignedMessageBytes]);

// The signature file kept beside a module file: one signature line. False when it cannot be read
// or is not exactly one line (an optional line break after it).
bool ReadSignatureFile(Platform& platform, const char* path, ModuleSignature* signature);
bool WriteSignatureFile(Platform& platform, const char* path, const ModuleSignature& signature);

// A module's bytes checked against a signature by a key, for this client's platform: SHA-256 a
// slice per step, then the verification in one step.
class SignatureCheck {
 public:
  enum Progress { kMore, kDone };
  static constexpr std::uint32_t kDigestStepBytes = 65536;

  // REQUIRES: data stays valid until the check is done.
  void Start(const PublisherKey& key, char kind, std::int32_t version, const ModuleSignature& signature,
             const std::uint8_t* data, std::uint32_t size);
  Progress Step();
  bool Valid() const { return valid_; }

 private:
  PublisherKey key_;
  char kind_ = 0;
  std::int32_t version_ = 0;
  ModuleSignature signature_;
  const std::uint8_t* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t hashed_ = 0;
  bool started_ = false;
  bool done_ = true;
  bool valid_ = false;
  Sha256 sha_;
};

// The whole check at once, for a module already in memory.
bool ModuleSignatureValid(const PublisherKey& key, char kind, std::int32_t version, const ModuleSignature& signature,
                          const std::uint8_t* data, std::uint32_t size);

}  // namespace qv
