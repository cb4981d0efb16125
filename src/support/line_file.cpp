// LineFile: holds the name and mode and opens the stream through the platform only when an
// operation needs it.
#include "support/line_file.h"

namespace qv {

namespace {
// Patterns this long or longer are kept as they stand instead of being formatted.
constexpr std::size_t kFormatLimit = 256;

bool ShorterThan(const char* text, std::size_t limit) {
  for (std::size_t n = 0; n < limit; ++n)
    if (text[n] == '\0') return true;
  return false;
}
}  // namespace

void LineFile::Init(const char* mode, const char* namePattern, ...) {
  Close();
  lineNumber_ = 0;
  mode_.Set(mode);
  if (namePattern == nullptr) {
    path_.Clear();
  } else if (ShorterThan(namePattern, kFormatLimit)) {
    std::va_list args;
    va_start(args, namePattern);
    FormatTextV(path_.data(), path_.kCapacity, namePattern, args);
    va_end(args);
    path_.Sync();
  } else {
    path_.Set(namePattern);
  }
  for (char* p = path_.data(); *p != '\0'; ++p)
    if (*p == '/') *p = '\\';
}

void LineFile::InitLiteral(const char* mode, const char* path) {
  Close();
  lineNumber_ = 0;
  mode_.Set(mode);
  path_.Set(path);
  for (char* p = path_.data(); *p != '\0'; ++p)
    if (*p == '/') *p = '\\';
}

int LineFile::Open() {
  if (stream_ != nullptr) return 1;
  lineNumber_ = 0;
  stream_ = platform_->OpenFile(path_.c_str(), mode_.c_str());
  return stream_ != nullptr ? 1 : 0;
}

int LineFile::Printf(const char* format, ...) {
  if (format == nullptr || !Open()) return 0;
  std::va_list args;
  va_start(args, format);
  char text[kPrintMax + 1];
  const std::size_t length = FormatTextV(text, sizeof text, format, args);
  va_end(args);
  if (std::fwrite(text, 1, length, stream_) != length) return -1;
  return static_cast<int>(length);
}

long LineFile::Size(bool closeAfter) {
  if (!Open()) return -1;
  lineNumber_ = 0;
  if (std::fseek(stream_, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(stream_);
  if (size < 0) return -1;
  if (closeAfter) {
    Close();
  } else {
    lineNumber_ = 0;
    if (std::fseek(stream_, 0, SEEK_SET) != 0) return -1;
  }
  return size;
}

int LineFile::Close() {
  if (stream_ == nullptr) return 1;
  int result = std::fclose(stream_);
  stream_ = nullptr;
  return result == 0 ? 1 : 0;
}

std::size_t LineFile::Read(void* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0 || !Open()) return 0;
  return std::fread(buffer, 1, size, stream_);
}

std::size_t LineFile::Write(const void* data, std::size_t size) {
  if (data == nullptr || size == 0 || !Open()) return 0;
  return std::fwrite(data, 1, size, stream_);
}

char* LineFile::ReadLine(char* buffer, int size) {
  if (buffer == nullptr || size <= 0 || !Open()) return nullptr;
  char* line = std::fgets(buffer, size, stream_);
  if (line != nullptr) ++lineNumber_;
  return line;
}

}  // namespace qv
