// ByteReader / ByteWriter: every operation checks the remaining length before it touches a byte.
#include "support/byte_io.h"

#include <cstring>

namespace qv {

bool ByteReader::ReadU8(std::uint8_t* value) {
  if (Remaining() < 1) return false;
  if (value != nullptr) *value = data_[position_];
  position_ += 1;
  return true;
}

bool ByteReader::ReadU16(std::uint16_t* value) {
  if (Remaining() < 2) return false;
  if (value != nullptr) *value = LoadU16BE(data_ + position_);
  position_ += 2;
  return true;
}

bool ByteReader::ReadU16LE(std::uint16_t* value) {
  if (Remaining() < 2) return false;
  if (value != nullptr) *value = LoadU16LE(data_ + position_);
  position_ += 2;
  return true;
}

bool ByteReader::ReadU32(std::uint32_t* value) {
  if (Remaining() < 4) return false;
  if (value != nullptr) *value = LoadU32BE(data_ + position_);
  position_ += 4;
  return true;
}

bool ByteReader::ReadU32LE(std::uint32_t* value) {
  if (Remaining() < 4) return false;
  if (value != nullptr) *value = LoadU32LE(data_ + position_);
  position_ += 4;
  return true;
}

bool ByteReader::ReadBytes(void* destination, std::size_t count) {
  if (count > Remaining() || (destination == nullptr && count > 0)) return false;
  if (count > 0) std::memcpy(destination, data_ + position_, count);
  position_ += count;
  return true;
}

bool ByteReader::Take(std::size_t count, const std::uint8_t** span) {
  if (count > Remaining()) return false;
  if (span != nullptr) *span = data_ + position_;
  position_ += count;
  return true;
}

bool ByteReader::TakeReader(std::size_t count, ByteReader* part) {
  const std::uint8_t* span = nullptr;
  if (!Take(count, &span)) return false;
  if (part != nullptr) *part = ByteReader(span, count);
  return true;
}

bool ByteReader::Skip(std::size_t count) {
  if (count > Remaining()) return false;
  position_ += count;
  return true;
}

bool ByteReader::Expect(const char* literal) {
  const std::size_t n = literal == nullptr ? 0 : std::strlen(literal);
  if (n > Remaining() || (n > 0 && std::memcmp(data_ + position_, literal, n) != 0)) return false;
  position_ += n;
  return true;
}

bool ByteReader::ReadText(char* destination, std::size_t capacity) {
  if (destination == nullptr || capacity == 0) return false;
  const std::uint8_t* start = data_ + position_;
  const auto* nul = Remaining() == 0 ? nullptr : static_cast<const std::uint8_t*>(std::memchr(start, 0, Remaining()));
  const std::size_t textLength = nul == nullptr ? Remaining() : static_cast<std::size_t>(nul - start);
  const std::size_t kept = textLength < capacity - 1 ? textLength : capacity - 1;
  if (kept > 0) std::memcpy(destination, start, kept);
  destination[kept] = '\0';
  position_ += nul == nullptr ? textLength : textLength + 1;
  return true;
}

bool InPlaceReader::TakeWritable(std::size_t count, std::uint8_t** span) {
  std::uint8_t* start = Rest();
  if (!Skip(count)) return false;
  if (span != nullptr) *span = start;
  return true;
}

bool ByteWriter::WriteU8(std::uint8_t value) {
  if (Remaining() < 1) return false;
  data_[position_] = value;
  position_ += 1;
  return true;
}

bool ByteWriter::WriteU16(std::uint16_t value) {
  if (Remaining() < 2) return false;
  StoreU16BE(data_ + position_, value);
  position_ += 2;
  return true;
}

bool ByteWriter::WriteU16LE(std::uint16_t value) {
  if (Remaining() < 2) return false;
  StoreU16LE(data_ + position_, value);
  position_ += 2;
  return true;
}

bool ByteWriter::WriteU32(std::uint32_t value) {
  if (Remaining() < 4) return false;
  StoreU32BE(data_ + position_, value);
  position_ += 4;
  return true;
}

bool ByteWriter::WriteU32LE(std::uint32_t value) {
  if (Remaining() < 4) return false;
  StoreU32LE(data_ + position_, value);
  position_ += 4;
  return true;
}

bool ByteWriter::WriteBytes(const void* source, std::size_t count) {
  if (count > Remaining() || (source == nullptr && count > 0)) return false;
  if (count > 0) std::memcpy(data_ + position_, source, count);
  position_ += count;
  return true;
}

bool ByteWriter::WriteText(const char* text) {
  if (text == nullptr) return true;
  return WriteBytes(text, std::strlen(text));
}

bool ByteWriter::Reserve(std::size_t count, std::uint8_t** span) {
  if (count > Remaining()) return false;
  if (span != nullptr) *span = data_ + position_;
  position_ += count;
  return true;
}

}  // namespace qv
