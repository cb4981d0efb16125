#include "support/line_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace qv {
namespace {

// Files only, through stdio; '\' becomes the host's separator as the real file layers do.
class StdioPlatform final : public Platform {
 public:
  std::FILE* OpenFile(const char* path, const char* mode) override {
    ++opens;
    return std::fopen(HostPath(path).c_str(), mode);
  }
  std::FILE* CreateOwnerOnlyFile(const char* path) override { return OpenFile(path, "wb"); }
  bool RemoveFile(const char* path) override { return std::remove(HostPath(path).c_str()) == 0; }
  bool MakeDirectory(const char*) override { return false; }
  bool FileExists(const char* path) override { return std::filesystem::exists(HostPath(path)); }
  bool MakeWritable(const char*) override { return true; }
  bool SetOwnerOnly(const char*) override { return true; }
  bool ReplaceFile(const char*, const char*) override { return false; }
  bool CurrentDirectory(char* buffer, std::size_t size) override { return CopyText(buffer, size, "") == 0; }
  std::uint32_t TickCount() override { return 0; }
  LocalTime LocalNow() override { return {}; }
  std::int64_t CalendarNow() override { return 0; }
  void* LoadLibrary(const char*) override { return nullptr; }
  void* LibrarySymbol(void*, const char*) override { return nullptr; }
  void FreeLibrary(void*) override {}
  bool IsDottedAddress(const char*) override { return false; }
  bool LookupHost(const char*, char*, std::size_t) override { return false; }
  bool RunGuarded(GuardedFunction fn, void* arg) override {
    fn(arg);
    return true;
  }

  static std::string HostPath(const char* path) {
    std::string p = path;
#if !defined(_WIN32)
    for (char& c : p)
      if (c == '\\') c = '/';
#endif
    return p;
  }

  int opens = 0;
};

class LineFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() / (std::string("qv_line_file_") + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string PathOf(const char* name) const { return (dir_ / name).string(); }
  std::string ReadAll(const char* name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  StdioPlatform platform_;
  std::filesystem::path dir_;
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
  EXPECT_EQ(platform_.opens, 0);  // Init never touches the file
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
  missing.InitLiteral("rb", PathOf("absent.txt").c_str());
  EXPECT_EQ(missing.Open(), 0);
  EXPECT_EQ(missing.Size(false), -1);
  EXPECT_EQ(missing.Size(true), -1);
  char line[16];
  EXPECT_EQ(missing.ReadLine(line, sizeof line), nullptr);
  EXPECT_EQ(missing.Close(), 1);

  LineFile noDirectory(platform_);
  noDirectory.InitLiteral("wb", PathOf("no/such/dir/out.txt").c_str());
  EXPECT_EQ(noDirectory.Printf("%s", "text"), 0);
  EXPECT_FALSE(noDirectory.IsOpen());
}

TEST_F(LineFileTest, PrintfOpensLazilyAndWrites) {
  {
    LineFile out(platform_);
    out.InitLiteral("wb", PathOf("out.txt").c_str());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.txt"));
    EXPECT_EQ(out.Printf("%s=%d\n", "rate", 25000), 11);
    EXPECT_TRUE(out.IsOpen());
    EXPECT_EQ(out.Printf("%s", ""), 0);
    EXPECT_EQ(out.Printf("100%%\n"), 5);
    EXPECT_EQ(platform_.opens, 1);
  }  // destruction closes and flushes
  EXPECT_EQ(ReadAll("out.txt"), "rate=25000\n100%\n");
}

TEST_F(LineFileTest, SizeRewindsOrCloses) {
  {
    std::ofstream(dir_ / "in.txt", std::ios::binary) << "first\nsecond\n";
  }
  LineFile in(platform_);
  // The platform maps the client's separators, so a backslash path works on every build.
  in.Init("rb", "%s\\in.txt", dir_.string().c_str());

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
  f.InitLiteral("wb", PathOf("raw.bin").c_str());
  const char data[] = {'a', '\0', 'b'};
  EXPECT_EQ(f.Write(data, sizeof data), 3u);
  EXPECT_TRUE(f.IsOpen());
  f.InitLiteral("rb", PathOf("raw.bin").c_str());  // closes the writer first
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.Size(true), 3);
  EXPECT_EQ(ReadAll("raw.bin"), std::string(data, sizeof data));
}

}  // namespace
}  // namespace qv
