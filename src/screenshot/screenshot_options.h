// The player's screenshot options, set by qv_SsOptions and written by qv_WriteCfg: size, position
// in percent and sample rate of the player's own screenshots.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

struct ScreenshotOptions {
  std::int32_t width = 640;   // 10 or more
  std::int32_t height = 480;  // 10 or more
  std::int32_t x = 50;        // percent, 0 to 100
  std::int32_t y = 50;        // percent, 0 to 100
  std::int32_t rate = 1;      // 1 to 4
};

// qv_SsOptions: words 0 to 4 replace width, height, x, y and rate; all five are stored only when
// every one is valid. Prints the options or the refusal. text may be changed in place.
void SetScreenshotOptions(Client& client, GameContext* context, char* text);

}  // namespace qv
