// Whole files in and out. SafeFile writes a file whole or not at all: the content goes to a
// temporary file beside the target ("<path>.tmp") and replaces the target only once every byte is
// written, forced to disk and the temporary file closed; the rename is forced to disk too. So an
// interrupted or failed save, or a power loss, leaves the old file or the whole new one, with the
// old one's permission bits. FileContents reads a file whole into one NUL-terminated block.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/platform.h"
#include "support/fixed_text.h"

namespace qv {

class SafeFile {
 public:
  static constexpr std::size_t kPathMax = 511;  // the longest client path (HomeFile)

  explicit SafeFile(Platform& platform) : platform_(platform) {}
  ~SafeFile() { Abandon(); }
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  // Creates the temporary file for path; with ownerOnly it is readable and writable by its owner
  // only from the moment it exists, and the target inherits that when it is replaced; without,
  // it takes the permission bits of the file it replaces (a failure to do so fails the save).
  // A temporary file left by an earlier save that died is replaced. False when it cannot be
  // created; the target is not touched then. A SafeFile that was open is abandoned first.
  bool Create(const char* path, bool ownerOnly);
  bool IsOpen() const { return stream_ != nullptr; }

  // A failed write is remembered and makes Commit fail.
  void Write(const void* data, std::size_t size);
  // One formatted piece, cut at kLineMax characters.
  void Printf(const char* format, ...) QV_PRINTF(2, 3);
  static constexpr std::size_t kLineMax = 4096;

  // Forces what has been written so far to disk (a failure is remembered and makes Commit fail),
  // so that a large file written in steps is not forced all at once by Commit.
  void Flush();

  // Forces the temporary file to disk and closes it, then renames it over the target. True when the target
  // now holds exactly what was written; otherwise the target is as it was and the temporary file
  // is gone.
  bool Commit();
  // Closes and removes the temporary file; the target is not touched. Harmless when not open.
  void Abandon();

 private:
  Platform& platform_;
  std::FILE* stream_ = nullptr;
  bool failed_ = false;
  FixedText<kPathMax + 1> target_;
  FixedText<kPathMax + 5> temporary_;
};

// The bytes of one file and a NUL after them, in a block from the platform's allocator.
class FileContents {
 public:
  enum Result { kRead, kNotFound, kNoMemory };

  explicit FileContents(Platform& platform) : platform_(platform) {}
  ~FileContents() { Release(); }
  FileContents(const FileContents&) = delete;
  FileContents& operator=(const FileContents&) = delete;

  // kNotFound: the file cannot be opened or positioned. An empty file is kRead with Size 0.
  Result Read(const char* path);
  // Writable; Data()[Size()] is NUL. Null before a successful Read.
  char* Data() { return data_; }
  std::size_t Size() const { return size_; }
  void Release();

 private:
  Platform& platform_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace qv
