#include "sim/module_signing.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "modules/module_signature.h"
#include "platform/signature_crypto.h"

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#endif

namespace qv::sim {

namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr char kKeyFileComment[] =
    "# Quorvex module publisher key, ECDSA P-256. The private line is the secret: keep this file to its owner.";

std::string Hex(const std::string& bytes) {
  std::string text;
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

bool FromHex(const std::string& text, std::size_t bytes, std::string* out) {
  if (text.size() != 2 * bytes) return false;
  out->clear();
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::string pair = text.substr(2 * i, 2);
    char* end = nullptr;
    const long v = std::strtol(pair.c_str(), &end, 16);
    if (end == nullptr || *end != '\0' || pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return false;
    *out += static_cast<char>(v);
  }
  return true;
}

// The message a publisher signs for module (modules/module_signature.h).
std::string MessageOf(char kind, std::int32_t version, const std::string& module) {
  std::uint8_t digest[kSha256Bytes];
  Sha256 sha;
  if (!sha.Start()) return {};
  sha.Update(module.data(), module.size());
  if (!sha.Finish(digest)) return {};
  std::uint8_t message[kSignedMessageBytes];
  SignedMessage(kind, kSignedPlatform, version, static_cast<std::uint32_t>(module.size()), digest, message);
  return std::string(reinterpret_cast<const char*>(message), sizeof message);
}

#if defined(_WIN32)

bool Succeeded(NTSTATUS status) { return status >= 0; }

bool GenerateWithProvider(PublisherKeyPair* pair) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return false;
  BCRYPT_KEY_HANDLE key = nullptr;
  bool ok = false;
  if (Succeeded(BCryptGenerateKeyPair(algorithm, &key, 256, 0)) && Succeeded(BCryptFinalizeKeyPair(key, 0))) {
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 96];
    ULONG length = 0;
    if (Succeeded(BCryptExportKey(key, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob, sizeof blob, &length, 0)) &&
        length == sizeof blob) {
      const char* at = reinterpret_cast<const char*>(blob) + sizeof(BCRYPT_ECCKEY_BLOB);
      pair->publicPoint.assign(at, 64);
      pair->privateScalar.assign(at + 64, 32);
      ok = true;
    }
    BCryptDestroyKey(key);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

std::string SignMessage(const PublisherKeyPair& pair, const std::string& message) {
  std::uint8_t digest[kSha256Bytes];
  Sha256 sha;
  if (!sha.Start()) return {};
  sha.Update(message.data(), message.size());
  if (!sha.Finish(digest)) return {};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return {};
  BCRYPT_ECCKEY_BLOB header;
  header.dwMagic = BCRYPT_ECDSA_PRIVATE_P256_MAGIC;
  header.cbKey = 32;
  std::string blob(reinterpret_cast<const char*>(&header), sizeof header);
  blob += pair.publicPoint + pair.privateScalar;
  BCRYPT_KEY_HANDLE key = nullptr;
  std::string signature;
  if (Succeeded(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key,
                                    reinterpret_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()), 0))) {
    unsigned char raw[kP256SignatureBytes];
    ULONG length = 0;
    if (Succeeded(BCryptSignHash(key, nullptr, digest, sizeof digest, raw, sizeof raw, &length, 0)) &&
        length == sizeof raw) {
      signature.assign(reinterpret_cast<const char*>(raw), sizeof raw);
    }
    BCryptDestroyKey(key);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return signature;
}

#else

bool GenerateWithProvider(PublisherKeyPair* pair) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) return false;
  bool ok = false;
  BIGNUM* d = nullptr;
  unsigned char point[65];
  std::size_t length = 0;
  unsigned char scalar[32];
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1 && BN_bn2binpad(d, scalar, sizeof scalar) == 32 &&
      EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) == 1 &&
      length == sizeof point && point[0] == 0x04) {
    pair->privateScalar.assign(reinterpret_cast<const char*>(scalar), sizeof scalar);
    pair->publicPoint.assign(reinterpret_cast<const char*>(point) + 1, 64);
    ok = true;
  }
  BN_clear_free(d);
  EVP_PKEY_free(key);
  return ok;
}

// The key pair as OpenSSL's key of the named curve.
EVP_PKEY* PrivateKeyOf(const PublisherKeyPair& pair) {
  EVP_PKEY* key = nullptr;
  BIGNUM* d = BN_bin2bn(reinterpret_cast<const unsigned char*>(pair.privateScalar.data()), 32, nullptr);
  const std::string point = std::string(1, '\x04') + pair.publicPoint;
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  if (d != nullptr && build != nullptr && context != nullptr &&
      OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d) == 1 &&
      OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1 &&
      (params = OSSL_PARAM_BLD_to_param(build)) != nullptr && EVP_PKEY_fromdata_init(context) == 1 &&
      EVP_PKEY_fromdata(context, &key, EVP_PKEY_KEYPAIR, params) != 1) {
    key = nullptr;
  }
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_clear_free(d);
  return key;
}

std::string SignMessage(const PublisherKeyPair& pair, const std::string& message) {
  EVP_PKEY* key = PrivateKeyOf(pair);
  if (key == nullptr) return {};
  std::string signature;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::size_t length = 0;
  if (context != nullptr && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) == 1) {
    std::vector<unsigned char> der(length);
    if (EVP_DigestSign(context, der.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1) {
      const unsigned char* at = der.data();
      ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(length));
      unsigned char raw[kP256SignatureBytes];
      if (sig != nullptr && BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw, 32) == 32 &&
          BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw + 32, 32) == 32) {
        signature.assign(reinterpret_cast<const char*>(raw), sizeof raw);
      }
      ECDSA_SIG_free(sig);
    }
  }
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return signature;
}

#endif

}  // namespace

bool GenerateKeyPair(PublisherKeyPair* pair) { return GenerateWithProvider(pair); }

std::string PublicKeyText(const PublisherKeyPair& pair) { return kPublisherKeyPrefix + Hex(pair.publicPoint); }

std::string KeyFileText(const PublisherKeyPair& pair) {
  return std::string(kKeyFileComment) + "\nprivate " + Hex(pair.privateScalar) + "\npublic " + PublicKeyText(pair) +
         "\n";
}

bool ParseKeyFile(const std::string& text, PublisherKeyPair* pair) {
  std::istringstream in(text);
  std::string line;
  std::string privateHex;
  std::string publicText;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("private ", 0) == 0) {
      privateHex = line.substr(8);
    } else if (line.rfind("public ", 0) == 0) {
      publicText = line.substr(7);
    } else {
      return false;
    }
  }
  const std::string prefix = kPublisherKeyPrefix;
  PublisherKeyPair read;
  if (publicText.rfind(prefix, 0) != 0 || !FromHex(privateHex, 32, &read.privateScalar) ||
      !FromHex(publicText.substr(prefix.size()), 64, &read.publicPoint)) {
    return false;
  }
  // The halves belong together when a signature by one verifies with the other.
  const std::string probe = MessageOf('A', 1, "key check");
  const std::string signature = SignMessage(read, probe);
  if (signature.size() != kP256SignatureBytes ||
      !VerifyP256Signature(reinterpret_cast<const std::uint8_t*>(read.publicPoint.data()),
                           reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size(),
                           reinterpret_cast<const std::uint8_t*>(signature.data()))) {
    return false;
  }
  *pair = read;
  return true;
}

std::string SignModule(const PublisherKeyPair& pair, char kind, std::int32_t version, const std::string& module) {
  if (pair.privateScalar.size() != 32 || pair.publicPoint.size() != 64) return {};
  const std::string message = MessageOf(kind, version, module);
  return message.empty() ? std::string() : SignMessage(pair, message);
}

std::string SignatureLineOf(const std::string& signature) {
  if (signature.size() != kP256SignatureBytes) return {};
  ModuleSignature s;
  std::memcpy(s.bytes, signature.data(), sizeof s.bytes);
  return FormatSignatureLine(s).c_str();
}

std::string SignContainer(const std::string& container, const PublisherKeyPair& pair, char kind, std::int32_t version,
                          const std::string& module) {
  const std::string line = SignatureLineOf(SignModule(pair, kind, version, module));
  if (line.empty()) return container;
  std::size_t at = 0;
  for (; at + 3 <= container.size(); ++at) {
    if (container[at] == '<' && (container[at + 1] == 'p' || container[at + 1] == 'P') && container[at + 2] == '>')
      break;
  }
  if (at + 3 > container.size()) return container;
  return container.substr(0, at) + line + "\r\n" + container.substr(at);
}

}  // namespace qv::sim
