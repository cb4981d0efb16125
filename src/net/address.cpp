/*
 * Copies dotted text straight through and asks the platform only for other names; the caller's
 * buffer gets a text even when the lookup fails, so only the result tells the two apart.
 */
#include "net/address.h"

#include "platform/platform.h"
#include "support/fixed_text.h"

namespace qv {

bool ResolveAddress(Platform& platform, const char* text, char* dotted, std::size_t size) {
  if (size == 0) return false;
  if (text == nullptr || text[0] == '\0' || platform.IsDottedAddress(text)) {
    CopyText(dotted, size, text);
    return true;
  }
  char found[64];
  if (platform.LookupHost(text, found, sizeof found)) {
    CopyText(dotted, size, found);
    return true;
  }
  CopyText(dotted, size, text);
  return false;
}

}  // namespace qv
