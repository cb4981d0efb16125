#!/usr/bin/env bash
# The test command's short fuzz runs: every target of the fuzz preset for the given number of
# seconds each (default: 180 seconds shared among the targets), one job each, starting from the
# seed inputs kept in fuzz/corpus/<target> and writing new inputs to build/fuzz/corpus/<target>.
# Each run's temporary folders (its home folder and files) live in a folder of its own (in
# /dev/shm when the machine has it) that is removed afterwards, so nothing stays behind in /tmp.
# The targets that put one started client back to its saved state for every input run each input
# on a freshly started client too, and stop at the first difference (QV_FUZZ_CHECK_STARTED).
# Prints executions, coverage and findings.
# scripts/fuzz-long.sh is the long form that merges into the kept corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz-common.sh
mapfile -t targets < <(fuzz_targets)
(( ${#targets[@]} > 0 )) || { echo "fuzz: no targets built (cmake --build --preset fuzz)"; exit 1; }
seconds=${1:-$(( 180 / ${#targets[@]} ))}
(( seconds >= 1 )) || seconds=1
export QV_FUZZ_CHECK_STARTED=1
scratch=$(fuzz_scratch)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  seeds=fuzz/corpus/$name
  mkdir -p "$corpus" "$seeds" "$scratch/$name"
  echo "fuzz: $name for ${seconds}s (max_len $(fuzz_max_len "$name"))"
  if ! TMPDIR="$scratch/$name" "$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
       -rss_limit_mb=2048 -max_len="$(fuzz_max_len "$name")" -artifact_prefix="build/fuzz/$name-" \
       "$corpus" "$seeds" > "build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -60 "build/fuzz/$name.log"; status=1
  fi
  rm -rf "${scratch:?}/$name"
  fuzz_summary "$name" "build/fuzz/$name.log"
done
exit $status
