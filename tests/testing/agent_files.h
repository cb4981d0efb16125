// The suite's stand-in modules where a client looks for them: the test agent (qvag.dll, or any
// version of it as a module file or in a container) and the test client module (qvclnew.dll).
#pragma once

#include <cstdint>
#include <string>

#include "testing/temp_dir.h"

namespace qv::testing {

// The bytes of the test agent / test client library; with version > 0, a copy that reports that
// version (its size stays, its digests differ from every other version's).
std::string TestAgentBytes(std::int32_t version = 0);
std::string TestClientBytes(std::int32_t version = 0);

// Copies the test agent to <dir>/<relative> (for a ClientHarness: "qv\\qvag.dll").
void InstallTestAgent(const TempDir& dir, const std::string& relative = "qv\\qvag.dll", std::int32_t version = 0);

// How often the file at <dir>/<relative> has been loaded as a library (its load record).
int LoadCount(const TempDir& dir, const std::string& relative);

}  // namespace qv::testing
