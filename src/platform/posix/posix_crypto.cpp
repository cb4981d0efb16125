// Module-signature cryptography natively: OpenSSL's libcrypto. The raw r || s signature is turned
// into the DER form OpenSSL verifies, and the public point into a key of the named curve P-256.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

#include "platform/signature_crypto.h"

namespace qv {

namespace {

// A public key of P-256 from its point (the uncompressed form 04 || X || Y), or null.
EVP_PKEY* PublicKeyOf(const std::uint8_t point[kP256PointBytes]) {
  unsigned char encoded[1 + kP256PointBytes];
  encoded[0] = 0x04;
  std::memcpy(encoded + 1, point, kP256PointBytes);
  char group[] = "prime256v1";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  if (context == nullptr || EVP_PKEY_fromdata_init(context) <= 0 ||
      EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) <= 0) {
    key = nullptr;
  }
  EVP_PKEY_CTX_free(context);
  return key;
}

}  // namespace

Sha256::~Sha256() { Release(); }

void Sha256::Release() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_));
  state_ = nullptr;
}

bool Sha256::Start() {
  if (state_ == nullptr) state_ = EVP_MD_CTX_new();
  failed_ = state_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(state_), EVP_sha256(), nullptr) != 1;
  return !failed_;
}

void Sha256::Update(const void* data, std::size_t length) {
  if (failed_ || state_ == nullptr) return;
  if (length > 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data, length) != 1) failed_ = true;
}

bool Sha256::Finish(std::uint8_t digest[kSha256Bytes]) {
  unsigned int length = 0;
  const bool ok = !failed_ && state_ != nullptr &&
                  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest, &length) == 1 && length == kSha256Bytes;
  failed_ = true;  // until the next Start
  return ok;
}

bool VerifyP256Signature(const std::uint8_t publicKey[kP256PointBytes], const std::uint8_t* message, std::size_t length,
                         const std::uint8_t signature[kP256SignatureBytes]) {
  EVP_PKEY* key = PublicKeyOf(publicKey);
  if (key == nullptr) return false;
  bool valid = false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(signature, 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature + 32, 32, nullptr);
  if (sig != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(sig, r, s) == 1) {
    r = s = nullptr;  // owned by sig now
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (derLength > 0 && context != nullptr &&
        EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1) {
      valid = EVP_DigestVerify(context, der, static_cast<std::size_t>(derLength), message, length) == 1;
    }
    EVP_MD_CTX_free(context);
    OPENSSL_free(der);
  }
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  EVP_PKEY_free(key);
  return valid;
}

}  // namespace qv
