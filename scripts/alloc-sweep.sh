#!/usr/bin/env bash
# The full allocation-failure sweep: the simulator's scripted session, run in process in the
# native-asan build once per allocation it makes (zlib's included), failing that one; each run must
# end without a crash, a sanitizer report or a leaked block, and the client must then still take a
# new hello, enforce a new rule set, save a screenshot and upload another. Both ways the capture can
# go (the game's window readable, and no window of the game: the black report) are swept, each
# also with every allocation failing from the N-th to the end of the script (--rest), and each of
# these followed by the game's next start on the same home, swept to its join and then checked
# (--restart). Prints
# per site (the call stack above the allocator) how many allocations it made and what their runs
# gave, then runs, sites and time. The test command runs a sample of the same (ctest -R alloc_sweep).
#   scripts/alloc-sweep.sh [jobs]        jobs default: the machine's cores (QV_SWEEP_JOBS)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-${QV_SWEEP_JOBS:-$(nproc)}}
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan --target alloc_sweep qvtestagent
sweep=build/native-asan/tests/alloc_sweep
agent=build/native-asan/tests/qvtestagent.so
status=0
for variant in "" --no-display --rest "--rest --no-display" --restart "--restart --no-display" "--rest --restart" \
               "--rest --restart --no-display"; do
  printf '\n==== allocation sweep%s ====\n' "${variant:+ ($variant)}"
  # shellcheck disable=SC2086  # the variant is zero, one or two options
  "$sweep" --jobs "$jobs" --sites --agent "$agent" $variant || status=1
done
exit $status
