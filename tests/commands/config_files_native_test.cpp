// qvcllog.cfg holds the remote-log password: readable and writable by its owner only, also when
// it replaces a file that others could read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/file_mode.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ModeOf;

TEST(ConfigFilesNative, RemoteLogFileIsOwnerOnly) {
  testing::ClientHarness h;
  h.dir.Write("qv\\qvcllog.cfg", "old");
  ASSERT_EQ(chmod(h.dir.File("qv\\qvcllog.cfg").c_str(), 0644), 0);
  h.Start();
  h.Line("qv_LogPw s3cret");
  h.Frame(16);
  h.Line("qv_WriteCfg");
  h.Frame(16);
  ASSERT_NE(h.dir.Read("qv\\qvcllog.cfg").find("s3cret"), std::string::npos);
  EXPECT_EQ(ModeOf(h.dir.File("qv\\qvcllog.cfg")), 0600u);
}

}  // namespace
}  // namespace qv
