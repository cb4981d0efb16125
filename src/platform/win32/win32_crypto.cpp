// Module-signature cryptography on Windows: the system's CNG provider (bcrypt.dll), so that the
// product carries no cryptographic code of its own. The public point goes in as a
// BCRYPT_ECCPUBLIC_BLOB; CNG verifies a raw r || s signature over a hash the caller computed.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "platform/signature_crypto.h"

namespace qv {

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

Sha256::~Sha256() { Release(); }

void Sha256::Release() {
  if (state_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
  state_ = nullptr;
  // The algorithm outlives every digest object made from it.
  if (provider_ != nullptr) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(provider_), 0);
  provider_ = nullptr;
}

bool Sha256::Start() {
  Release();
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  failed_ = true;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
  provider_ = algorithm;
  // The provider allocates the digest object itself (no buffer given).
  if (!Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    Release();
    return false;
  }
  state_ = hash;
  failed_ = false;
  return true;
}

void Sha256::Update(const void* data, std::size_t length) {
  if (failed_ || state_ == nullptr || length == 0) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const ULONG part = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
    if (!Succeeded(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_), const_cast<PUCHAR>(bytes), part, 0))) {
      failed_ = true;
      return;
    }
    bytes += part;
    length -= part;
  }
}

bool Sha256::Finish(std::uint8_t digest[kSha256Bytes]) {
  const bool ok = !failed_ && state_ != nullptr &&
                  Succeeded(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest, kSha256Bytes, 0));
  Release();
  failed_ = true;  // until the next Start
  return ok;
}

bool VerifyP256Signature(const std::uint8_t publicKey[kP256PointBytes], const std::uint8_t* message, std::size_t length,
                         const std::uint8_t signature[kP256SignatureBytes]) {
  std::uint8_t digest[kSha256Bytes];
  Sha256 sha;
  if (!sha.Start()) return false;
  sha.Update(message, length);
  if (!sha.Finish(digest)) return false;

  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return false;
  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + kP256PointBytes];
  BCRYPT_ECCKEY_BLOB header;
  header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  header.cbKey = 32;
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, publicKey, kP256PointBytes);
  BCRYPT_KEY_HANDLE key = nullptr;
  bool valid = false;
  if (Succeeded(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob, sizeof blob, 0))) {
    valid = BCryptVerifySignature(key, nullptr, digest, kSha256Bytes, const_cast<PUCHAR>(signature),
                                  kP256SignatureBytes, 0) == 0;
    BCryptDestroyKey(key);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return valid;
}

}  // namespace qv
