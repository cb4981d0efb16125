/*
 * Checks text kept in buffers of fixed size, both in FixedText and in the free functions on plain
 * char arrays. Whatever does not fit is cut, a NUL ends the text within the size, and the lengths
 * returned are those of the stored text. Guard bytes filled with '#' show writes beyond the given
 * size.
 */
#include "support/fixed_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(FixedTextTest, CutsOnAssignmentAndAppend) {
  // The 8 counts the NUL, which leaves 7 characters of text.
  FixedText<8> t("abcdefghij");
  EXPECT_STREQ(t.c_str(), "abcdefg");
  EXPECT_EQ(t.Length(), 7u);

  t.Set("ab");
  t.Append("cdefghij");
  EXPECT_STREQ(t.c_str(), "abcdefg");
  t.AppendChar('x');
  EXPECT_STREQ(t.c_str(), "abcdefg");

  // The second argument limits how many characters are taken from the source.
  t.Set("abcdefghij", 3);
  EXPECT_STREQ(t.c_str(), "abc");
  t.Set("ab", 5);  // stops at the NUL
  EXPECT_STREQ(t.c_str(), "ab");
  t.AppendChar('c');
  t.AppendChar('\0');  // ignored
  EXPECT_STREQ(t.c_str(), "abc");
  EXPECT_EQ(t.Length(), 3u);

  // Null is treated as empty text: Set clears, Append changes nothing.
  t.Set(nullptr);
  EXPECT_TRUE(t.Empty());
  t.Append(nullptr);
  EXPECT_EQ(t.Length(), 0u);
}

TEST(FixedTextTest, FormatAndAppendFormatCut) {
  FixedText<10> t;
  t.Format("%s-%d", "name", 12345);
  // The full result "name-12345" has 10 characters; 9 fit beside the NUL.
  EXPECT_STREQ(t.c_str(), "name-1234");
  EXPECT_EQ(t.Length(), 9u);

  t.Format("%d", 7);
  t.AppendFormat("/%s", "abcdefghij");
  EXPECT_STREQ(t.c_str(), "7/abcdefg");
  EXPECT_EQ(t.Length(), 9u);
  t.AppendFormat("%s", "more");  // full: nothing changes
  EXPECT_STREQ(t.c_str(), "7/abcdefg");

  // Outside text is an argument, never the format: a '%' in it stays a '%'.
  t.Format("%s", "100%d");
  EXPECT_STREQ(t.c_str(), "100%d");
}

TEST(FixedTextTest, SyncAfterEditingInPlace) {
  FixedText<16> t("hello world");
  t.data()[5] = '\0';
  // An edit through data() bypasses the object, so Sync must measure the text anew before the
  // Append. The '!' then lands at index 5, where the NUL was put.
  t.Sync();
  EXPECT_EQ(t.Length(), 5u);
  t.Append("!");
  EXPECT_STREQ(t.c_str(), "hello!");
}

TEST(FixedTextTest, FormatTextReportsWhatWasStored) {
  char buffer[12];
  std::memset(buffer, '#', sizeof buffer);
  // Returns the 5 characters stored, not the 8 that snprintf would report as needed.
  EXPECT_EQ(FormatText(buffer, 6, "%s", "abcdefgh"), 5u);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(buffer[6], '#');

  EXPECT_EQ(FormatText(buffer, 1, "%d", 42), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(FormatText(buffer, sizeof buffer, "%d:%02d", 3, 4), 4u);
  EXPECT_STREQ(buffer, "3:04");
  EXPECT_EQ(FormatText(buffer, 0, "%d", 1), 0u);
  EXPECT_EQ(FormatText(nullptr, 8, "%d", 1), 0u);
}

TEST(FixedTextTest, CopyAndAppendStayInsideTheBuffer) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(CopyText(buffer, 5, "abcdefgh"), 4u);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(buffer[5], '#');
  // The result is the length of the whole text, not the number of characters added; here the
  // buffer was already full.
  EXPECT_EQ(AppendText(buffer, 5, "xyz"), 4u);
  EXPECT_STREQ(buffer, "abcd");

  EXPECT_EQ(CopyText(buffer, 5, "ab"), 2u);
  EXPECT_EQ(AppendText(buffer, 5, "xyz"), 4u);
  EXPECT_STREQ(buffer, "abxy");
  EXPECT_EQ(AppendText(buffer, 5, nullptr), 4u);
  EXPECT_EQ(CopyText(buffer, 5, nullptr), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(buffer[5], '#');

  // An unterminated buffer is cut to its size rather than read beyond.
  char raw[4] = {'a', 'b', 'c', 'd'};
  // The last character gives way to the NUL, so "abcd" becomes "abc" and nothing is appended.
  EXPECT_EQ(AppendText(raw, sizeof raw, "e"), 3u);
  EXPECT_STREQ(raw, "abc");

  // Copying a tail of the buffer onto its start.
  char moving[8] = "abcdef";
  // Source and destination overlap here, so the copy must not spoil characters it has yet to read.
  EXPECT_EQ(CopyText(moving, sizeof moving, moving + 2), 4u);
  EXPECT_STREQ(moving, "cdef");
}

}  // namespace
}  // namespace qv
