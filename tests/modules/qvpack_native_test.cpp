// qvpack's publisher side, as the program: --keygen makes a key file readable by its owner only
// from its creation (even under a permissive umask) and never overwrites one; --sign writes a
// container whose signature a client built with the printed public key accepts, and the
// master-list record it prints is the one an unsigned container gets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "modules/module_container.h"
#include "sim/module_pack.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

#ifdef QV_QVPACK_PROGRAM_PATH

namespace qv {
namespace {

// Runs qvpack under umask 000 with its standard output in out; returns its exit status.
int Qvpack(const testing::TempDir& dir, const std::string& arguments, std::string* out = nullptr) {
  const std::string output = dir.File("stdout.txt");
  const std::string command = "cd '" + dir.Path() + "' && umask 000 && '" + QV_QVPACK_PROGRAM_PATH + "' " + arguments +
                              " >'" + output + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  if (out != nullptr) *out = dir.Read("stdout.txt");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Qvpack, KeygenSignAndTheClientsCheck) {
  testing::TempDir dir;
  std::string publicText;
  ASSERT_EQ(Qvpack(dir, "--keygen publisher.key", &publicText), 0);
  struct stat info {};
  ASSERT_EQ(stat(dir.File("publisher.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "owner-only, whatever the umask";
  ASSERT_EQ(publicText.size(), 5u + 128 + 1);
  EXPECT_EQ(publicText.rfind("p256:", 0), 0u);
  EXPECT_EQ(dir.Read("publisher.key.pub"), publicText);
  const std::string key = dir.Read("publisher.key");
  EXPECT_NE(Qvpack(dir, "--keygen publisher.key"), 0) << "an existing key file is never replaced";
  EXPECT_EQ(dir.Read("publisher.key"), key);

  const std::string module(5000, 'q');
  dir.Write("module.dll", module);
  std::string signedRecord;
  std::string plainRecord;
  ASSERT_EQ(Qvpack(dir, "--kind agent --version 9 module.dll --out signed.htm --sign publisher.key", &signedRecord), 0);
  ASSERT_EQ(Qvpack(dir, "--kind agent --version 9 module.dll --out plain.htm", &plainRecord), 0);
  EXPECT_EQ(signedRecord, plainRecord);
  EXPECT_NE(dir.Read("signed.htm").find("\r\n<!-- qvsig p256 "), std::string::npos);
  dir.Write("bad.key", key.substr(0, key.size() - 3) + "00\n");
  EXPECT_NE(Qvpack(dir, "--kind agent --version 9 module.dll --out bad.htm --sign bad.key"), 0)
      << "a key file whose halves do not belong together signs nothing";

  testing::FakePlatform platform;
  SignatureRequirement requirement;
  publicText.pop_back();
  requirement.key = ParsePublisherKey(publicText.c_str());
  requirement.kind = 'A';
  requirement.version = 9;
  const std::string sig = dir.File("out.sig");
  requirement.signaturePath = sig.c_str();
  EXPECT_EQ(UnpackModule(platform, dir.File("signed.htm").c_str(), dir.File("out.dll").c_str(), nullptr, &requirement),
            nullptr);
  EXPECT_TRUE(dir.Read("out.dll") == module);
  EXPECT_NE(UnpackModule(platform, dir.File("plain.htm").c_str(), dir.File("out2.dll").c_str(), nullptr, &requirement),
            nullptr);
  requirement.version = 10;
  EXPECT_NE(UnpackModule(platform, dir.File("signed.htm").c_str(), dir.File("out3.dll").c_str(), nullptr, &requirement),
            nullptr);
}

}  // namespace
}  // namespace qv

#endif
