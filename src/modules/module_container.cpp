#include "modules/module_container.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "support/safe_file.h"
#include "support/seeded_md5.h"
#include "support/zlib_memory.h"

namespace qv {

namespace {

// Error() hands out pointers to these texts; they are static, so the result of UnpackModule stays
// valid after its job is destroyed.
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

using Header = ContainerHeader;

// Reads one header token from text[*pos, have): up to a blank, '<' or NUL. False when the token
// reaches the block's end while the file goes on (a header split across blocks).
bool HeaderToken(const char* text, std::size_t have, bool fileEnded, std::size_t* pos, std::size_t* begin,
                 std::size_t* length) {
  while (*pos < have && IsBlank(text[*pos])) ++*pos;
  *begin = *pos;
  while (*pos < have && !IsBlank(text[*pos]) && text[*pos] != '<' && text[*pos] != '\0') ++*pos;
  *length = *pos - *begin;
  // An empty token also succeeds, with length 0; the callers refuse it through their own length
  // checks.
  return *pos < have || fileEnded;
}

bool ParseLength(const char* text, std::size_t length, std::uint32_t* value) {
  if (length == 0 || length > kMaxLengthDigits) return false;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const int digit = HexDigitValue(text[i]);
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
  // Only the 32 digits are copied; the terminator that the later strcmp needs is the zero left by
  // the header's initialisation in Start.
  std::memcpy(header->hashA, text + begin, kHashDigits);
  if (!HeaderToken(text, have, fileEnded, pos, &begin, &length) || length != kHashDigits) return false;
  std::memcpy(header->hashB, text + begin, kHashDigits);
  while (*pos < have && IsBlank(text[*pos])) ++*pos;
  // The position now stands on whatever follows the second hash; DecodeStep skips from there to
  // the next '<'.
  return true;
}

bool SameDigest(const Md5Digest& a, const Md5Digest& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }

}  // namespace

// For an empty module both digests are those of no bytes, so that size - 1 cannot wrap around.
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

// The compressed data of the container: the header, then every data record closed by a '<'. Takes
// up to kDecodeStepBytes characters of the container per step.
UnpackJob::Progress UnpackJob::DecodeStep() {
  for (std::size_t taken = 0; taken < kDecodeStepBytes; ++taken) {
    if (pos_ >= reader_.Have()) {
      if (!reader_.Refill(reader_.Have())) return ContainerEnded();
      pos_ = 0;
    }
    const char c = reader_.Text()[pos_];
    if (inRecord_) {
      if (c != '<') {
        TakeRecordCharacter(c);
        ++pos_;
        continue;
      }
      if (!CloseRecord()) return Fail(kMemoryAllocation);
    }
    if (c != '<') {
      ++pos_;
      continue;
    }
    if (!TakeMarker()) return Fail(kMemoryAllocation);
  }
  return kMore;
}

// The file is exhausted: an open record is dropped, and the closed ones must hold exactly the
// header's compressed length.
UnpackJob::Progress UnpackJob::ContainerEnded() {
  std::fclose(file_);
  file_ = nullptr;
  if (!headerRead_ || decoded_ != header_.compressedLength) return Fail(kMemoryAllocation);
  stage_ = kDigestA;
  hashA_.Start(0);
  return kMore;
}

// This and TakeRecordCharacter are inline: they are the decode step's path for every character,
// which a shared library's build would otherwise call through its symbol table.
inline void UnpackJob::PutCompressed(std::uint8_t byte) {
  if (recordEnd_ >= header_.compressedLength) {
    recordOverflow_ = true;
    return;
  }
  compressed_[recordEnd_++] = byte;
}

// Within a record two data digits make a byte; any other character is passed over.
inline void UnpackJob::TakeRecordCharacter(char c) {
  if (!IsDataDigit(c)) return;
  const int v = HexDigitValue(c);
  if (highNibble_ < 0) {
    highNibble_ = v;
  } else {
    PutCompressed(static_cast<std::uint8_t>((highNibble_ << 4) | v));
    highNibble_ = -1;
  }
}

// The record is closed: a single last digit is a byte of its own. False when the records hold
// more data than the compressed length.
bool UnpackJob::CloseRecord() {
  if (highNibble_ >= 0) PutCompressed(static_cast<std::uint8_t>(highNibble_));
  if (recordOverflow_) return false;
  decoded_ = recordEnd_;
  inRecord_ = false;
  highNibble_ = -1;
  return true;
}

// At a '<' outside a record: the "<p>" marker opens the header (the first time) or a data record;
// any other '<' may start a signature line. False when the header cannot be read or held.
bool UnpackJob::TakeMarker() {
  // A marker cut by the block's end is completed from the next block.
  if (reader_.Have() - pos_ < 3 && !reader_.FileEnded()) {
    reader_.Refill(pos_);
    pos_ = 0;
    return true;
  }
  const char* text = reader_.Text();
  if (!(reader_.Have() - pos_ >= 3 && (text[pos_ + 1] == 'p' || text[pos_ + 1] == 'P') && text[pos_ + 2] == '>')) {
    if (!signatureRequired_) {
      ++pos_;
    } else if (!PassSignatureTag()) {
      pos_ = 0;
    }
    return true;
  }
  pos_ += 3;
  if (!headerRead_) return ReadHeader();
  inRecord_ = true;
  recordOverflow_ = false;
  highNibble_ = -1;
  recordEnd_ = decoded_;
  return true;
}

// The header after the first marker, and the buffer for the compressed data it announces.
bool UnpackJob::ReadHeader() {
  if (!ParseHeader(reader_.Text(), reader_.Have(), reader_.FileEnded(), &pos_, &header_)) return false;
  if (header_.compressedLength == 0 || header_.compressedLength > fileSize_ || header_.unpackedLength == 0 ||
      header_.unpackedLength > kMaxModuleSize) {
    return false;
  }
  compressed_ = static_cast<std::uint8_t*>(platform_.Allocate(header_.compressedLength));
  if (compressed_ == nullptr) return false;
  headerRead_ = true;
  return true;
}

bool UnpackJob::PassSignatureTag() {
  std::size_t length = 1;
  ModuleSignature line;
  SignatureTag tag = ReadSignatureTag(reader_.Text() + pos_, reader_.Have() - pos_, &length, &line);
  if (tag == SignatureTag::kIncomplete) {
    if (!reader_.FileEnded()) {
      reader_.Refill(pos_);
      return false;
    }
    tag = SignatureTag::kMalformed;  // the file ends inside the line
  }
  found_.Note(tag, line, headerRead_);
  pos_ += tag == SignatureTag::kSignature ? length : 1;
  return true;
}

// Moves the kept tail to the front and fills up the rest of the block. With a lone '<' at index
// 2047 of a full block, that character moves to index 0 and up to 2047 more are read behind it.
// The caller must set its position back to 0 afterwards.
bool UnpackJob::BlockReader::Refill(std::size_t keepFrom) {
  const std::size_t kept = have_ - keepFrom;
  std::memmove(block_, block_ + keepFrom, kept);
  have_ = kept;
  std::size_t got = 0;
  if (unread_ > 0 && have_ < kContainerBlock) got = std::fread(block_ + have_, 1, kContainerBlock - have_, file_);
  // A read that brings nothing counts as the end of the file, even if fewer bytes came than its
  // size promised; otherwise DecodeStep would retry a cut marker forever. The inner minimum keeps
  // the count from wrapping when the file has grown since Start.
  unread_ = got == 0 ? 0 : unread_ - (got < unread_ ? got : unread_);
  have_ += got;
  // The block has one byte beyond kContainerBlock for this terminator.
  block_[have_] = '\0';
  return got > 0;
}

// Leaves the stage idle with error_ set, so further calls of Step keep answering kFailed until
// Start or Abandon.
UnpackJob::Progress UnpackJob::Fail(const char* error) {
  Release();
  error_ = error;
  stage_ = kIdle;
  return kFailed;
}

// Each pointer is cleared after it is freed, so this may run at any stage and more than once.
// inflateEnd must come before the stream is freed, because it reads the stream to find zlib's own
// allocations.
void UnpackJob::Release() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (stream_ != nullptr) {
    inflateEnd(stream_);
    platform_.Free(stream_);
    stream_ = nullptr;
  }
  if (compressed_ != nullptr) platform_.Free(compressed_);
  compressed_ = nullptr;
  if (module_ != nullptr) platform_.Free(module_);
  module_ = nullptr;
  out_.Abandon();
}

void UnpackJob::Abandon() {
  Release();
  stage_ = kIdle;
  error_ = nullptr;
}

bool UnpackJob::Start(const char* containerPath, const char* modulePath, const ModuleDigests* expected,
                      const SignatureRequirement* signature) {
  Abandon();
  modulePath_.Set(modulePath != nullptr ? modulePath : "");
  hasExpected_ = expected != nullptr;
  if (expected != nullptr) expected_ = *expected;
  signatureRequired_ = signature != nullptr && signature->key.required;
  if (signatureRequired_) {
    signature_ = *signature;
    signaturePath_.Set(signature->signaturePath);
  }
  found_ = ContainerSignature{};
  file_ = containerPath != nullptr ? platform_.OpenFile(containerPath, "rb") : nullptr;
  if (file_ == nullptr) return Fail(kCannotOpenSource), false;
  long fileSize = -1;
  if (std::fseek(file_, 0, SEEK_END) == 0) fileSize = std::ftell(file_);
  if (fileSize < 0 || std::fseek(file_, 0, SEEK_SET) != 0) return Fail(kCannotOpenSource), false;
  fileSize_ = static_cast<std::uint64_t>(fileSize);
  header_ = Header{};
  reader_.Reset(file_, fileSize_);
  reader_.Refill(0);
  headerRead_ = false;
  inRecord_ = false;
  recordOverflow_ = false;
  highNibble_ = -1;
  decoded_ = 0;
  recordEnd_ = 0;
  pos_ = 0;
  stage_ = kDecode;
  return true;
}

UnpackJob::Progress UnpackJob::Step() {
  const std::uint32_t n = header_.compressedLength;
  switch (stage_) {
    case kIdle:
      return error_ != nullptr ? kFailed : kDone;
    case kDecode:
      return DecodeStep();
    case kDigestA:
      if (!hashA_.Step(compressed_, n, kDigestStepBytes)) return kMore;
      if (std::strcmp(DigestHex(hashA_.Finish(compressed_, n).bytes).text, header_.hashA) != 0) return Fail(kMismatchA);
      hashB_.Start(0);
      stage_ = kDigestB;
      return kMore;
    case kDigestB:
      if (!hashB_.Step(compressed_ + 1, n - 1, kDigestStepBytes)) return kMore;
      if (std::strcmp(DigestHex(hashB_.Finish(compressed_ + 1, n - 1).bytes).text, header_.hashB) != 0) {
        return Fail(kMismatchB);
      }
      return StartInflate();
    case kInflate:
      return InflateStep();
    case kCheckA:
      if (!hashA_.Step(module_, length_, kDigestStepBytes)) return kMore;
      got_.digestA = hashA_.Finish(module_, length_);
      hashB_.Start(0);
      stage_ = kCheckB;
      return kMore;
    case kCheckB:
      if (length_ > 0 && !hashB_.Step(module_ + 1, length_ - 1, kDigestStepBytes)) return kMore;
      got_.digestB = length_ > 0 ? hashB_.Finish(module_ + 1, length_ - 1) : SeededMD5(module_, 0, 0);
      if (!SameDigest(got_.digestA, expected_.digestA) || !SameDigest(got_.digestB, expected_.digestB)) {
        return Fail(kMismatchC);
      }
      return AfterDigests();
    case kSignature:
      if (signatureCheck_.Step() == SignatureCheck::kMore) return kMore;
      if (!signatureCheck_.Valid()) return Fail(kMismatchC);
      return StartWrite();
    case kWrite: {
      const std::uint32_t part = length_ - written_ < kWriteStepBytes ? length_ - written_ : kWriteStepBytes;
      out_.Write(module_ + written_, part);
      written_ += part;
      // Forced to disk as it goes: the commit then has little left to force.
      if (written_ % kFlushBytes == 0) out_.Flush();
      if (written_ == length_) stage_ = kCommit;
      return kMore;
    }
    case kCommit:
      // Written whole or not at all, and a failed write leaves no module file behind.
      if (!out_.Commit()) {
        platform_.RemoveFile(modulePath_.c_str());
        return Fail(kFileWriteError);
      }
      // The verified signature beside the module: what its later loads are checked against.
      if (signatureRequired_ && !WriteSignatureFile(platform_, signaturePath_.c_str(), found_.signature)) {
        platform_.RemoveFile(modulePath_.c_str());
        return Fail(kFileWriteError);
      }
      Release();
      stage_ = kIdle;
      error_ = nullptr;
      return kDone;
  }
  return kMore;
}

UnpackJob::Progress UnpackJob::StartInflate() {
  // The container's unpacked length is its own claim; a published size bounds what may be
  // reserved, since a module of any other size is refused anyway.
  moduleRoom_ = header_.unpackedLength;
  if (hasExpected_ && expected_.size >= 1 && expected_.size < moduleRoom_) moduleRoom_ = expected_.size;
  module_ = static_cast<std::uint8_t*>(platform_.Allocate(moduleRoom_));
  if (module_ == nullptr) return Fail(kMemoryAllocation);
  stream_ = static_cast<z_stream*>(platform_.Allocate(sizeof(z_stream)));
  if (stream_ == nullptr) return Fail(kMemoryAllocation);
  std::memset(stream_, 0, sizeof(z_stream));
  UseClientMemory(*stream_, platform_);
  if (inflateInit(stream_) != Z_OK) {
    platform_.Free(stream_);
    stream_ = nullptr;
    return Fail(kMemoryAllocation);
  }
  stream_->next_out = module_;
  stream_->avail_out = header_.unpackedLength;
  inflated_ = 0;
  stage_ = kInflate;
  return kMore;
}

// zlib's streaming inflate, fed a slice of the compressed data per step; succeeds exactly when a
// single uncompress into a buffer of the unpacked length would. Output past the module buffer
// (longer than the published size) is only counted, so that the outcome is still the one that
// call would give: a size mismatch when the stream ends within the unpacked length, a failed
// uncompress otherwise.
UnpackJob::Progress UnpackJob::InflateStep() {
  const std::uint32_t n = header_.compressedLength;
  const std::uint32_t in = n - inflated_ < kInflateStepBytes ? n - inflated_ : kInflateStepBytes;
  const auto total = static_cast<std::uint32_t>(stream_->total_out);
  const std::uint32_t room = header_.unpackedLength - total;
  std::uint32_t out = room < kInflateStepBytes * 4 ? room : kInflateStepBytes * 4;
  std::uint8_t discard[4096];
  std::uint8_t* target = discard;
  if (total < moduleRoom_) {
    target = module_ + total;
    if (out > moduleRoom_ - total) out = moduleRoom_ - total;
  } else if (out > sizeof discard) {
    out = sizeof discard;
  }
  stream_->next_in = compressed_ + inflated_;
  stream_->avail_in = in;
  stream_->next_out = target;
  stream_->avail_out = out;
  const int result = inflate(stream_, Z_NO_FLUSH);
  inflated_ += in - stream_->avail_in;
  if (result == Z_STREAM_END) {
    length_ = static_cast<std::uint32_t>(stream_->total_out);
    inflateEnd(stream_);
    platform_.Free(stream_);
    stream_ = nullptr;
    platform_.Free(compressed_);
    compressed_ = nullptr;
    if (!hasExpected_) return AfterDigests();
    if (expected_.size >= 1 && expected_.size != length_) return Fail(kSizeMismatch);
    hashA_.Start(0);
    stage_ = kCheckA;
    return kMore;
  }
  // Z_OK is progress; anything else (bad data, a full module buffer, the data exhausted before the
  // stream's end: no progress possible) is what uncompress reports as failure.
  if (result != Z_OK) return Fail(kFailedUncompress);
  return kMore;
}

// A container without exactly one well-formed signature line before its header is refused like
// one whose module differs from the published digests.
UnpackJob::Progress UnpackJob::AfterDigests() {
  if (!signatureRequired_) return StartWrite();
  if (!found_.Usable()) return Fail(kMismatchC);
  signatureCheck_.Start(signature_.key, signature_.kind, signature_.version, found_.signature, module_, length_);
  stage_ = kSignature;
  return kMore;
}

// Reached only after the requested checks have passed, so a rejected container never gets as far
// as creating the target. An empty module skips kWrite and goes straight to the commit.
UnpackJob::Progress UnpackJob::StartWrite() {
  if (!out_.Create(modulePath_.c_str(), false)) return Fail(kCannotOpenTarget);
  written_ = 0;
  stage_ = length_ == 0 ? kCommit : kWrite;
  return kMore;
}

const char* UnpackModule(Platform& platform, const char* containerPath, const char* modulePath,
                         const ModuleDigests* expected, const SignatureRequirement* signature) {
  UnpackJob job(platform);
  if (!job.Start(containerPath, modulePath, expected, signature)) return job.Error();
  for (;;) {
    const UnpackJob::Progress p = job.Step();
    if (p == UnpackJob::kDone) return nullptr;
    if (p == UnpackJob::kFailed) return job.Error();
  }
}

}  // namespace qv
