// The cryptography of module signatures, from the operating system's own provider: Windows CNG
// (bcrypt.dll) on the windows build, OpenSSL's libcrypto natively. SHA-256 in steps, and the
// verification of an ECDSA P-256 signature over SHA-256 given as raw r || s (64 bytes), which
// both providers read the same way. Nothing here is written by hand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

inline constexpr std::size_t kSha256Bytes = 32;
inline constexpr std::size_t kP256PointBytes = 64;      // X || Y, big-endian, 32 bytes each
inline constexpr std::size_t kP256SignatureBytes = 64;  // r || s, big-endian, 32 bytes each

// SHA-256 fed in pieces. Start may be called again at any time to begin a new digest.
class Sha256 {
 public:
  Sha256() = default;
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the provider cannot give a digest (then Update and Finish do nothing and fail).
  bool Start();
  void Update(const void* data, std::size_t length);
  // The digest of everything given since Start; false when the provider failed on the way.
  bool Finish(std::uint8_t digest[kSha256Bytes]);

 private:
  void Release();
  void* state_ = nullptr;                      // the provider's digest object
  [[maybe_unused]] void* provider_ = nullptr;  // the algorithm it was made from, where the provider needs one
  bool failed_ = false;
};

// True only when signature is a valid ECDSA P-256 signature over SHA-256(message) by the public
// key point (an invalid point, a malformed signature or a provider failure are all false).
bool VerifyP256Signature(const std::uint8_t publicKey[kP256PointBytes], const std::uint8_t* message, std::size_t length,
                         const std::uint8_t signature[kP256SignatureBytes]);

}  // namespace qv
