#include "support/line_file.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"

namespace qv {
namespace {

class LineFileTest : public ::testing::Test {
 protected:
  // The client's form of a path in the temporary directory: '\' separators throughout.
  std::string ClientPath(const char* name) const {
    std::string p = dir_.Path() + name;
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }

  Platform& platform_ = SystemPlatform();
  testing::TempDir dir_;
};

TEST_F(LineFileTest, InitFormatsTheNameAndTurnsSlashes) {
  LineFile f(platform_);
  f.Init("rb", "%s/cfg/%d.cfg", "home/dir", 5);
  EXPECT_STREQ(f.Path(), "home\\dir\\cfg\\5.cfg");
  EXPECT_STREQ(f.Mode(), "rb");

  f.InitLiteral("wb", "logs/100%d.txt");  // a complete path: '%' stays
  EXPECT_STREQ(f.Path(), "logs\\100%d.txt");

  f.Init("abcdefghijklmnopqrstuvwxyz0123456789", "x");
  EXPECT_STREQ(f.Mode(), "abcdefghijklmnopqrstuvwxyz01234");  // 31 characters

  f.Init(nullptr, nullptr);
  EXPECT_STREQ(f.Path(), "");
  EXPECT_STREQ(f.Mode(), "");

  f.Init("wb", "%s", ClientPath("untouched.txt").c_str());
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(dir_.Exists("untouched.txt"));  // Init never touches the file
}

// Long patterns are passed at run time; the format checker cannot see them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
TEST_F(LineFileTest, NameLengthRules) {
  LineFile f(platform_);

  // 300 characters: kept unformatted, cut to 255.
  std::string longPattern = "a/%d" + std::string(296, 'b');
  f.Init("wb", longPattern.c_str(), 42);
  EXPECT_EQ(std::string(f.Path()), "a\\%d" + std::string(251, 'b'));

  // 256 characters is already too long to format.
  std::string edge = "%d" + std::string(254, 'c');
  f.Init("wb", edge.c_str(), 7);
  EXPECT_EQ(std::string(f.Path()), "%d" + std::string(253, 'c'));

  // 255 characters is formatted; the result is cut to 255.
  std::string formatted = "%d" + std::string(253, 'c');
  f.Init("wb", formatted.c_str(), 123456);
  EXPECT_EQ(std::string(f.Path()), "123456" + std::string(249, 'c'));
}
#pragma GCC diagnostic pop

TEST_F(LineFileTest, UnopenedAndUnopenableFiles) {
  LineFile never(platform_);
  EXPECT_EQ(never.Close(), 1);

  LineFile missing(platform_);
  missing.InitLiteral("rb", ClientPath("absent.txt").c_str());
  EXPECT_EQ(missing.Open(), 0);
  EXPECT_EQ(missing.Size(false), -1);
  EXPECT_EQ(missing.Size(true), -1);
  char line[16];
  EXPECT_EQ(missing.ReadLine(line, sizeof line), nullptr);
  EXPECT_EQ(missing.Close(), 1);

  LineFile noDirectory(platform_);
  noDirectory.InitLiteral("wb", ClientPath("no/such/dir/out.txt").c_str());
  EXPECT_EQ(noDirectory.Printf("%s", "text"), 0);
  EXPECT_FALSE(noDirectory.IsOpen());
}

TEST_F(LineFileTest, PrintfOpensLazilyAndWrites) {
  {
    LineFile out(platform_);
    out.InitLiteral("wb", ClientPath("out.txt").c_str());
    EXPECT_FALSE(dir_.Exists("out.txt"));
    EXPECT_EQ(out.Printf("%s=%d\n", "rate", 25000), 11);
    EXPECT_TRUE(out.IsOpen());
    EXPECT_EQ(out.Printf("%s", ""), 0);
    EXPECT_EQ(out.Printf("100%%\n"), 5);
  }                                                       // destruction closes and flushes
  EXPECT_EQ(dir_.Read("out.txt"), "rate=25000\n100%\n");  // one stream for all three
}

TEST_F(LineFileTest, SizeRewindsOrCloses) {
  dir_.Write("in.txt", "first\nsecond\n");
  LineFile in(platform_);
  in.Init("rb", "%sin.txt", ClientPath("").c_str());

  char line[32];
  ASSERT_NE(in.ReadLine(line, sizeof line), nullptr);
  EXPECT_STREQ(line, "first\n");
  EXPECT_EQ(in.LineNumber(), 1u);

  EXPECT_EQ(in.Size(false), 13);
  EXPECT_TRUE(in.IsOpen());
  EXPECT_EQ(in.LineNumber(), 0u);
  ASSERT_NE(in.ReadLine(line, sizeof line), nullptr);
  EXPECT_STREQ(line, "first\n");  // reading starts at the first byte again
  ASSERT_NE(in.ReadLine(line, sizeof line), nullptr);
  EXPECT_STREQ(line, "second\n");
  EXPECT_EQ(in.ReadLine(line, sizeof line), nullptr);

  EXPECT_EQ(in.Size(true), 13);
  EXPECT_FALSE(in.IsOpen());
  EXPECT_EQ(in.Close(), 1);

  // Raw reads open the file again when needed.
  char bytes[5] = {};
  EXPECT_EQ(in.Read(bytes, 4), 4u);
  EXPECT_STREQ(bytes, "firs");
}

TEST_F(LineFileTest, RawWritesAndReinit) {
  LineFile f(platform_);
  f.InitLiteral("wb", ClientPath("raw.bin").c_str());
  const char data[] = {'a', '\0', 'b'};
  EXPECT_EQ(f.Write(data, sizeof data), 3u);
  EXPECT_TRUE(f.IsOpen());
  f.InitLiteral("rb", ClientPath("raw.bin").c_str());  // closes the writer first
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.Size(true), 3);
  EXPECT_EQ(dir_.Read("raw.bin"), std::string(data, sizeof data));
}

}  // namespace
}  // namespace qv
