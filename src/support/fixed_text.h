// FixedText<N>: a NUL-terminated text of at most N - 1 characters held in place. Every
// assignment and append cuts silently at the capacity, so no text from outside can overrun it.
// The checked formatter FormatText writes into any fixed buffer the same way.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace qv {

// Formats are checked against the conversions of the runtime that expands them
// (FormatWithRuntime): on Windows msvcrt's, which lacks C99's z, j, t and hh.
#if defined(__GNUC__) && defined(_WIN32)
#define QV_PRINTF(fmtIndex, firstArg) __attribute__((format(ms_printf, fmtIndex, firstArg)))
#elif defined(__GNUC__)
#define QV_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define QV_PRINTF(fmtIndex, firstArg)
#endif

// The runtime's vsnprintf into buffer[size], cut to fit, always NUL-terminated (when size > 0).
// Returns the number of characters stored (not the number that would have been written).
std::size_t FormatTextV(char* buffer, std::size_t size, const char* format, std::va_list args);
std::size_t FormatText(char* buffer, std::size_t size, const char* format, ...) QV_PRINTF(3, 4);

// Copies at most size - 1 characters of text (null counts as empty) and terminates.
// Returns the characters stored.
std::size_t CopyText(char* buffer, std::size_t size, const char* text);
// Appends at most what fits; returns the new length.
std::size_t AppendText(char* buffer, std::size_t size, const char* text);

template <std::size_t N>
class FixedText {
  static_assert(N >= 1, "room for the NUL");

 public:
  static constexpr std::size_t kCapacity = N;  // bytes, NUL included
  static constexpr std::size_t kMaxLength = N - 1;

  FixedText() { text_[0] = '\0'; }
  explicit FixedText(const char* text) { Set(text); }

  // Null counts as the empty text.
  void Set(const char* text) { length_ = CopyText(text_, N, text); }
  // At most count characters of text (stops early at a NUL).
  void Set(const char* text, std::size_t count) {
    length_ = 0;
    if (text != nullptr) {
      while (length_ < count && length_ < kMaxLength && text[length_] != '\0') {
        text_[length_] = text[length_];
        ++length_;
      }
    }
    text_[length_] = '\0';
  }
  void Append(const char* text) {
    Sync();
    length_ = AppendText(text_, N, text);
  }
  void AppendChar(char c) {
    Sync();
    if (length_ < kMaxLength && c != '\0') {
      text_[length_++] = c;
      text_[length_] = '\0';
    }
  }
  void Format(const char* format, ...) QV_PRINTF(2, 3) {
    std::va_list args;
    va_start(args, format);
    length_ = FormatTextV(text_, N, format, args);
    va_end(args);
  }
  void AppendFormat(const char* format, ...) QV_PRINTF(2, 3) {
    Sync();
    std::va_list args;
    va_start(args, format);
    length_ += FormatTextV(text_ + length_, N - length_, format, args);
    va_end(args);
  }
  void Clear() {
    length_ = 0;
    text_[0] = '\0';
  }

  const char* c_str() const { return text_; }
  // Writable storage of N bytes, for operations that change the text in place (tokenizing with
  // terminators, trimming). Call Sync() afterwards if the length may have changed.
  char* data() { return text_; }
  void Sync() {
    text_[kMaxLength] = '\0';
    length_ = std::strlen(text_);
  }
  std::size_t Length() const { return length_; }
  bool Empty() const { return text_[0] == '\0'; }

 private:
  std::size_t length_ = 0;
  char text_[N];
};

}  // namespace qv
