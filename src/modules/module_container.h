// Module containers: the text files (.htm) in which new client and agent modules arrive. A
// container carries a zlib stream in hexadecimal data records behind a header with its two
// lengths and two MD5 digests:
//
//   <p>S <compressed length, hex> <unpacked length, hex> <hashA> <hashB>
//   <p>789C...          (data records: upper-case hexadecimal digits, anything else ignored)
//   </p>                (the last record must be closed by some '<')
//
// hashA is the MD5 of the compressed data, hashB that of the compressed data without its first
// byte, both as 32 upper-case hexadecimal digits. UnpackModule decodes, checks and writes the
// module; the installers check the result against the master list's record.
//
// Bounds: the container is read through one 2048-byte block; the header must lie within the block
// in which it starts; the compressed length is 1 to the container's own size and the unpacked
// length 1 to kMaxModuleSize, both checked before anything is allocated; a record never decodes
// past the compressed length.
#pragma once

#include <cstdint>
#include <cstdio>

#include "modules/module_signature.h"
#include "support/fixed_text.h"
#include "support/safe_file.h"
#include "support/seeded_md5.h"

typedef struct z_stream_s z_stream;

namespace qv {

class Platform;

inline constexpr std::uint32_t kMaxModuleSize = 64u * 1024 * 1024;
inline constexpr std::size_t kContainerBlock = 2048;

// What the master list publishes for one module version: its size and the MD5 digests of the
// whole module (digestA) and of the module without its first byte (digestB).
struct ModuleDigests {
  std::uint32_t size = 0;
  Md5Digest digestA{};
  Md5Digest digestB{};
};

// What a container must carry when the client loads only signed modules: one signature line, by
// key, over the unpacked module of this kind and version. Once it verified, the signature is kept
// at signaturePath, beside the module file, for the checks before later loads.
struct SignatureRequirement {
  PublisherKey key;
  char kind = 0;
  std::int32_t version = 0;
  const char* signaturePath = nullptr;
};

struct ContainerHeader {
  std::uint32_t compressedLength = 0;
  std::uint32_t unpackedLength = 0;
  char hashA[33] = {};
  char hashB[33] = {};
};

// UnpackModule taken in small steps, for a frame that may spend only its budget on it: reading
// and decoding the container (a slice of its text per step), its two digests, zlib's streaming
// inflate (a slice of input and of output per step), the expected digests and the module file
// written a slice at a time and put in place at the end. The result is the one UnpackModule
// gives. Abandoning (or destroying) a job frees what it holds and leaves no module file.
class UnpackJob {
 public:
  enum Progress { kMore, kDone, kFailed };

  explicit UnpackJob(Platform& platform) : platform_(platform), out_(platform) {}
  ~UnpackJob() { Abandon(); }
  UnpackJob(const UnpackJob&) = delete;
  UnpackJob& operator=(const UnpackJob&) = delete;

  // False (Error set) when the container cannot be opened; the job is then finished. With a
  // signature requirement, a module without a valid signature is refused as one whose digests
  // differ from the expected ones.
  bool Start(const char* containerPath, const char* modulePath, const ModuleDigests* expected,
             const SignatureRequirement* signature = nullptr);
  // One step: kMore while work is left; kDone with the module file in place; kFailed with Error.
  Progress Step();
  const char* Error() const { return error_; }
  void Abandon();

 private:
  static constexpr std::size_t kDecodeStepBytes = 16384;
  static constexpr std::uint32_t kDigestStepBytes = 65536;
  static constexpr std::uint32_t kInflateStepBytes = 16384;
  static constexpr std::uint32_t kWriteStepBytes = 65536;
  static constexpr std::uint32_t kFlushBytes = 4 * kWriteStepBytes;
  enum Stage { kIdle, kDecode, kDigestA, kDigestB, kInflate, kCheckA, kCheckB, kSignature, kWrite, kCommit };

  // A block of the binary-read container, refilled as the parser moves through it; what the
  // parser still needs (a marker cut by the block's end) is carried to the front first.
  class BlockReader {
   public:
    void Reset(std::FILE* file, std::uint64_t size) {
      file_ = file;
      unread_ = size;
      have_ = 0;
      block_[0] = '\0';
    }
    char* Text() { return block_; }
    std::size_t Have() const { return have_; }
    bool FileEnded() const { return unread_ == 0; }
    // Keeps block[keepFrom, have) at the front and reads after it. False when nothing more came.
    bool Refill(std::size_t keepFrom);

   private:
    std::FILE* file_ = nullptr;
    std::uint64_t unread_ = 0;
    char block_[kContainerBlock + 1] = {};
    std::size_t have_ = 0;
  };

  Progress DecodeStep();
  // The parts of a decode step: the end of the file, a character of an open record, the '<'
  // that closes it, and a marker outside records (false: the container is refused).
  Progress ContainerEnded();
  void PutCompressed(std::uint8_t byte);
  void TakeRecordCharacter(char c);
  bool CloseRecord();
  bool TakeMarker();
  bool ReadHeader();
  Progress StartInflate();
  Progress InflateStep();
  Progress StartWrite();
  Progress AfterDigests();  // the signature's check when one is required, then the write
  // At a '<' outside a record that is no marker: a signature line is noted and passed over.
  // False when the line is cut by the block's end and the block was refilled.
  bool PassSignatureTag();
  Progress Fail(const char* error);
  void Release();

  Platform& platform_;
  Stage stage_ = kIdle;
  const char* error_ = nullptr;
  FixedText<512> modulePath_;
  bool hasExpected_ = false;
  ModuleDigests expected_;
  ModuleDigests got_;
  std::FILE* file_ = nullptr;
  std::uint64_t fileSize_ = 0;
  BlockReader reader_;
  ContainerHeader header_;
  bool headerRead_ = false;
  bool inRecord_ = false;
  bool recordOverflow_ = false;
  int highNibble_ = -1;          // a digit waiting for its pair
  std::uint64_t decoded_ = 0;    // bytes of closed records
  std::uint64_t recordEnd_ = 0;  // bytes including the open record's
  std::size_t pos_ = 0;
  std::uint8_t* compressed_ = nullptr;
  std::uint8_t* module_ = nullptr;
  std::uint32_t moduleRoom_ = 0;  // bytes of module_
  z_stream* stream_ = nullptr;
  std::uint32_t inflated_ = 0;  // compressed bytes taken by inflate
  std::uint32_t length_ = 0;    // of the inflated module
  std::uint32_t written_ = 0;
  SeededMD5Steps hashA_;
  SeededMD5Steps hashB_;
  SafeFile out_;
  bool signatureRequired_ = false;
  SignatureRequirement signature_;
  FixedText<512> signaturePath_;
  ContainerSignature found_;
  SignatureCheck signatureCheck_;
};

// The whole-in-one-call form of UnpackJob, which the installation runs a step a frame: used by
// tests and benchmarks only, with the same result. Decodes the container at containerPath into
// the module file at modulePath. expected may be null (nothing compared); an expected size of 0
// is not compared. Returns null on success, else one of the "ERROR: ..." texts; on failure no
// module file is left at modulePath.
const char* UnpackModule(Platform& platform, const char* containerPath, const char* modulePath,
                         const ModuleDigests* expected, const SignatureRequirement* signature = nullptr);

// The digests of a module's bytes, as the master list records them.
ModuleDigests DigestsOf(const std::uint8_t* data, std::uint32_t size);
bool SameDigests(const ModuleDigests& a, const ModuleDigests& b);

}  // namespace qv
