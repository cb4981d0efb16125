// A module file checked against what the master list publishes for its kind and version: its
// size, both digests and, when the client loads only signed modules, the publisher's signature.
// The agent's loading checks an installed qvag.dll this way, and the installation checks the
// module file and its copy, a slice per step.
#pragma once

#include <cstdint>
#include <cstdio>

#include "modules/module_container.h"
#include "modules/module_signature.h"
#include "support/seeded_md5.h"

namespace qv {

class Platform;

inline constexpr char kAgentKind = 'A';
inline constexpr char kClientKind = 'C';

// The signature a module file must carry when the client loads only signed modules: the key, the
// module's kind and version, and the signature kept beside the file (present false: none was).
struct SignedFile {
  PublisherKey key;
  char kind = 0;
  std::int32_t version = 0;
  bool present = false;
  ModuleSignature signature;
};

// True when the file at path is exactly the module described (size and both digests) and, with
// signedFile given and a key required, carries a valid signature by that key.
bool FileMatchesModule(Platform& platform, const char* path, const ModuleDigests& module,
                       const SignedFile* signedFile = nullptr);

// A file read whole and checked against a module's size and digests, a slice per step.
class ModuleFileCheck {
 public:
  enum Progress { kMore, kDone };
  explicit ModuleFileCheck(Platform& platform) : platform_(platform) {}
  ~ModuleFileCheck() { Abandon(); }
  ModuleFileCheck(const ModuleFileCheck&) = delete;
  ModuleFileCheck& operator=(const ModuleFileCheck&) = delete;

  // With signedFile given and a key required, a matching file must also verify (the signature is
  // copied: the caller's may go).
  void Start(const char* path, const ModuleDigests& module, const SignedFile* signedFile = nullptr);
  Progress Step();
  bool Exists() const { return exists_; }
  bool Matches() const { return matches_; }
  // The checked bytes (module size of them), handed over to the caller, who frees them with the
  // platform's allocator. REQUIRES: Matches().
  std::uint8_t* Take();
  void Abandon();

 private:
  enum Stage { kIdle, kRead, kDigestA, kDigestB, kSignature };
  static constexpr std::uint32_t kReadStepBytes = 65536;
  static constexpr std::uint32_t kDigestStepBytes = 65536;
  Progress Finish(bool matches);

  Platform& platform_;
  Stage stage_ = kIdle;
  ModuleDigests module_;
  std::FILE* file_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::uint32_t read_ = 0;
  SeededMD5Steps hash_;
  Md5Digest digestA_{};
  bool signatureRequired_ = false;
  SignedFile signed_;
  SignatureCheck signatureCheck_;
  bool exists_ = false;
  bool matches_ = false;
};

}  // namespace qv
