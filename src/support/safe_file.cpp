#include "support/safe_file.h"

#include <cstdarg>
#include <cstring>

namespace qv {

bool SafeFile::Create(const char* path, bool ownerOnly) {
  Abandon();
  if (path == nullptr || path[0] == '\0' || std::strlen(path) > kPathMax) return false;
  target_.Set(path);
  temporary_.Set(path);
  temporary_.Append(".tmp");
  // One left by a save that died may carry read-only bits copied from the target.
  if (platform_.FileExists(temporary_.c_str())) {
    platform_.MakeWritable(temporary_.c_str());
    platform_.RemoveFile(temporary_.c_str());
  }
  stream_ =
      ownerOnly ? platform_.CreateOwnerOnlyFile(temporary_.c_str()) : platform_.OpenFile(temporary_.c_str(), "wb");
  // The replacement gets the old file's access before anything is written into it; where that
  // cannot be had the save fails rather than leave the file more open than the player made it.
  failed_ = stream_ != nullptr && !ownerOnly && !platform_.CopyPermissions(target_.c_str(), temporary_.c_str());
  return stream_ != nullptr;
}

void SafeFile::Write(const void* data, std::size_t size) {
  if (stream_ == nullptr || size == 0) return;
  if (std::fwrite(data, 1, size, stream_) != size) failed_ = true;
}

void SafeFile::Printf(const char* format, ...) {
  if (stream_ == nullptr) return;
  char line[kLineMax + 1];
  std::va_list args;
  va_start(args, format);
  const std::size_t length = FormatTextV(line, sizeof line, format, args);
  va_end(args);
  Write(line, length);
}

void SafeFile::Flush() {
  if (stream_ != nullptr && (!platform_.FlushToDisk(stream_) || std::ferror(stream_) != 0)) failed_ = true;
}

bool SafeFile::Commit() {
  if (stream_ == nullptr) return false;
  // On the disk before the rename: a power loss then leaves the old file or the whole new one.
  if (!platform_.FlushToDisk(stream_) || std::ferror(stream_) != 0) failed_ = true;
  if (std::fclose(stream_) != 0) failed_ = true;
  stream_ = nullptr;
  if (!failed_ && platform_.ReplaceFile(temporary_.c_str(), target_.c_str())) return true;
  platform_.RemoveFile(temporary_.c_str());
  return false;
}

void SafeFile::Abandon() {
  if (stream_ == nullptr) return;
  std::fclose(stream_);
  stream_ = nullptr;
  platform_.RemoveFile(temporary_.c_str());
}

FileContents::Result FileContents::Read(const char* path) {
  Release();
  std::FILE* file = path != nullptr ? platform_.OpenFile(path, "rb") : nullptr;
  if (file == nullptr) return kNotFound;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return kNotFound;
  }
  data_ = static_cast<char*>(platform_.Allocate(static_cast<std::size_t>(size) + 1));
  if (data_ == nullptr) {
    std::fclose(file);
    return kNoMemory;
  }
  // A file that shrinks meanwhile gives what is there.
  size_ = size > 0 ? std::fread(data_, 1, static_cast<std::size_t>(size), file) : 0;
  data_[size_] = '\0';
  std::fclose(file);
  return kRead;
}

void FileContents::Release() {
  if (data_ != nullptr) platform_.Free(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace qv
