#include "modules/module_signature.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "support/safe_file.h"
#include "support/seeded_md5.h"

namespace qv {

namespace {

constexpr char kMessagePrefix[] = "QVMODSIG1";  // and its NUL: 10 bytes
constexpr std::size_t kTagLength = sizeof kSignatureTag - 1;
constexpr std::size_t kTagEndLength = sizeof kSignatureTagEnd - 1;
constexpr char kDigits[] = "0123456789ABCDEF";

void PutBigEndian(std::uint32_t value, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

PublisherKey ParsePublisherKey(const char* text) {
  PublisherKey key;
  if (text == nullptr || text[0] == '\0') return key;
  key.required = true;  // from here on a key is wanted, whether or not this text makes one
  const std::size_t prefix = sizeof kPublisherKeyPrefix - 1;
  if (std::strlen(text) != prefix + 2 * kP256PointBytes || std::strncmp(text, kPublisherKeyPrefix, prefix) != 0 ||
      !BytesFromHex(text + prefix, kP256PointBytes, key.point)) {
    std::memset(key.point, 0, sizeof key.point);  // not a point of the curve: verifies nothing
  }
  return key;
}

SignatureLine FormatSignatureLine(const ModuleSignature& signature) {
  SignatureLine line(kSignatureTag);
  for (std::uint8_t b : signature.bytes) {
    line.AppendChar(kDigits[b >> 4]);
    line.AppendChar(kDigits[b & 15]);
  }
  line.Append(kSignatureTagEnd);
  return line;
}

SignatureTag ReadSignatureTag(const char* text, std::size_t have, std::size_t* length, ModuleSignature* signature) {
  const std::size_t compare = have < kTagLength ? have : kTagLength;
  if (std::memcmp(text, kSignatureTag, compare) != 0) return SignatureTag::kNotTag;
  if (have < kSignatureLineLength) {
    // Cut short: whatever is at hand must still be on the way to a well-formed line.
    for (std::size_t i = kTagLength; i < have && i < kTagLength + 2 * kP256SignatureBytes; ++i) {
      if (HexDigitValue(text[i]) < 0) return SignatureTag::kMalformed;
    }
    return SignatureTag::kIncomplete;
  }
  if (!BytesFromHex(text + kTagLength, kP256SignatureBytes, signature->bytes) ||
      std::memcmp(text + kTagLength + 2 * kP256SignatureBytes, kSignatureTagEnd, kTagEndLength) != 0) {
    return SignatureTag::kMalformed;
  }
  *length = kSignatureLineLength;
  return SignatureTag::kSignature;
}

void ContainerSignature::Note(SignatureTag tag, const ModuleSignature& found, bool headerRead) {
  if (tag == SignatureTag::kNotTag) return;
  ++lines;
  if (tag != SignatureTag::kSignature) malformed = true;
  if (headerRead) afterHeader = true;
  if (lines == 1) signature = found;
}

void SignedMessage(char kind, char platform, std::int32_t version, std::uint32_t size,
                   const std::uint8_t sha256[kSha256Bytes], std::uint8_t message[kSignedMessageBytes]) {
  std::memcpy(message, kMessagePrefix, sizeof kMessagePrefix);  // its NUL included
  std::size_t at = sizeof kMessagePrefix;
  message[at++] = static_cast<std::uint8_t>(kind);
  message[at++] = static_cast<std::uint8_t>(platform);
  PutBigEndian(static_cast<std::uint32_t>(version), message + at);
  at += 4;
  PutBigEndian(size, message + at);
  at += 4;
  std::memcpy(message + at, sha256, kSha256Bytes);
}

bool ReadSignatureFile(Platform& platform, const char* path, ModuleSignature* signature) {
  FileContents contents(platform);
  if (contents.Read(path) != FileContents::kRead) return false;
  std::size_t size = contents.Size();
  const char* text = contents.Data();
  if (size >= 2 && text[size - 2] == '\r' && text[size - 1] == '\n') size -= 2;
  if (size != kSignatureLineLength) return false;
  std::size_t length = 0;
  return ReadSignatureTag(text, size, &length, signature) == SignatureTag::kSignature;
}

bool WriteSignatureFile(Platform& platform, const char* path, const ModuleSignature& signature) {
  SafeFile out(platform);
  if (!out.Create(path, false)) return false;
  const SignatureLine line = FormatSignatureLine(signature);
  out.Write(line.c_str(), line.Length());
  out.Write("\r\n", 2);
  return out.Commit();
}

void SignatureCheck::Start(const PublisherKey& key, char kind, std::int32_t version, const ModuleSignature& signature,
                           const std::uint8_t* data, std::uint32_t size) {
  key_ = key;
  kind_ = kind;
  version_ = version;
  signature_ = signature;
  data_ = data;
  size_ = size;
  hashed_ = 0;
  valid_ = false;
  done_ = false;
  started_ = sha_.Start();
}

SignatureCheck::Progress SignatureCheck::Step() {
  if (done_) return kDone;
  if (started_ && hashed_ < size_) {
    const std::uint32_t part = size_ - hashed_ < kDigestStepBytes ? size_ - hashed_ : kDigestStepBytes;
    sha_.Update(data_ + hashed_, part);
    hashed_ += part;
    return kMore;
  }
  std::uint8_t digest[kSha256Bytes];
  if (started_ && sha_.Finish(digest)) {
    std::uint8_t message[kSignedMessageBytes];
    SignedMessage(kind_, kSignedPlatform, version_, size_, digest, message);
    valid_ = VerifyP256Signature(key_.point, message, sizeof message, signature_.bytes);
  }
  done_ = true;
  return kDone;
}

bool ModuleSignatureValid(const PublisherKey& key, char kind, std::int32_t version, const ModuleSignature& signature,
                          const std::uint8_t* data, std::uint32_t size) {
  SignatureCheck check;
  check.Start(key, kind, version, signature, data, size);
  while (check.Step() == SignatureCheck::kMore) {
  }
  return check.Valid();
}

}  // namespace qv
