#!/usr/bin/env bash
# The clock cases: the suites that run the client on the machine's own clock (rather than the
# tests' fake one), run again with the monotonic clocks of every process reading the uptimes a
# player's machine really has (scripts/clock-tools.sh):
#
#   boot     one minute after boot: no periodic master contact is due yet
#   wrap31   a few seconds before 2^31 ms (24.8 days), where the client's elapsed-time sums take
#            the counter to wrap
#   wrap32   a few seconds before 2^32 ms (49.7 days), where the Windows tick count (and the
#            native client's 32-bit tick) really wraps
#
# For each case: a probe that the client's clocks read the chosen uptime, the native suite, the windows suite under wine, the simulator's scripted session
# natively and under wine, and the real-game tier natively and under wine (each of its sessions
# starts at the case's uptime, the end-to-end sessions a little earlier so that the wrap falls in
# their traffic). The wrap cases start each run that many seconds before the wrap, so that it
# falls inside.
#
#   scripts/clock-cases.sh [--realgame-only] [CASE...]      (all three cases when none is named)
#
# The test command runs the real-game part of boot and wrap32 (--realgame-only boot wrap32).
set -euo pipefail
cd "$(dirname "$0")/.."
realgame_only=0
if [[ ${1:-} == --realgame-only ]]; then
  realgame_only=1
  shift
fi
cases=("$@")
[[ ${#cases[@]} -eq 0 ]] && cases=(boot wrap31 wrap32)

# the 32-bit build of the shifting library needs gcc-multilib (scripts/setup.sh installs it)
scripts/setup.sh
at_uptime=$(scripts/clock-tools.sh)
failed=()
step() { printf '\n==== clock case %s: %s ====\n' "$1" "$2"; }
# run CASE WHAT COMMAND...: one step of a case; its failure is counted, the next step goes on.
run() {
  local name=$1 what=$2
  shift 2
  step "$name" "$what"
  if "$@"; then
    echo "clock case $name: $what passed"
  else
    echo "clock case $name: $what FAILED"
    failed+=("$name: $what")
  fi
}

# simulator_session CASE START: the simulator's scripted session of scripts/run-session.sh,
# natively and under wine, each starting at START; a line with "  error  " is a failure as in the
# suite's own run of it.
simulator_session() {
  local name=$1 start=$2 out=build/clock/qvsim-$1.log status=0
  {
    "$at_uptime" "$start" build/native/tools/qvsim --client build/native/libqvcl.so \
      --agent build/native/tests/qvtestagent.so --home build/clock/qvsim-home --shots build/clock/qvsim-screenshots &&
    "$at_uptime" "$start" wine build/windows/tools/qvsim.exe --client 'build\windows\qvcl.dll' \
      --agent 'build\windows\tests\qvtestagent.dll' --home 'build\clock\qvsim-home-windows' \
      --shots 'build\clock\qvsim-screenshots-windows'
  } >"$out" 2>&1 || status=$?
  wineserver -w || true
  if [[ $status -ne 0 ]] || grep -aq "  error  " "$out"; then
    echo "the simulator session failed (status $status); see $out"
    tail -20 "$out"
    return 1
  fi
  echo "the simulator session's transcripts: $out"
}

# tick_probe CASE START: the client's platform layer reads the chosen uptime, natively and under
# wine (its tick count, and under wine also the clocks the engine reads), before any suite counts
# on it. A program's start takes a little time: each reading must lie within 10 s after START.
tick_probe() {
  local name=$1 start=$2 out line value bad=0
  out=$("$at_uptime" "$start" build/native/tests/clock/tick_probe &&
        "$at_uptime" "$start" wine build/windows/tests/clock/tick_probe.exe) || { echo "the probe did not run"; return 1; }
  wineserver -w || true
  while read -r line value; do
    [[ $line == microseconds ]] && value=$((value / 1000))
    [[ $line == GetTickCount64 || $line == performance_ms ]] && value=$((value % 4294967296))
    if (( (value - start + 4294967296) % 4294967296 > 10000 )); then
      echo "the probe's $line reads $value, not within 10 s after $start"
      bad=1
    fi
  done <<<"$(tr -d '\r' <<<"$out")"
  tr -d '\r' <<<"$out" | tr '\n' ' '
  echo
  return $bad
}

# the builds: everything for the suites, the probes alone for the real game's cases
targets=()
[[ $realgame_only -eq 1 ]] && targets=(--target tick_probe)
cmake --preset native >/dev/null
cmake --build --preset native "${targets[@]}" >/dev/null
source scripts/wine-env.sh
cmake --preset windows >/dev/null
cmake --build --preset windows "${targets[@]}" >/dev/null

for name in "${cases[@]}"; do
  case $name in
    boot) start=60000 suite_start=60000 game_start=60000 network_start=60000 ;;
    # the suites' runs take a minute or more: their wrap comes 20 s in; the real game's sessions
    # take 10 to 40 s: the wrap comes 6 s into each, 15 s into the end-to-end ones (its
    # authorization, master contacts and screenshot upload)
    wrap31) start=$((2 ** 31 - 5000)) suite_start=$((2 ** 31 - 20000)) game_start=$((2 ** 31 - 6000)) network_start=$((2 ** 31 - 15000)) ;;
    wrap32) start=$((2 ** 32 - 5000)) suite_start=$((2 ** 32 - 20000)) game_start=$((2 ** 32 - 6000)) network_start=$((2 ** 32 - 15000)) ;;
    *) echo "unknown clock case $name (boot, wrap31, wrap32)" >&2; exit 2 ;;
  esac
  # a wine server of another clock must not serve this case's programs
  wineserver -w || true
  run "$name" "the client's clocks read the case's uptime" tick_probe "$name" "$start"
  if [[ $realgame_only -eq 0 ]]; then
    run "$name" "native suite" "$at_uptime" "$suite_start" ctest --preset native -j 6
    run "$name" "windows suite under wine" "$at_uptime" "$suite_start" ctest --preset windows
    wineserver -w || true
    run "$name" "simulator session" simulator_session "$name" "$start"
  fi
  run "$name" "real game" env QV_UPTIME_MS="$game_start" QV_UPTIME_NETWORK_MS="$network_start" scripts/run-real-game.sh
done

echo
if [[ ${#failed[@]} -ne 0 ]]; then
  printf 'clock cases: %d step(s) failed:\n' "${#failed[@]}"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "clock cases: ${cases[*]} passed"
