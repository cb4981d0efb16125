// The foreground window and the primary display surface on Windows, for the Win32 platform.
#pragma once

#include "platform/platform.h"

namespace qv {

// The process's one display: window checks through user32, the surface through DirectDraw,
// which is loaded on first use so the client still loads where DirectDraw is missing.
DisplaySurface& Win32Display();

}  // namespace qv
