#!/usr/bin/env bash
# Every test: the native suite, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# the windows build with its suites under wine, the real game (also at the clocks of the clock
# cases), and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

suites=0
step() { printf '\n==== %s ====\n' "$*"; }

step "the layers of src/: no upward include, no include cycle"
python3 scripts/check-layers.py

step "the C and C++ files as .clang-format writes them"
scripts/check-format.sh

step "native build and tests"
cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native
suites=$((suites + 1))

step "native-asan build and tests"
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan
ctest --preset native-asan
suites=$((suites + 1))

step "windows build and tests under wine"
source scripts/wine-env.sh
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows
suites=$((suites + 1))

step "screen capture of a real window under wine on X displays of depth 24 and 16"
# wine keeps a session (and its display) alive for a while after its last program: wait for it to
# end so that the test's wine starts on the new display. QV_CAPTURE_SCREEN_BITS makes the test
# fail, not skip, when it finds no display or one of another depth (GDI counts depth 24 as 32).
for depth in 24 16; do
  wineserver -w
  QV_CAPTURE_SCREEN_BITS=$([[ $depth == 24 ]] && echo 32 || echo 16) \
    xvfb-run -a -s "-screen 0 1024x768x$depth" ctest --preset windows -R '^capture_host$'
  suites=$((suites + 1))
done
wineserver -w

step "the real game: ioquake3 with OpenArena under xvfb, natively and under wine"
# Skips, saying why, when the engine's sources are missing; see scripts/run-real-game.sh.
scripts/run-real-game.sh
suites=$((suites + 1))

step "the real game again with the clocks of a machine booted a minute ago and of one whose tick count wraps at 2^32 ms"
# Every process of each session reads the chosen uptime (scripts/clock-cases.sh; all the cases,
# with the suites and the simulator, when run by hand).
scripts/clock-cases.sh --realgame-only boot wrap32
suites=$((suites + 1))

if compgen -G "fuzz/*_fuzz.cpp" >/dev/null; then
  step "fuzz targets, short runs"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  # About 3 minutes in all: run-fuzz.sh shares 180 seconds among the targets unless told otherwise.
  scripts/run-fuzz.sh ${QV_FUZZ_SECONDS:+"$QV_FUZZ_SECONDS"}
  suites=$((suites + 1))
fi

# Every step above stops the script when it fails, so reaching here means all of them passed.
echo
echo "suites: $suites passed, 0 failed"

