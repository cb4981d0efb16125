// The registered-names file holds the passwords: readable and writable by its owner only, also
// when it replaces a file that others could read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/file_mode.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ModeOf;

TEST(RegNamesNative, FileIsOwnerOnly) {
  testing::ClientHarness h;
  h.Start();
  h.Line("qv_RegNameFull alice pw1");
  h.Frame(16);
  EXPECT_EQ(ModeOf(h.dir.File("qv\\regname.dat")), 0600u);

  ASSERT_EQ(chmod(h.dir.File("qv\\regname.dat").c_str(), 0644), 0);
  h.Line("qv_RegNamePartial bob pw2");
  h.Frame(16);
  EXPECT_EQ(ModeOf(h.dir.File("qv\\regname.dat")), 0600u);
  EXPECT_NE(h.dir.Read("qv\\regname.dat").find("bob"), std::string::npos);
}

}  // namespace
}  // namespace qv
