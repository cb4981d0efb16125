// Puts the stand-in agent module built by the suite where a client looks for qvag.dll.
#pragma once

#include <string>

#include "testing/temp_dir.h"

namespace qv::testing {

// Copies the test agent to <dir>/<relative> (for a ClientHarness: "qv\\qvag.dll").
void InstallTestAgent(const TempDir& dir, const std::string& relative = "qv\\qvag.dll");

}  // namespace qv::testing
