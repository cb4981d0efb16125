#include "modules/module_container.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "support/safe_file.h"

namespace qv {

namespace {

constexpr char kCannotOpenSource[] = "ERROR: Cannot open source file";
constexpr char kMemoryAllocation[] = "ERROR: Memory Allocation";
constexpr char kMismatchA[] = "ERROR: Security Mismatch (A)";
constexpr char kMismatchB[] = "ERROR: Security Mismatch (B)";
constexpr char kFailedUncompress[] = "ERROR: Failed to Uncompress";
constexpr char kSizeMismatch[] = "ERROR: Size Mismatch";
constexpr char kMismatchC[] = "ERROR: Security Mismatch (C)";
constexpr char kCannotOpenTarget[] = "ERROR: Cannot open target file for writing";
constexpr char kFileWriteError[] = "ERROR: File Write Error";

constexpr std::size_t kHashDigits = 32;
constexpr std::size_t kMaxLengthDigits = 8;  // a 32-bit length

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDataDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A block of a binary-read file, refilled as the parser moves through it; what the parser still
// needs (a marker cut by the block's end) is carried to the front first.
class BlockReader {
 public:
  BlockReader(std::FILE* file, std::uint64_t size) : file_(file), unread_(size) {}

  char* Text() { return block_; }
  std::size_t Have() const { return have_; }
  bool FileEnded() const { return unread_ == 0; }
  // Keeps block[keepFrom, have) at the front and reads after it. False when nothing more came.
  bool Refill(std::size_t keepFrom) {
    const std::size_t kept = have_ - keepFrom;
    std::memmove(block_, block_ + keepFrom, kept);
    have_ = kept;
    std::size_t got = 0;
    if (unread_ > 0 && have_ < kContainerBlock) got = std::fread(block_ + have_, 1, kContainerBlock - have_, file_);
    unread_ = got == 0 ? 0 : unread_ - (got < unread_ ? got : unread_);
    have_ += got;
    block_[have_] = '\0';
    return got > 0;
  }

 private:
  std::FILE* file_;
  std::uint64_t unread_;
  char block_[kContainerBlock + 1] = {};
  std::size_t have_ = 0;
};

struct Header {
  std::uint32_t compressedLength = 0;
  std::uint32_t unpackedLength = 0;
  char hashA[kHashDigits + 1] = {};
  char hashB[kHashDigits + 1] = {};
};

// Reads one header token from text[*pos, have): up to a blank, '<' or NUL. False when the token
// reaches the block's end while the file goes on (a header split across blocks).
bool HeaderToken(const char* text, std::size_t have, bool fileEnded, std::size_t* pos, std::size_t* begin,
                 std::size_t* length) {
  while (*pos < have && IsBlank(text[*pos])) ++*pos;
  *begin = *pos;
  while (*pos < have && !IsBlank(text[*pos]) && text[*pos] != '<' && text[*pos] != '\0') ++*pos;
  *length = *pos - *begin;
  return *pos < have || fileEnded;
}

bool ParseLength(const char* text, std::size_t length, std::uint32_t* value) {
  if (length == 0 || length > kMaxLengthDigits) return false;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(digit);
  }
  *value = v;
  return true;
}

// The header record from text[*pos] (just after its marker): 'S' and four fields.
bool ParseHeader(const char* text, std::size_t have, bool fileEnded, std::size_t* pos, Header* header) {
  while (*pos < have && IsBlank(text[*pos])) ++*pos;
  if (*pos >= have || text[*pos] != 'S') return false;
  ++*pos;
  std::size_t begin = 0;
  std::size_t length = 0;
  // Blanks may separate the 'S' from the first length, or not: both forms parse.
  if (!HeaderToken(text, have, fileEnded, pos, &begin, &length) ||
      !ParseLength(text + begin, length, &header->compressedLength)) {
    return false;
  }
  if (!HeaderToken(text, have, fileEnded, pos, &begin, &length) ||
      !ParseLength(text + begin, length, &header->unpackedLength)) {
    return false;
  }
  if (!HeaderToken(text, have, fileEnded, pos, &begin, &length) || length != kHashDigits) return false;
  std::memcpy(header->hashA, text + begin, kHashDigits);
  if (!HeaderToken(text, have, fileEnded, pos, &begin, &length) || length != kHashDigits) return false;
  std::memcpy(header->hashB, text + begin, kHashDigits);
  while (*pos < have && IsBlank(text[*pos])) ++*pos;
  return true;
}

// A block from the platform's allocator, freed when it goes.
class OwnedBlock {
 public:
  explicit OwnedBlock(Platform& platform) : platform_(platform) {}
  ~OwnedBlock() {
    if (data_ != nullptr) platform_.Free(data_);
  }
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;
  bool Allocate(std::size_t size) {
    data_ = static_cast<std::uint8_t*>(platform_.Allocate(size));
    return data_ != nullptr;
  }
  std::uint8_t* Data() { return data_; }

 private:
  Platform& platform_;
  std::uint8_t* data_ = nullptr;
};

// The compressed data of the container: the header, then every data record closed by a '<'.
// Returns null and fills header and data, or the error text.
const char* DecodeContainer(std::FILE* file, std::uint64_t fileSize, Header* header,
                            OwnedBlock* data) {
  BlockReader reader(file, fileSize);
  reader.Refill(0);
  bool headerRead = false;
  bool inRecord = false;
  bool recordOverflow = false;
  int highNibble = -1;          // a digit waiting for its pair
  std::uint64_t decoded = 0;    // bytes of closed records
  std::uint64_t recordEnd = 0;  // bytes including the open record's
  std::size_t pos = 0;

  auto put = [&](std::uint8_t byte) {
    if (recordEnd >= header->compressedLength) {
      recordOverflow = true;
      return;
    }
    data->Data()[recordEnd++] = byte;
  };

  for (;;) {
    if (pos >= reader.Have()) {
      if (!reader.Refill(reader.Have())) break;  // the file is exhausted; an open record is dropped
      pos = 0;
    }
    const char* text = reader.Text();
    const char c = text[pos];
    if (inRecord) {
      if (c != '<') {
        if (IsDataDigit(c)) {
          const int v = HexValue(c);
          if (highNibble < 0) {
            highNibble = v;
          } else {
            put(static_cast<std::uint8_t>((highNibble << 4) | v));
            highNibble = -1;
          }
        }
        ++pos;
        continue;
      }
      // The record is closed: a single last digit is a byte of its own.
      if (highNibble >= 0) put(static_cast<std::uint8_t>(highNibble));
      if (recordOverflow) return kMemoryAllocation;  // more data than the compressed length
      decoded = recordEnd;
      inRecord = false;
      highNibble = -1;
    }
    if (c != '<') {
      ++pos;
      continue;
    }
    // A marker cut by the block's end is completed from the next block.
    if (reader.Have() - pos < 3 && !reader.FileEnded()) {
      reader.Refill(pos);
      pos = 0;
      continue;
    }
    if (!(reader.Have() - pos >= 3 && (text[pos + 1] == 'p' || text[pos + 1] == 'P') && text[pos + 2] == '>')) {
      ++pos;
      continue;
    }
    pos += 3;
    if (!headerRead) {
      if (!ParseHeader(text, reader.Have(), reader.FileEnded(), &pos, header)) return kMemoryAllocation;
      if (header->compressedLength == 0 || header->compressedLength > fileSize || header->unpackedLength == 0 ||
          header->unpackedLength > kMaxModuleSize) {
        return kMemoryAllocation;
      }
      if (!data->Allocate(header->compressedLength)) return kMemoryAllocation;
      headerRead = true;
      continue;
    }
    inRecord = true;
    recordOverflow = false;
    highNibble = -1;
    recordEnd = decoded;
  }
  if (!headerRead || decoded != header->compressedLength) return kMemoryAllocation;
  return nullptr;
}

bool SameDigest(const Md5Digest& a, const Md5Digest& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }

}  // namespace

ModuleDigests DigestsOf(const std::uint8_t* data, std::uint32_t size) {
  ModuleDigests d;
  d.size = size;
  d.digestA = SeededMD5(data, size, 0);
  d.digestB = size > 0 ? SeededMD5(data + 1, size - 1, 0) : SeededMD5(data, 0, 0);
  return d;
}

bool SameDigests(const ModuleDigests& a, const ModuleDigests& b) {
  return a.size == b.size && SameDigest(a.digestA, b.digestA) && SameDigest(a.digestB, b.digestB);
}

const char* UnpackModule(Platform& platform, const char* containerPath, const char* modulePath,
                         const ModuleDigests* expected) {
  std::FILE* file = containerPath != nullptr ? platform.OpenFile(containerPath, "rb") : nullptr;
  if (file == nullptr) return kCannotOpenSource;
  long fileSize = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) fileSize = std::ftell(file);
  if (fileSize < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return kCannotOpenSource;
  }
  Header header;
  OwnedBlock compressed(platform);
  const char* error = DecodeContainer(file, static_cast<std::uint64_t>(fileSize), &header, &compressed);
  std::fclose(file);
  if (error != nullptr) return error;

  const std::uint32_t n = header.compressedLength;
  if (std::strcmp(DigestHex(SeededMD5(compressed.Data(), n, 0).bytes).text, header.hashA) != 0) return kMismatchA;
  if (std::strcmp(DigestHex(SeededMD5(compressed.Data() + 1, n - 1, 0).bytes).text, header.hashB) != 0) {
    return kMismatchB;
  }

  OwnedBlock module(platform);
  if (!module.Allocate(header.unpackedLength)) return kMemoryAllocation;
  uLongf decodedLength = header.unpackedLength;
  if (uncompress(module.Data(), &decodedLength, compressed.Data(), n) != Z_OK) return kFailedUncompress;
  const auto length = static_cast<std::uint32_t>(decodedLength);

  if (expected != nullptr) {
    if (expected->size >= 1 && expected->size != length) return kSizeMismatch;
    const ModuleDigests got = DigestsOf(module.Data(), length);
    if (!SameDigest(got.digestA, expected->digestA) || !SameDigest(got.digestB, expected->digestB)) return kMismatchC;
  }

  // Written whole or not at all, and a failed write leaves no module file behind.
  SafeFile out(platform);
  if (!out.Create(modulePath, false)) return kCannotOpenTarget;
  out.Write(module.Data(), length);
  if (!out.Commit()) {
    platform.RemoveFile(modulePath);
    return kFileWriteError;
  }
  return nullptr;
}

}  // namespace qv
