/*
 * Loads the test libraries from disk as byte strings, writes a version number into the copy on
 * request, puts the agent in a test's directory and counts recorded loads. A library file that
 * cannot be opened gives an empty string, not an error.
 */
#include "testing/agent_files.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "testing/test_module_mark.h"

namespace qv::testing {

namespace {

std::string ReadWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The library with version written into its mark.
std::string WithVersion(std::string bytes, std::int32_t version) {
  if (version <= 0) return bytes;
  const std::string prefix = mark::kVersionPrefix;
  // Only a mark whose digits are all still zero matches, and without one the result is empty.
  const std::size_t at = bytes.find(prefix + std::string(mark::kVersionDigits, '0'));
  if (at == std::string::npos) return std::string();
  char digits[mark::kVersionDigits + 1];
  // Ten places hold any positive 32-bit version, so 42 becomes 0000000042.
  std::snprintf(digits, sizeof digits, "%010d", static_cast<int>(version));
  bytes.replace(at + prefix.size(), mark::kVersionDigits, digits);
  return bytes;
}

}  // namespace

std::string TestAgentBytes(std::int32_t version) { return WithVersion(ReadWhole(QV_TEST_AGENT_PATH), version); }
std::string TestClientBytes(std::int32_t version) { return WithVersion(ReadWhole(QV_TEST_CLIENT_PATH), version); }

void InstallTestAgent(const TempDir& dir, const std::string& relative, std::int32_t version) {
  dir.Write(relative, TestAgentBytes(version));
}

int LoadCount(const TempDir& dir, const std::string& relative) {
  const std::string record = dir.Read(relative + ".loaded");
  int n = 0;
  // Each load is one newline; an unfinished last line does not count.
  for (char c : record) n += c == '\n' ? 1 : 0;
  return n;
}

}  // namespace qv::testing
