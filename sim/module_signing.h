// The publisher's side of module signatures: key pairs, their key file, and the signature line a
// container carries (the message and its form in modules/module_signature.h). Natively through
// OpenSSL, on the windows build through the system's CNG; used by qvpack, the reference server,
// the simulator and the tests. The client itself only verifies.
#pragma once

#include <cstdint>
#include <string>

namespace qv::sim {

struct PublisherKeyPair {
  std::string privateScalar;  // 32 bytes, big-endian
  std::string publicPoint;    // 64 bytes, X || Y
};

// A fresh key pair; false when the provider fails.
bool GenerateKeyPair(PublisherKeyPair* pair);

// The public key's text form, "p256:<128 hex digits>", as QV_PUBLISHER_KEY takes it.
std::string PublicKeyText(const PublisherKeyPair& pair);

// The key file: a comment line, "private <64 hex digits>" and "public p256:<128 hex digits>".
std::string KeyFileText(const PublisherKeyPair& pair);
// False when text is not a key file of that form or its halves do not belong together.
bool ParseKeyFile(const std::string& text, PublisherKeyPair* pair);

// The raw r || s signature (64 bytes) of the signed message for module of kind ('A' or 'C') and
// version on this client's platform, or empty when signing fails.
std::string SignModule(const PublisherKeyPair& pair, char kind, std::int32_t version, const std::string& module);

// The container line "<!-- qvsig p256 ... -->" of a signature (empty when it is not 64 bytes).
std::string SignatureLineOf(const std::string& signature);

// The container with the signature line of module put in front of its header record, on a line
// of its own; the container unchanged when signing fails.
std::string SignContainer(const std::string& container, const PublisherKeyPair& pair, char kind, std::int32_t version,
                          const std::string& module);

}  // namespace qv::sim
