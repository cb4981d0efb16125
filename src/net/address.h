// Turning a host text into a dotted IPv4 address for datagrams: the remote log and the masters.
#pragma once

#include <cstddef>

namespace qv {

class Platform;

// The text itself when it is a dotted IPv4 address; otherwise the first IPv4 address of a lookup
// of it; when the lookup fails, the text itself. Cut to fit size. May block (the lookup).
// True when dotted now holds a dotted address (an empty text counts as one: nothing to look up).
bool ResolveAddress(Platform& platform, const char* text, char* dotted, std::size_t size);

}  // namespace qv
