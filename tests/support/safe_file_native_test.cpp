// A safe save keeps the permission bits of the file it replaces; owner-only files stay owner-only.
#include "support/safe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/fake_platform.h"
#include "testing/file_mode.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

// Each row gives the old file's mode, the owner-only request and the mode expected after Commit.
// Without the request the old bits carry over, even 0400; with it, 0644 narrows to 0600.
TEST(SafeFileNative, TheReplacedFileKeepsItsPermissionBits) {
  struct Case {
    mode_t before;
    bool ownerOnly;
    mode_t after;
  } cases[] = {{0640, false, 0640}, {0604, false, 0604}, {0755, false, 0755}, {0644, true, 0600}, {0400, false, 0400}};
  testing::FakePlatform platform;
  testing::TempDir dir;
  const std::string path = dir.Path() + "a.cfg";
  for (const Case& c : cases) {
    dir.Write("a.cfg", "old");
    ASSERT_EQ(chmod(path.c_str(), c.before), 0);
    SafeFile file(platform);
    ASSERT_TRUE(file.Create(path.c_str(), c.ownerOnly));
    // Checked before Commit, because the new content sits in the .tmp file meanwhile and must not
    // be readable by more users than the final file.
    EXPECT_EQ(testing::ModeOf(path + ".tmp"), c.ownerOnly ? 0600 : c.before) << "from the start, before any byte";
    file.Printf("new");
    EXPECT_TRUE(file.Commit()) << std::oct << c.before;
    EXPECT_EQ(dir.Read("a.cfg"), "new");
    EXPECT_EQ(testing::ModeOf(path), c.after) << std::oct << c.before;
  }
  // A new file takes the process's defaults.
  SafeFile file(platform);
  // The mask can only be read by setting it, so it is put back at once.
  const mode_t mask = umask(022);
  umask(mask);
  ASSERT_TRUE(file.Create((dir.Path() + "new.cfg").c_str(), false));
  EXPECT_TRUE(file.Commit());
  // With a mask of 022, for example, this is 0644.
  EXPECT_EQ(testing::ModeOf(dir.Path() + "new.cfg"), 0666 & ~mask);
}

}  // namespace
}  // namespace qv
