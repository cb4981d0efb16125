// The bounded text primitives under FixedText: copy, append and format into a caller's buffer,
// always terminated and cut to the buffer's size.
#include "support/fixed_text.h"

#include "platform/platform.h"

namespace qv {

namespace {
// Length of text, looking at no more than limit characters.
std::size_t BoundedLength(const char* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}
}  // namespace

std::size_t FormatTextV(char* buffer, std::size_t size, const char* format, std::va_list args) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (format == nullptr) return 0;
  int written = FormatWithRuntime(buffer, size, format, args);
  // Some runtimes leave the buffer unterminated when the result is cut.
  buffer[size - 1] = '\0';
  if (written < 0) return BoundedLength(buffer, size - 1);
  std::size_t stored = static_cast<std::size_t>(written);
  return stored < size - 1 ? stored : size - 1;
}

std::size_t FormatText(char* buffer, std::size_t size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::size_t stored = FormatTextV(buffer, size, format, args);
  va_end(args);
  return stored;
}

std::size_t CopyText(char* buffer, std::size_t size, const char* text) {
  if (buffer == nullptr || size == 0) return 0;
  std::size_t n = text == nullptr ? 0 : BoundedLength(text, size - 1);
  // memmove: a caller may copy a tail of the buffer onto its start.
  if (n > 0) std::memmove(buffer, text, n);
  buffer[n] = '\0';
  return n;
}

std::size_t AppendText(char* buffer, std::size_t size, const char* text) {
  if (buffer == nullptr || size == 0) return 0;
  std::size_t length = BoundedLength(buffer, size);
  if (length == size) {  // unterminated: cut to the capacity
    buffer[size - 1] = '\0';
    return size - 1;
  }
  if (text == nullptr) return length;
  std::size_t n = BoundedLength(text, size - 1 - length);
  if (n > 0) std::memmove(buffer + length, text, n);
  buffer[length + n] = '\0';
  return length + n;
}

}  // namespace qv
