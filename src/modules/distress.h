// Distress: the client cannot get into an authorized state. Each report is counted; the server
// hears of them from the fifth on, and every master that may be contacted is asked at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

// The longest report text the server is told.
inline constexpr std::size_t kDistressTextMax = 1000;

// Counted; from the fifth report on also told to the server ('P' and the text, cut to 1000
// characters); and a master request to every master that may be contacted.
void ReportDistress(Client& client, GameContext* context, const char* text);
// Distress after a failed installation: counted every time, shown (format with the version) from
// the second report on, and at most once per 30 s together with the report itself. Nothing with
// security off or on a LAN.
void InstallationDistress(Client& client, GameContext* context, std::uint32_t now, const char* format,
                          std::int32_t version, const char* report);

}  // namespace qv
