#include "net/address.h"

#include "platform/platform.h"
#include "support/fixed_text.h"

namespace qv {

void ResolveAddress(Platform& platform, const char* text, char* dotted, std::size_t size) {
  if (size == 0) return;
  if (text == nullptr || text[0] == '\0' || platform.IsDottedAddress(text)) {
    CopyText(dotted, size, text);
    return;
  }
  char found[64];
  if (platform.LookupHost(text, found, sizeof found)) {
    CopyText(dotted, size, found);
  } else {
    CopyText(dotted, size, text);
  }
}

}  // namespace qv
