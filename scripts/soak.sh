#!/usr/bin/env bash
# The soak in full: a day of play on the fake clock (tests/soak/), built natively and run with
# its report (per hour: real time, frames, peak and end heap, every timer's firings and the
# traffic of each kind). The test command runs its short form, one hour, as a test of the suite.
#
#   scripts/soak.sh [HOURS=24] [--frame-ms N] [--seed N] [--wrap-at-ms N]
#
# Exit status 0 when every check of the soak holds.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build --preset native --target qv_soak >/dev/null
exec build/native/tests/qv_soak "$@"
