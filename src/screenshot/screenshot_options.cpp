#include "screenshot/screenshot_options.h"

#include "console/console.h"
#include "host/client.h"
#include "support/arg_vector.h"
#include "support/text_utils.h"

namespace qv {

void SetScreenshotOptions(Client& client, GameContext* context, char* text) {
  ArgVector args(text, true);
  ScreenshotOptions o = client.ssOptions;
  std::int32_t* fields[] = {&o.width, &o.height, &o.x, &o.y, &o.rate};
  for (int i = 0; i < 5; ++i) {
    if (args.Arg(i) != nullptr) *fields[i] = static_cast<std::int32_t>(ParseNumber(args.Arg(i)));
  }
  // ParseNumber may give 2^31 or more: as signed values those are negative and fail the checks.
  const bool valid =
      o.width >= 10 && o.height >= 10 && o.x >= 0 && o.x <= 100 && o.y >= 0 && o.y <= 100 && o.rate >= 1 && o.rate <= 4;
  if (!valid) {
    ConsoleMessage(client, context, 0, "Screenshot Options not changed - invalid value(s) specified");
    return;
  }
  client.ssOptions = o;
  ConsoleMessage(client, context, 0, "Screenshots: W=%d, H=%d, X=%d%%, Y=%d%%, Srate=%d", o.width, o.height, o.x, o.y,
                 o.rate);
}

}  // namespace qv
