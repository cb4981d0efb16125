#include "modules/distress.h"

#include "console/console.h"
#include "host/client.h"
#include "net/master_link.h"
#include "net/outgoing.h"
#include "support/fixed_text.h"
#include "support/ticks.h"

namespace qv {

namespace {

constexpr std::uint32_t kDistressSpacing = 30000;
constexpr std::int32_t kDistressToServerFrom = 5;  // reports before the server hears of them

}  // namespace

void ReportDistress(Client& client, GameContext* context, const char* text) {
  FixedText<kDistressTextMax + 1> cut(text);
  ModuleState& m = client.modules;
  ++m.distressCount;
  if (m.distressCount >= kDistressToServerFrom) {
    FixedText<kDistressTextMax + 2> message("P");
    message.Append(cut.c_str());
    SendTextToServer(client, context, message.c_str());
  }
  RequestFromEveryMaster(client, context);
}

void InstallationDistress(Client& client, GameContext* context, std::uint32_t now, const char* format,
                          std::int32_t version, const char* report) {
  ModuleState& m = client.modules;
  if (client.settings.security == 0 || client.settings.lan == 1) return;
  if (m.lastDistress != 0 && Elapsed(now, m.lastDistress) <= kDistressSpacing) return;
  if (m.distressCount != 0) ConsoleMessage(client, context, 0, format, version);
  m.lastDistress = now;
  ReportDistress(client, context, report);
}

}  // namespace qv
