// Screen capture: reads a rectangle of the game's picture into a ScreenImage's sampled rows,
// either from the primary display surface (the platform's display operations) or through the
// game's own read-back function (HostQuery 101). Neither prints; each reports through its result
// and the caller's 256-byte message text.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;
struct ScreenImage;

inline constexpr std::size_t kCaptureMessageSize = 256;

// 1 when a picture was taken, 0 otherwise (message then says why).
int CaptureSurface(Client& client, GameContext* context, ScreenImage& image, std::int32_t width, std::int32_t height,
                   std::int32_t xPercent, std::int32_t yPercent, std::int32_t sampleRate, char* message);
int CaptureReadBack(Client& client, GameContext* context, ScreenImage& image, std::int32_t width, std::int32_t height,
                    std::int32_t xPercent, std::int32_t yPercent, std::int32_t sampleRate, char* message);

}  // namespace qv
