#include "support/arg_vector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

// Builds each string from pointer and length, because in read-only mode the source simply
// continues after an argument and a C string read would run on into the next one.
std::vector<std::string> ArgsOf(const ArgVector& v) {
  std::vector<std::string> args;
  for (int i = 0; i < v.Count(); ++i) args.emplace_back(v.Arg(i), static_cast<std::size_t>(v.Length(i)));
  return args;
}

// One text with the arguments that both modes must find in it.
struct TokenizeCase {
  const char* text;
  std::vector<std::string> args;
};

TEST(ArgVectorTest, TokenizeRules) {
  const TokenizeCase cases[] = {
      {"  word  \"two words\" last", {"word", "two words", "last"}},
      {"\"\"", {""}},
      {" \t\r\n \n", {}},
      {"", {}},
      {"\"abc", {"abc"}},                          // no closing quote: runs to the end
      {"ab\"cd ef", {"ab\"cd", "ef"}},             // a quote inside a word is ordinary
      {"\"a phrase\"word", {"a phrase", "word"}},  // next argument begins at once
      {"a\tb\r\nc\n", {"a", "b", "c"}},
      {"x \"", {"x", ""}},  // a lone quote at the end opens an empty argument
      {"\"\" \"\"", {"", ""}},
      {"say \"hi\"", {"say", "hi"}},
  };
  for (const auto& c : cases) {
    ArgVector readOnly(c.text);
    EXPECT_EQ(ArgsOf(readOnly), c.args) << c.text;

    // The in-place mode writes into its text, so it gets a fresh writable copy; a string literal
    // must not be modified.
    std::string source = c.text;
    ArgVector inPlace(source.data(), true);
    // A wrong count stops the test here, since the loop below would otherwise index past the end
    // of c.args.
    ASSERT_EQ(inPlace.Count(), static_cast<int>(c.args.size())) << c.text;
    for (int i = 0; i < inPlace.Count(); ++i) EXPECT_STREQ(inPlace.Arg(i), c.args[i].c_str()) << c.text;
  }
}

TEST(ArgVectorTest, EmptySlotsAndNullText) {
  ArgVector none(static_cast<char*>(nullptr), true);
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(none.Arg(0), nullptr);
  none.Restore();  // no argument: nothing happens

  ArgVector v("one two");
  // With two arguments held, these are a negative index, the first unused slot, the last slot, the
  // first index past the table and one far beyond it.
  for (int i : {-1, 2, 99, 100, 1000}) {
    EXPECT_EQ(v.Arg(i), nullptr) << i;
    EXPECT_EQ(v.Length(i), 0) << i;
  }
}

// 150 words go in and the first 100 stay, w0 to w99; the surplus is dropped without an error.
TEST(ArgVectorTest, KeepsTheFirstHundredArguments) {
  std::string text;
  for (int i = 0; i < 150; ++i) {
    text += 'w';
    text += std::to_string(i);
    text += ' ';
  }
  const std::string original = text;
  {
    ArgVector v(text.data(), true);
    ASSERT_EQ(v.Count(), ArgVector::kMaxArgs);
    EXPECT_STREQ(v.Arg(0), "w0");
    EXPECT_STREQ(v.Arg(99), "w99");
    EXPECT_EQ(v.Arg(100), nullptr);
    // Nothing after the hundredth argument's terminator was written.
    const char* afterLast = v.Arg(99) + 4;
    // "w99" takes three characters and its terminator a fourth, so afterLast points at "w100". A
    // stray NUL written further on would end this string early and make it differ from the
    // original's tail.
    EXPECT_EQ(std::string(afterLast), original.substr(static_cast<std::size_t>(afterLast - text.data())));
  }
  // Leaving the scope has put back all hundred overwritten separators.
  EXPECT_EQ(text, original);
}

TEST(ArgVectorTest, RestoreGivesTheSourceBack) {
  std::string text = "  cmd \t\"quoted arg\"tail\r\n last \"open";
  const std::string original = text;
  {
    ArgVector v(text.data(), true);
    ASSERT_EQ(v.Count(), 5);
    EXPECT_NE(text, original);  // terminators are in place
    v.Restore();
    EXPECT_EQ(text, original);
    v.Restore();  // twice is harmless
    EXPECT_EQ(text, original);
    text[2] = 'C';  // the caller may use the whole text again; destruction restores it once more
  }
  EXPECT_EQ(text, "  Cmd" + original.substr(5));

  { ArgVector v(text.data(), true); }  // destruction alone restores
  EXPECT_EQ(text, "  Cmd" + original.substr(5));
}

// The fixed seed repeats the same 3000 texts in every run. They are up to 399 characters long,
// enough to hold more words than the table has slots.
TEST(ArgVectorTest, TokenizeThenRestoreOverRandomTexts) {
  std::mt19937 rng(12345);
  // The space is listed twice to make separators more frequent; '\x80' is negative where char is
  // signed.
  const char alphabet[] = {'a', 'B', ' ', ' ', '\t', '\r', '\n', '"', '%', '\x80'};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int length = static_cast<int>(rng() % 400);
    for (int i = 0; i < length; ++i) text += alphabet[rng() % sizeof(alphabet)];
    const std::string original = text;

    ArgVector readOnly(original.c_str());
    {
      ArgVector v(text.data(), true);
      ASSERT_EQ(v.Count(), readOnly.Count()) << original;
      for (int i = 0; i < v.Count(); ++i) {
        // The modes work on different buffers, so offsets are compared rather than pointers.
        ASSERT_EQ(v.Arg(i) - text.data(), readOnly.Arg(i) - original.c_str()) << original;
        ASSERT_EQ(v.Length(i), readOnly.Length(i));
        ASSERT_EQ(std::strlen(v.Arg(i)), static_cast<std::size_t>(v.Length(i)));
        // Arguments run forward through the text and never overlap.
        if (i > 0) {
          // Strictly greater, because the character at the previous argument's end holds its
          // terminator: the next argument can begin one further on at the earliest.
          ASSERT_GT(v.Arg(i), v.Arg(i - 1) + v.Length(i - 1));
        }
      }
      for (int i = v.Count(); i < ArgVector::kMaxArgs; ++i) {
        ASSERT_EQ(v.Arg(i), nullptr);
      }
    }
    ASSERT_EQ(text, original);
  }
}

TEST(ArgVectorTest, CopyArgLimitsAndBounds) {
  ArgVector v("abcdef \"\" xy");
  struct Case {
    int index;
    int limit;
    std::size_t size;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, 32, "abcdef"}, {0, 3, 32, "abc"}, {0, 6, 32, "abcdef"}, {0, 10, 32, "abcdef"}, {0, -2, 32, "abcdef"},
      {0, 0, 4, "abc"},     {0, 5, 3, "ab"},   {0, 0, 1, ""},        {1, 0, 32, ""},        {2, 0, 32, "xy"},
      {3, 0, 32, ""},       {-1, 0, 32, ""},   {100, 0, 32, ""},     {5000, 4, 32, ""},
  };
  for (const auto& c : cases) {
    char buffer[40];
    std::memset(buffer, '#', sizeof buffer);
    std::size_t stored = v.CopyArg(buffer, c.size, c.index, c.limit);
    EXPECT_STREQ(buffer, c.expected) << c.index << " " << c.limit << " " << c.size;
    EXPECT_EQ(stored, std::strlen(c.expected));
    EXPECT_EQ(buffer[c.size], '#');  // nothing beyond the given size
  }
  char untouched = '#';
  EXPECT_EQ(v.CopyArg(&untouched, 0, 0), 0u);
  EXPECT_EQ(untouched, '#');
}

TEST(ArgVectorTest, ArgIsRules) {
  struct Case {
    const char* word;
    int index;
    bool caseSensitive;
    int n;
    int expected;
  };
  // Arguments: "Quit", "ab\"c", "", "longword"; the source continues after each of them.
  const Case cases[] = {
      {"quit", 0, false, 0, 1},    {"QUIT", 0, false, 0, 1},      {"QUIT", 0, true, 0, 0},
      {"Quit", 0, true, 0, 1},     {"qui", 0, false, 0, 0},       {"quits", 0, false, 0, 0},
      {"quit ab", 0, false, 0, 0}, {"quit ab", 0, false, 20, 0},  {"ab\"c", 1, true, 0, 1},
      {"long", 3, false, 4, 1},    {"LONGER", 3, false, 4, 1},    {"LONGER", 3, true, 4, 0},
      {"lonx", 3, false, 4, 0},    {"longword", 3, false, 20, 1}, {"longwordy", 3, false, 20, 0},
      {"long", 3, false, 20, 0},   {"", 2, false, 0, 1},          {"x", 2, false, 0, 0},
      {"", 60, false, 0, 1},       {"", -1, true, 0, 1},          {"", 100, false, 5, 1},
      {"q", 100, false, 1, 0},     {"x", 150, false, 0, 0},       {nullptr, 0, false, 0, 0},
      {nullptr, 60, false, 0, 0},
  };
  const char* text = "Quit ab\"c \"\" longword extra";
  std::string writable = text;
  ArgVector readOnly(text);
  ArgVector inPlace(writable.data(), true);
  for (const ArgVector* v : {&readOnly, &inPlace}) {
    for (const auto& c : cases) {
      EXPECT_EQ(v->ArgIs(c.word, c.index, c.caseSensitive, c.n), c.expected)
          << (c.word ? c.word : "(null)") << " " << c.index << " " << c.caseSensitive << " " << c.n;
    }
  }
}

}  // namespace
}  // namespace qv
