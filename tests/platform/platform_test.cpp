// The real platform of this build, through the interface the core uses: files with the core's
// backslash paths, clocks, names, a library built by the suite, and the fault guard.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The core writes every separator as '\'; natively the platform has to map them.
std::string Backslashed(std::string path) {
  // Separators that are already backslashes pass through untouched, so callers may mix both kinds:
  // "/a/b\\c" becomes "\\a\\b\\c".
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Opens in binary mode through the platform, so the bytes on disk equal the text. True means that
// opening, writing and closing all succeeded.
bool WriteText(Platform& platform, const std::string& path, const char* text) {
  std::FILE* file = platform.OpenFile(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fputs(text, file) >= 0;
  // fclose stands first in the condition so that the file is closed even when fputs failed. Its
  // result counts because buffered text may reach the disk, and fail, only at the close.
  return std::fclose(file) == 0 && written;
}

// Each test gets a fresh fixture and so its own directory. The tests act through the platform with
// backslash paths and verify through dir_ or std::filesystem with native ones, so a platform that
// kept '\' as part of a file name would be caught.
class PlatformFileTest : public ::testing::Test {
 protected:
  // Joins without adding a separator, which relies on dir_.Path() ending in one. With that,
  // At("qv") and dir_.File("qv") name the same entry.
  std::string At(const std::string& relative) const { return Backslashed(dir_.Path() + relative); }

  Platform& platform_ = SystemPlatform();
  qv::testing::TempDir dir_;
};

TEST_F(PlatformFileTest, DirectoriesAndFilesWithBackslashPaths) {
  ASSERT_TRUE(platform_.MakeDirectory(At("qv").c_str()));
  EXPECT_TRUE(platform_.MakeDirectory(At("qv").c_str())) << "an existing directory counts";
  EXPECT_TRUE(fs::is_directory(dir_.File("qv")));
  EXPECT_TRUE(platform_.FileExists(At("qv").c_str()));
  EXPECT_FALSE(platform_.MakeDirectory(At("missing\\qv").c_str())) << "parent does not exist";

  ASSERT_TRUE(WriteText(platform_, At("qv\\a.txt"), "fresh"));
  EXPECT_EQ(dir_.Read("qv/a.txt"), "fresh");
  EXPECT_TRUE(platform_.FileExists(At("qv\\a.txt").c_str()));
  EXPECT_FALSE(platform_.MakeDirectory(At("qv\\a.txt").c_str())) << "a file is no directory";

  // The target's 16 characters outnumber the source's 5, so a replacement that only overwrote the
  // beginning would leave a visible tail.
  dir_.Write("qv/b.txt", "stale and longer");
  ASSERT_TRUE(platform_.ReplaceFile(At("qv\\a.txt").c_str(), At("qv\\b.txt").c_str()));
  EXPECT_EQ(dir_.Read("qv/b.txt"), "fresh");
  EXPECT_FALSE(platform_.FileExists(At("qv\\a.txt").c_str()));
  // The first replacement moved a.txt away, so this one has no source and must fail. It must also
  // leave b.txt in place, since the removal below expects to find it.
  EXPECT_FALSE(platform_.ReplaceFile(At("qv\\a.txt").c_str(), At("qv\\b.txt").c_str()));

  EXPECT_TRUE(platform_.RemoveFile(At("qv\\b.txt").c_str()));
  EXPECT_FALSE(platform_.FileExists(At("qv\\b.txt").c_str()));
  EXPECT_FALSE(platform_.RemoveFile(At("qv\\b.txt").c_str()));
  EXPECT_EQ(platform_.OpenFile(At("qv\\b.txt").c_str(), "rb"), nullptr);
}

TEST_F(PlatformFileTest, OpenFileModes) {
  ASSERT_TRUE(WriteText(platform_, At("log.txt"), "one\r\n"));
  std::FILE* append = platform_.OpenFile(At("log.txt").c_str(), "ab");
  ASSERT_NE(append, nullptr);
  std::fputs("two\r\n", append);
  std::fclose(append);
  EXPECT_EQ(dir_.Read("log.txt"), "one\r\ntwo\r\n") << "binary: no newline translation";

  std::FILE* read = platform_.OpenFile(At("log.txt").c_str(), "rb");
  ASSERT_NE(read, nullptr);
  char buffer[16] = {};
  // Each of the two lines is 3 letters plus "\r\n", 10 bytes together. The buffer is larger than
  // that, so the count shows the file's full length and not the buffer's.
  EXPECT_EQ(std::fread(buffer, 1, sizeof(buffer), read), 10u);
  std::fclose(read);
}

TEST_F(PlatformFileTest, MakeWritableClearsReadOnly) {
  dir_.Write("ro.cfg", "x");
  fs::permissions(dir_.File("ro.cfg"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ASSERT_EQ(fs::status(dir_.File("ro.cfg")).permissions() & fs::perms::owner_write, fs::perms::none);

  EXPECT_TRUE(platform_.MakeWritable(At("ro.cfg").c_str()));
  EXPECT_NE(fs::status(dir_.File("ro.cfg")).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_TRUE(platform_.MakeWritable(At("ro.cfg").c_str())) << "already writable";
  EXPECT_FALSE(platform_.MakeWritable(At("none.cfg").c_str()));
}

TEST_F(PlatformFileTest, CreateOwnerOnlyFileWritesAndTruncates) {
  std::FILE* file = platform_.CreateOwnerOnlyFile(At("secret.bin").c_str());
  ASSERT_NE(file, nullptr);
  std::fputs("first content\n", file);
  std::fclose(file);
  EXPECT_EQ(dir_.Read("secret.bin"), "first content\n");

  file = platform_.CreateOwnerOnlyFile(At("secret.bin").c_str());
  ASSERT_NE(file, nullptr) << "an existing file is taken over";
  // Shorter than the 14 bytes already there: without truncation the file would read "2ndst
  // content\n".
  std::fputs("2nd", file);
  std::fclose(file);
  EXPECT_EQ(dir_.Read("secret.bin"), "2nd");

  EXPECT_EQ(platform_.CreateOwnerOnlyFile(At("no\\such\\dir.bin").c_str()), nullptr);
  EXPECT_TRUE(platform_.SetOwnerOnly(At("secret.bin").c_str()));
  EXPECT_FALSE(platform_.SetOwnerOnly(At("none.bin").c_str()));
}

TEST(PlatformTest, CurrentDirectoryMatchesAndCuts) {
  Platform& platform = SystemPlatform();
  char buffer[4096];
  ASSERT_TRUE(platform.CurrentDirectory(buffer, sizeof(buffer)));
  const std::string expected = fs::current_path().string();
  EXPECT_EQ(std::string(buffer), expected);
  // The path must be longer than the three characters that fit below, or nothing would be cut.
  ASSERT_GT(expected.size(), 3u);

  // Room for three characters and the terminator. A path that does not fit is shortened and still
  // reported as success, so callers cannot detect the cut from the result.
  char small[4];
  ASSERT_TRUE(platform.CurrentDirectory(small, sizeof(small)));
  EXPECT_EQ(std::string(small), expected.substr(0, 3));
}

TEST(PlatformTest, TickCountCountsMilliseconds) {
  Platform& platform = SystemPlatform();
  const std::uint32_t before = platform.TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Unsigned subtraction stays right across the wrap: from 0xFFFFFFF0 to 0x00000022 gives 0x32,
  // which is 50.
  const std::uint32_t elapsed = platform.TickCount() - before;  // wraps like the client's sums
  // The lower bound sits below the 50 ms slept to allow for a coarse tick. The upper one tolerates
  // a busy machine but would still reject a clock counting microseconds.
  EXPECT_GE(elapsed, 40u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(PlatformTest, CalendarAndLocalTimeAreNow) {
  Platform& platform = SystemPlatform();
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_LE(std::abs(platform.CalendarNow() - now), 5);

  const LocalTime local = platform.LocalNow();
  // Only ranges are checked, so the result does not depend on the time zone. They also pin the
  // conventions: a full year and months from 1, unlike std::tm, which counts years from 1900 and
  // months from 0.
  EXPECT_GE(local.year, 2024);
  EXPECT_LE(local.year, 2200);
  EXPECT_GE(local.month, 1);
  EXPECT_LE(local.month, 12);
  EXPECT_GE(local.day, 1);
  EXPECT_LE(local.day, 31);
  EXPECT_GE(local.hour, 0);
  EXPECT_LE(local.hour, 23);
  EXPECT_GE(local.minute, 0);
  EXPECT_LE(local.minute, 59);
  EXPECT_GE(local.second, 0);
  EXPECT_LE(local.second, 59);
}

// What Winsock's inet_addr accepts, on both builds: one to four parts, octal and hex, the last
// part filling the rest ("1.2.3" is 1.2.0.3), text after a blank ignored. Unlike inet_addr's
// return value, 255.255.255.255 counts as an address.
TEST(PlatformTest, IsDottedAddressFollowsInetAddr) {
  struct Case {
    const char* text;
    bool dotted;
  };
  const Case cases[] = {
      {"127.0.0.1", true},   {"0.0.0.0", true},         {"255.255.255.255", true},  {"0xffffffff", true},
      {"1.2.3", true},       {"127.1", true},           {"2130706433", true},       {"0x7f.0.0.1", true},
      {"010.0.0.1", true},   {"1.16777215", true},      {"1.2.3.4 trailing", true}, {"", false},
      {"qvmaster1", false},  {"qv.example.org", false}, {"256.0.0.1", false},       {"1.2.3.256", false},
      {"1.2.65536", false},  {"1.2.3.4.5", false},      {"1..2.3", false},          {"1.2.3.", false},
      {"1.2.3.4x", false},   {" 1.2.3.4", false},       {"-1.2.3.4", false},        {"08.0.0.1", false},
      {"4294967296", false},
  };
  Platform& platform = SystemPlatform();
  for (const Case& c : cases) {
    EXPECT_EQ(platform.IsDottedAddress(c.text), c.dotted) << '"' << c.text << '"';
  }
}

TEST(PlatformTest, LookupHostOfDottedAddress) {
  Platform& platform = SystemPlatform();
  char dotted[16] = {};
  ASSERT_TRUE(platform.LookupHost("127.0.0.1", dotted, sizeof(dotted)));
  EXPECT_STREQ(dotted, "127.0.0.1");
  char small[8] = {};
  EXPECT_FALSE(platform.LookupHost("127.0.0.1", small, sizeof(small)));
}

// A look-up on its own thread: polled until it ends (bounded), its answer read once it has; one
// given back while it may still run frees itself when it ends.
TEST(PlatformTest, StartLookupAnswersAwayFromTheCaller) {
  Platform& platform = SystemPlatform();
  HostLookup* lookup = platform.StartLookup("127.0.0.1");
  ASSERT_NE(lookup, nullptr);
  for (int i = 0; i < 1000 && !lookup->Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(lookup->Done());
  char dotted[16] = {};
  EXPECT_TRUE(lookup->Found(dotted, sizeof dotted));
  EXPECT_STREQ(dotted, "127.0.0.1");
  lookup->Release();

  for (int i = 0; i < 8; ++i) platform.StartLookup("127.0.0.1")->Release();
  EXPECT_EQ(platform.StartLookup(""), nullptr);
  EXPECT_EQ(platform.StartLookup(nullptr), nullptr);
}

// The library's path with '\' separators; under wine the build's Unix path is on drive Z:.
std::string TestModulePath() {
  std::string path = QV_TEST_MODULE_PATH;
#if defined(_WIN32)
  // Has to run before Backslashed, which would turn the leading '/' this test looks for into '\'.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
  return Backslashed(path);
}

TEST(PlatformTest, LoadsLibraryAndCallsItsExport) {
  Platform& platform = SystemPlatform();
  void* library = platform.LoadLibrary(TestModulePath().c_str());
  ASSERT_NE(library, nullptr) << TestModulePath();
  using Export = int (*)(int);
  // The cast must match the export's real signature, because neither the compiler nor the lookup
  // checks it. The pointer is valid only until FreeLibrary.
  auto* fn = reinterpret_cast<Export>(platform.LibrarySymbol(library, "qv_test_export"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(5), 22);
  EXPECT_EQ(platform.LibrarySymbol(library, "qv_no_such_export"), nullptr);
  platform.FreeLibrary(library);

  // Two ways to fail, both reported as null: a path in a new directory where no file exists yet,
  // and a file that exists but is not a library.
  qv::testing::TempDir dir;
  EXPECT_EQ(platform.LoadLibrary(Backslashed(dir.Path() + QV_TEST_MODULE_NAME).c_str()), nullptr);
  dir.Write("broken.dll", "not a library at all");
  EXPECT_EQ(platform.LoadLibrary(Backslashed(dir.Path() + "broken.dll").c_str()), nullptr);
}

// ---- the fault guard ----

void WriteToInvalidAddress(void*) {
  // Not null, so the sanitizers' null check stays out of it; nothing is ever mapped this low.
  volatile std::uintptr_t address = 0x10;
  *reinterpret_cast<volatile int*>(address) = 1;
}

void ReadFromInvalidAddress(void* arg) {
  // Being volatile, the address is unknown to the compiler, which therefore cannot reason about a
  // constant invalid pointer. The read faults before anything is stored through arg.
  volatile std::uintptr_t address = 0x20;
  *static_cast<int*>(arg) = *reinterpret_cast<volatile int*>(address);
}

// Done by the processor, not the compiler: no sanitizer or optimiser gets in between.
void DivideByZero(void* arg) {
#if defined(__i386__) || defined(__x86_64__)
  volatile unsigned divisor = 0;
  unsigned low = 1;
  unsigned high = 0;
  unsigned zero = divisor;
  // divl divides the 64-bit value high:low, here 1, by its operand. The dividend is small, so the
  // zero divisor alone raises the fault.
  __asm__ volatile("divl %2" : "+a"(low), "+d"(high) : "r"(zero));
  *static_cast<unsigned*>(arg) = low;
#else
  // Other processors may not trap on integer division by zero; ARM, for one, yields 0. A bad write
  // stands in so that the case still faults.
  WriteToInvalidAddress(arg);
#endif
}

void IllegalInstruction(void*) {
#if defined(__i386__) || defined(__x86_64__)
  // An opcode reserved to raise the invalid-instruction fault.
  __asm__ volatile("ud2");
#else
  __builtin_trap();
#endif
}

void CountCall(void* arg) { ++*static_cast<int*>(arg); }

// Runs a guard within a guard and reports the inner result through arg: 0 when the fault was
// caught there, 1 when the inner call returned normally.
void FaultInsideInnerGuard(void* arg) {
  auto* innerResult = static_cast<int*>(arg);
  *innerResult = SystemPlatform().RunGuarded(WriteToInvalidAddress, nullptr) ? 1 : 0;
}

TEST(FaultGuardTest, CatchesHardwareFaultsAndCarriesOn) {
  struct Case {
    const char* name;
    GuardedFunction fn;
  };
  const Case cases[] = {
      {"write to an invalid address", WriteToInvalidAddress},
      {"read from an invalid address", ReadFromInvalidAddress},
      {"integer division by zero", DivideByZero},
      {"illegal instruction", IllegalInstruction},
  };
  Platform& platform = SystemPlatform();
  int calls = 0;
  // Repeated because a guard that is not restored after a fault could catch the first one and miss
  // the next.
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      // Valid storage for the functions that write through their argument; the others ignore it.
      int sink = 0;
      EXPECT_FALSE(platform.RunGuarded(c.fn, &sink)) << c.name << ", round " << round;
      EXPECT_TRUE(platform.RunGuarded(CountCall, &calls)) << "after " << c.name;
    }
  }
  // 3 rounds of 4 cases, with one normal call after each fault.
  EXPECT_EQ(calls, 12);
}

TEST(FaultGuardTest, InnerGuardCatchesAndOuterReturnsNormally) {
  Platform& platform = SystemPlatform();
  // Starts at -1 so that an inner guard that never finished is told apart from its results 0 and
  // 1.
  int innerResult = -1;
  EXPECT_TRUE(platform.RunGuarded(FaultInsideInnerGuard, &innerResult));
  EXPECT_EQ(innerResult, 0);
  EXPECT_FALSE(platform.RunGuarded(WriteToInvalidAddress, nullptr)) << "outer guard still works";
}

TEST(FaultGuardTest, GuardsOnSeveralThreadsAtOnce) {
  Platform& platform = SystemPlatform();
  std::atomic<int> caught{0};
  std::atomic<int> normal{0};
  // Runs on two new threads and on the test's own. Faults overlap, so each must return to the
  // guard of its own thread. The totals are atomic because all three share them, while calls is
  // local to each pass and can stay a plain int.
  auto work = [&] {
    for (int i = 0; i < 200; ++i) {
      if (!platform.RunGuarded(WriteToInvalidAddress, nullptr)) ++caught;
      int calls = 0;
      if (platform.RunGuarded(CountCall, &calls) && calls == 1) ++normal;
    }
  };
  std::thread a(work);
  std::thread b(work);
  work();
  a.join();
  b.join();
  // 3 threads times 200 passes, read after both joins so that no thread is still counting.
  EXPECT_EQ(caught.load(), 600);
  EXPECT_EQ(normal.load(), 600);
}

}  // namespace
}  // namespace qv
