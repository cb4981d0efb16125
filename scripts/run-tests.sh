#!/usr/bin/env bash
# Every test: the native suite, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# the windows build with its suites under wine, and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

step() { printf '\n==== %s ====\n' "$*"; }

step "native build and tests"
cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native

step "native-asan build and tests"
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan
ctest --preset native-asan

step "windows build and tests under wine"
source scripts/wine-env.sh
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows

if compgen -G "fuzz/*_fuzz.cpp" >/dev/null; then
  step "fuzz targets, short runs"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  scripts/run-fuzz.sh "${QV_FUZZ_SECONDS:-60}"
fi
