/*
 * Reads and writes binary fields over fixed spans, checking byte order, position and bounds. Every
 * operation is all or nothing: it returns false when the bytes or the room do not suffice, and the
 * position stays, so a shorter operation can still succeed afterwards. Readers can hand out
 * pointers into the span or cut a smaller reader from it, and the writer can reserve a gap to be
 * filled once later fields are written.
 */
#include "support/byte_io.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qv {
namespace {

TEST(ByteReaderTest, ReadsInOrderAndNeverPastTheEnd) {
  const std::uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
  ByteReader r(data, sizeof data);
  std::uint32_t u32 = 0;
  std::uint16_t u16 = 0;
  std::uint8_t u8 = 0;
  ASSERT_TRUE(r.ReadU32(&u32));
  EXPECT_EQ(u32, 0x12345678u);

  // A value that the remaining data cannot produce, so a failed read that touched its output would
  // show.
  u32 = 0xFFFFFFFFu;
  EXPECT_FALSE(r.ReadU32(&u32));  // 3 left: fails, moves nothing, writes nothing
  EXPECT_EQ(u32, 0xFFFFFFFFu);
  EXPECT_EQ(r.Position(), 4u);

  ASSERT_TRUE(r.ReadU16(&u16));
  EXPECT_EQ(u16, 0x9ABCu);
  ASSERT_TRUE(r.ReadU8(&u8));
  EXPECT_EQ(u8, 0xDEu);
  EXPECT_EQ(r.Remaining(), 0u);

  EXPECT_FALSE(r.ReadU8(&u8));
  EXPECT_FALSE(r.ReadU16(&u16));
  EXPECT_FALSE(r.ReadU32LE(&u32));
  EXPECT_FALSE(r.Skip(1));
  const std::uint8_t* span = nullptr;
  EXPECT_FALSE(r.Take(1, &span));
  EXPECT_EQ(span, nullptr);
  EXPECT_TRUE(r.Take(0, &span));  // an empty take at the end is fine
  EXPECT_TRUE(r.ReadBytes(nullptr, 0));
  // Neither the failed calls nor the empty ones moved the position from 7.
  EXPECT_EQ(r.Position(), sizeof data);
}

TEST(ByteReaderTest, LittleEndianSpansAndCopies) {
  const std::uint8_t data[] = {0x78, 0x56, 0x34, 0x12, 'a', 'b', 'c', 'd', 'e'};
  ByteReader r(data, sizeof data);
  std::uint32_t u32 = 0;
  ASSERT_TRUE(r.ReadU32LE(&u32));
  EXPECT_EQ(u32, 0x12345678u);

  const std::uint8_t* span = nullptr;
  // Take copies nothing: the span points into data itself, so it is valid only as long as data is.
  ASSERT_TRUE(r.Take(2, &span));
  EXPECT_EQ(span, data + 4);
  EXPECT_EQ(r.Current(), data + 6);

  char copy[4] = {};
  EXPECT_FALSE(r.ReadBytes(copy, 4));  // 3 left
  EXPECT_EQ(copy[0], '\0');
  // Fills three of the four zeroed bytes, and the fourth ends the string for the comparison below.
  ASSERT_TRUE(r.ReadBytes(copy, 3));
  EXPECT_STREQ(copy, "cde");

  ByteReader skipper(data, sizeof data);
  EXPECT_FALSE(skipper.Skip(10));
  // Succeeds only because the refused Skip(10) left all nine bytes unread.
  EXPECT_TRUE(skipper.Skip(9));
  EXPECT_EQ(skipper.Remaining(), 0u);

  ByteReader none(nullptr, 100);  // a null span has no bytes whatever length it claims
  EXPECT_EQ(none.Remaining(), 0u);
  // The bounds check comes before the store, so the null output is not written through.
  EXPECT_FALSE(none.ReadU8(nullptr));
}

TEST(ByteWriterTest, WritesGoldenBytesAndStopsAtCapacity) {
  std::uint8_t buffer[16];
  std::memset(buffer, 0xEE, sizeof buffer);
  // The writer is told 11 of the 16 bytes. Three fields use 10, which leaves one byte: too little
  // for the next three writes, enough for the single byte after them.
  ByteWriter w(buffer, 11);
  ASSERT_TRUE(w.WriteU32(0x01020304u));
  ASSERT_TRUE(w.WriteU32LE(0x01020304u));
  ASSERT_TRUE(w.WriteU16(0xA1B2));
  EXPECT_FALSE(w.WriteU16(0x1111));  // 1 left
  EXPECT_FALSE(w.WriteU32(0x11111111u));
  EXPECT_FALSE(w.WriteText("xy"));
  ASSERT_TRUE(w.WriteU8(0x7F));
  EXPECT_FALSE(w.WriteU8(0x00));
  EXPECT_EQ(w.Length(), 11u);
  EXPECT_EQ(w.Remaining(), 0u);

  const std::uint8_t expected[] = {0x01, 0x02, 0x03, 0x04, 0x04, 0x03, 0x02, 0x01, 0xA1, 0xB2, 0x7F, 0xEE};
  // The twelfth expected byte is the 0xEE fill, proving that the writer stopped at its capacity.
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
}

TEST(ByteWriterTest, TextsWithoutTheirNulRoundTrip) {
  std::uint8_t buffer[8] = {};
  ByteWriter w(buffer, sizeof buffer);
  ASSERT_TRUE(w.WriteText("QV"));
  // A null text counts as an empty one: it succeeds and adds no bytes.
  ASSERT_TRUE(w.WriteText(nullptr));
  // The length is given because these bytes contain a NUL; they read back below as the big-endian
  // number 5.
  ASSERT_TRUE(w.WriteBytes("\x00\x05", 2));
  EXPECT_FALSE(w.WriteBytes("12345", 5));  // 4 left: nothing is written
  EXPECT_EQ(w.Length(), 4u);
  EXPECT_EQ(buffer[4], 0);

  ByteReader r(w.Data(), w.Length());
  std::uint8_t q = 0, v = 0;
  std::uint16_t n = 0;
  ASSERT_TRUE(r.ReadU8(&q) && r.ReadU8(&v) && r.ReadU16(&n));
  EXPECT_EQ(q, 'Q');
  EXPECT_EQ(v, 'V');
  EXPECT_EQ(n, 5);
}

TEST(ByteReaderTest, TagsTextsAndRecords) {
  const std::uint8_t data[] = {'K', 'R', 'F', 'H', 0x00, 0x02, 'a', 'b', 'c', 0, 'x', 'y', 0x34, 0x12};
  ByteReader r(data, sizeof data);
  // Expect moves only on a match, so several tags can be tried in turn at the same position.
  EXPECT_FALSE(r.Expect("KRFB"));
  EXPECT_FALSE(r.Expect("krfh")) << "letter case counts";
  EXPECT_EQ(r.Position(), 0u);
  ASSERT_TRUE(r.Expect("KRFH"));

  ByteReader record(nullptr, 0);
  // After the four tag bytes only 10 of the 14 remain, so this cut is refused and the reader stays
  // where it is.
  EXPECT_FALSE(r.TakeReader(sizeof data, &record));
  ASSERT_TRUE(r.TakeReader(2, &record));
  std::uint16_t n = 0;
  ASSERT_TRUE(record.ReadU16(&n));
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(record.AtEnd());
  EXPECT_FALSE(record.ReadU8(nullptr)) << "a record ends where it was cut, not at the packet's end";

  char text[3];
  ASSERT_TRUE(r.ReadText(text, sizeof text));
  EXPECT_STREQ(text, "ab") << "cut to the capacity";
  EXPECT_EQ(r.Position(), 10u) << "moved past the whole text and its NUL";
  // With no capacity there is no room for the NUL, so this fails, and the reader stays at 10.
  EXPECT_FALSE(r.ReadText(text, 0));

  // A text without its NUL ends with the span; the next read has nothing left.
  ByteReader tail(data + 10, 2);
  char rest[8];
  ASSERT_TRUE(tail.ReadText(rest, sizeof rest));
  EXPECT_STREQ(rest, "xy");
  EXPECT_TRUE(tail.AtEnd());
  // Reading at the end succeeds with an empty text, so a loop over texts needs AtEnd to stop, not
  // the return value.
  ASSERT_TRUE(tail.ReadText(rest, sizeof rest));
  EXPECT_STREQ(rest, "");

  std::uint16_t le = 0;
  // Steps over "xy", which tail read through a position of its own; r was still at 10.
  ASSERT_TRUE(r.Skip(2));
  ASSERT_TRUE(r.ReadU16LE(&le));
  EXPECT_EQ(le, 0x1234);
}

TEST(InPlaceReaderTest, HandsOutWritableSpansWithinTheBuffer) {
  std::uint8_t data[] = {1, 2, 3, 4, 5};
  InPlaceReader r(data, sizeof data);
  ASSERT_TRUE(r.Skip(1));
  EXPECT_EQ(r.Rest(), data + 1);
  std::uint8_t* span = nullptr;
  EXPECT_FALSE(r.TakeWritable(5, &span));
  EXPECT_EQ(span, nullptr);
  ASSERT_TRUE(r.TakeWritable(3, &span));
  // Writes through to data, because the span is part of the caller's buffer.
  span[0] = 9;
  EXPECT_EQ(data[1], 9);
  EXPECT_EQ(r.Remaining(), 1u);
}

TEST(ByteWriterTest, ReservedSpansAreFilledLater) {
  std::uint8_t buffer[6] = {};
  ByteWriter w(buffer, sizeof buffer);
  std::uint8_t* length = nullptr;
  ASSERT_TRUE(w.Reserve(2, &length));
  ASSERT_TRUE(w.WriteU16LE(0xBEEF));
  // Only 2 bytes are left. The refused call must keep length as it was, since the store below
  // still writes through it.
  EXPECT_FALSE(w.Reserve(3, &length));
  // Length counts the reserved bytes as well: 2 for the gap and 2 for the value give 4.
  StoreU16BE(length, static_cast<std::uint16_t>(w.Length()));
  const std::uint8_t expected[] = {0x00, 0x04, 0xEF, 0xBE, 0, 0};
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
}

}  // namespace
}  // namespace qv
