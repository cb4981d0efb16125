#include "testing/agent_files.h"

#include <fstream>
#include <iterator>

namespace qv::testing {

void InstallTestAgent(const TempDir& dir, const std::string& relative) {
  std::ifstream in(QV_TEST_AGENT_PATH, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  dir.Write(relative, bytes);
}

}  // namespace qv::testing
