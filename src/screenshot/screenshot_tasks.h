// The five screenshot task slots: filled by the server's 'I' request and the player's qv_GetSs,
// restarted by 'O', and run one stage per periodic pass.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

struct ScreenshotState {
  std::int32_t startupSlotType = 0;  // slot 0's type after the start-up run (99: done)
};

void HandleScreenshotRequest(Client& client, GameContext* context, std::int32_t length, char* body);
void HandleUploadRestart(Client& client, GameContext* context, char* body);
void RunScreenshotTasks(Client& client, GameContext* context, std::uint32_t now);
// The start-up run on the first slot with now as the generator's seed.
void RunStartupScreenshot(Client& client, GameContext* context, std::uint32_t now);

}  // namespace qv
