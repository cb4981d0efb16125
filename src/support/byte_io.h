// ByteReader / ByteWriter: cursors over a (pointer, length) pair for packets and files. Every
// read and write checks the remaining length first and fails (returns false, moves nothing,
// writes nothing to its output) instead of touching a byte outside the span, so a parser is a
// chain of reads whose first failure ends it:
//
//   ByteReader r(body, length);
//   std::uint32_t id; std::uint16_t n;
//   if (!r.ReadU32(&id) || !r.ReadU16(&n) || r.Remaining() != n) return 0;
//
// Numbers are big-endian unless the name says LE. A null output pointer skips the value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

class ByteReader {
 public:
  ByteReader(const void* data, std::size_t length)
      : data_(static_cast<const std::uint8_t*>(data)), length_(data == nullptr ? 0 : length) {}

  std::size_t Remaining() const { return length_ - position_; }
  std::size_t Position() const { return position_; }
  bool AtEnd() const { return position_ == length_; }
  const std::uint8_t* Current() const { return data_ + position_; }

  bool ReadU8(std::uint8_t* value);
  bool ReadU16(std::uint16_t* value);
  bool ReadU16LE(std::uint16_t* value);
  bool ReadU32(std::uint32_t* value);
  bool ReadU32LE(std::uint32_t* value);
  // Copies count bytes.
  bool ReadBytes(void* destination, std::size_t count);
  // Points at the next count bytes without copying and moves past them.
  bool Take(std::size_t count, const std::uint8_t** span);
  // The next count bytes as a reader of their own (a record inside a packet).
  bool TakeReader(std::size_t count, ByteReader* part);
  bool Skip(std::size_t count);
  // Moves past literal's characters (without its NUL) when the next bytes are exactly those,
  // letter case counting; otherwise fails and moves nothing. For tags such as "KRFH".
  bool Expect(const char* literal);
  // A text field: the bytes up to the first NUL or the end of the span, whichever comes first,
  // copied with at most capacity - 1 characters (a longer text is cut, as every fixed text of
  // the client is) and NUL-terminated; moves past the text and its NUL. Fails only when
  // capacity is 0.
  bool ReadText(char* destination, std::size_t capacity);

 protected:
  const std::uint8_t* data_;
  std::size_t length_;
  std::size_t position_ = 0;
};

// A ByteReader over a buffer that the caller owns and may change: the spans it hands out are
// writable, for parsers that work in place (descrambling a payload, handing a NUL-terminated
// body on to its handler).
class InPlaceReader : public ByteReader {
 public:
  InPlaceReader(std::uint8_t* data, std::size_t length) : ByteReader(data, length), writable_(data) {}

  // The bytes not read yet (Remaining() of them).
  std::uint8_t* Rest() const { return writable_ == nullptr ? nullptr : writable_ + position_; }
  bool TakeWritable(std::size_t count, std::uint8_t** span);

 private:
  std::uint8_t* writable_;
};

class ByteWriter {
 public:
  ByteWriter(void* data, std::size_t capacity)
      : data_(static_cast<std::uint8_t*>(data)), capacity_(data == nullptr ? 0 : capacity) {}

  std::size_t Length() const { return position_; }
  std::size_t Remaining() const { return capacity_ - position_; }
  std::uint8_t* Data() { return data_; }

  bool WriteU8(std::uint8_t value);
  bool WriteU16(std::uint16_t value);
  bool WriteU16LE(std::uint16_t value);
  bool WriteU32(std::uint32_t value);
  bool WriteU32LE(std::uint32_t value);
  bool WriteBytes(const void* source, std::size_t count);
  // The characters of text without its NUL.
  bool WriteText(const char* text);
  // Moves past the next count bytes and hands them out for the caller to fill (a body that is
  // transformed as it is copied, or a field known only later).
  bool Reserve(std::size_t count, std::uint8_t** span);

 private:
  std::uint8_t* data_;
  std::size_t capacity_;
  std::size_t position_ = 0;
};

// Loads and stores of fixed-width numbers at a known-good offset, for fixed-size records whose
// size the caller has already checked (PNG chunk headers, block sums).
inline std::uint32_t LoadU32BE(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint32_t LoadU32LE(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
inline std::uint16_t LoadU16BE(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint16_t LoadU16LE(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[1] << 8) | p[0]); }
inline void StoreU32BE(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
inline void StoreU32LE(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void StoreU16BE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void StoreU16LE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace qv
