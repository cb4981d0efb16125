// LineFile: a file named once and opened on first use through the platform's file layer.
// The name is formatted once at Init (a pattern of 256 characters or more is kept unformatted)
// and every '/' becomes '\', the client's separator.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "support/fixed_text.h"

namespace qv {

class LineFile {
 public:
  static constexpr std::size_t kPathMax = 255;
  static constexpr std::size_t kModeMax = 31;
  static constexpr std::size_t kPrintMax = 4096;

  explicit LineFile(Platform& platform) : platform_(&platform) {}
  ~LineFile() { Close(); }
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  // Names the file; the file is not touched. Closes a stream held before.
  void Init(const char* mode, const char* namePattern, ...) QV_PRINTF(3, 4);
  // A complete path used as it stands ('%' is an ordinary character), '/' still becomes '\'.
  void InitLiteral(const char* mode, const char* path);

  // 1 when the stream is open (already, or now), else 0.
  int Open();
  // Opens lazily and writes the formatted text, cut at kPrintMax characters: characters written,
  // negative on a write error, 0 when the file cannot be opened.
  int Printf(const char* format, ...) QV_PRINTF(2, 3);
  // Length in bytes, or -1 when the file cannot be opened or positioned. Rewinds to the start
  // unless closeAfter.
  long Size(bool closeAfter);
  // 1 when there was no stream or closing succeeded, 0 when closing failed.
  int Close();

  // Raw access for readers and writers of binary content. Open() first.
  std::size_t Read(void* buffer, std::size_t size);
  std::size_t Write(const void* data, std::size_t size);
  // Reads one line of at most size - 1 characters (fgets); null at the end of the file.
  char* ReadLine(char* buffer, int size);

  const char* Path() const { return path_.c_str(); }
  const char* Mode() const { return mode_.c_str(); }
  std::uint32_t LineNumber() const { return lineNumber_; }
  bool IsOpen() const { return stream_ != nullptr; }

 private:
  Platform* platform_;
  FixedText<kPathMax + 1> path_;
  FixedText<kModeMax + 1> mode_;
  std::uint32_t lineNumber_ = 0;
  std::FILE* stream_ = nullptr;
};

}  // namespace qv
