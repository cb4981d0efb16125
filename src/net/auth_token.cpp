#include "net/auth_token.h"

#include "support/fixed_text.h"
#include "support/scrambled_text.h"

namespace qv {

namespace {

constexpr auto kAuthTokenBase = QV_SCRAMBLED("Tz4Qm8Vb2Lx7Rc1Nw9Hs5Jd3Fk6Pg0Ay");

}  // namespace

const char* DeriveAuthToken(LinkState& link, std::uint32_t x1, std::uint32_t x2, std::uint32_t x3, std::uint32_t x4) {
  PlainText base(kAuthTokenBase);
  FixedText<33>& token = link.authToken;
  token.Set(base.c_str(), 32);
  if (token.Empty()) return token.c_str();
  char* bytes = token.data();
  for (std::uint32_t i = 0; bytes[i] != '\0'; ++i) {
    const std::uint32_t c = static_cast<std::uint8_t>(bytes[i]);
    const std::uint32_t v =
        c * 0x1Du + i * 0x47u + c * i * 0x05u + x1 * 0x0Bu + x2 * 0x13u + x3 * 0x25u + x4 * 0x35u + 0x6Bu;
    const auto b = static_cast<std::uint8_t>(v & 0xFFu);
    bytes[i] = static_cast<char>(b == 0 ? static_cast<std::uint8_t>(i + 1) : b);
  }
  return token.c_str();
}

}  // namespace qv
