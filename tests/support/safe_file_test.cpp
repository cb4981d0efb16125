// SafeFile replaces a file only with a complete new one; FileContents reads a file whole.
#include "support/safe_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

class SafeFileTest : public ::testing::Test {
 protected:
  std::string PathOf(const char* name) const { return dir.Path() + name; }

  testing::FakePlatform platform;
  testing::TempDir dir;
};

TEST_F(SafeFileTest, CommitReplacesTheOldFileWhole) {
  dir.Write("a.cfg", "old content that is longer than the new one\r\n");
  {
    SafeFile file(platform);
    ASSERT_TRUE(file.Create(PathOf("a.cfg").c_str(), false));
    file.Printf("line %d\r\n", 1);
    file.Write("\0x", 2);
    EXPECT_EQ(dir.Read("a.cfg"), "old content that is longer than the new one\r\n") << "untouched until Commit";
    EXPECT_TRUE(file.Commit());
  }
  EXPECT_EQ(dir.Read("a.cfg"), std::string("line 1\r\n\0x", 10));
  EXPECT_FALSE(dir.Exists("a.cfg.tmp"));
}

TEST_F(SafeFileTest, AnUnfinishedSaveLeavesTheOldFile) {
  dir.Write("a.cfg", "old");
  {
    SafeFile file(platform);
    ASSERT_TRUE(file.Create(PathOf("a.cfg").c_str(), true));
    file.Printf("half of it");
    EXPECT_TRUE(dir.Exists("a.cfg.tmp"));
  }  // abandoned
  EXPECT_EQ(dir.Read("a.cfg"), "old");
  EXPECT_FALSE(dir.Exists("a.cfg.tmp"));

  // The target cannot be replaced (a directory of that name): the temporary file goes, the
  // directory stays.
  dir.Write("d.cfg\\inside", "x");
  SafeFile file(platform);
  ASSERT_TRUE(file.Create(PathOf("d.cfg").c_str(), false));
  file.Printf("new");
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(dir.Read("d.cfg\\inside"), "x");
  EXPECT_FALSE(dir.Exists("d.cfg.tmp"));

  // No directory to hold the temporary file: nothing is created.
  EXPECT_FALSE(file.Create(PathOf("missing\\a.cfg").c_str(), false));
  EXPECT_FALSE(file.Commit());
  EXPECT_FALSE(dir.Exists("missing"));
}

// The temporary file is on the disk before it takes the target's name: a power loss between the
// two leaves the old file, never an empty one under the target's name.
TEST_F(SafeFileTest, TheNewFileIsOnTheDiskBeforeTheRename) {
  class StepPlatform : public testing::FakePlatform {
   public:
    bool FlushToDisk(std::FILE* file) override {
      steps.push_back("flush");
      return FakePlatform::FlushToDisk(file);
    }
    bool ReplaceFile(const char* from, const char* to) override {
      steps.push_back("replace");
      return FakePlatform::ReplaceFile(from, to);
    }
    std::vector<std::string> steps;
  } steps;
  dir.Write("a.cfg", "old");
  SafeFile file(steps);
  ASSERT_TRUE(file.Create(PathOf("a.cfg").c_str(), false));
  file.Printf("new");
  EXPECT_TRUE(file.Commit());
  EXPECT_EQ(steps.steps, (std::vector<std::string>{"flush", "replace"}));
  EXPECT_EQ(dir.Read("a.cfg"), "new");

  // A disk that fails to take the bytes fails the save, and the old file stays.
  for (bool ownerOnly : {false, true}) {
    platform.FailDiskFlushes();
    SafeFile failing(platform);
    ASSERT_TRUE(failing.Create(PathOf("a.cfg").c_str(), ownerOnly));
    failing.Printf("lost");
    EXPECT_FALSE(failing.Commit());
    EXPECT_EQ(dir.Read("a.cfg"), "new");
    EXPECT_FALSE(dir.Exists("a.cfg.tmp"));
  }
}

TEST_F(SafeFileTest, FileContentsReadsEveryByte) {
  FileContents file(platform);
  EXPECT_EQ(file.Read(PathOf("none").c_str()), FileContents::kNotFound);
  EXPECT_EQ(file.Data(), nullptr);

  dir.Write("empty", "");
  ASSERT_EQ(file.Read(PathOf("empty").c_str()), FileContents::kRead);
  EXPECT_EQ(file.Size(), 0u);
  EXPECT_EQ(file.Data()[0], '\0');

  const std::string bytes("a\0b\r\n\xff", 6);
  dir.Write("bin", bytes);
  ASSERT_EQ(file.Read(PathOf("bin").c_str()), FileContents::kRead);
  EXPECT_EQ(std::string(file.Data(), file.Size()), bytes);
  EXPECT_EQ(file.Data()[file.Size()], '\0');

  platform.FailAllAllocations();
  EXPECT_EQ(file.Read(PathOf("bin").c_str()), FileContents::kNoMemory);
  platform.AllowAllocations();
  EXPECT_EQ(platform.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace qv
