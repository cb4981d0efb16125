#!/usr/bin/env bash
# Runs every fuzz target of the fuzz preset for the given number of seconds (default 60), each
# writing new inputs to its folder under build/fuzz/corpus and starting from the seed inputs kept
# in fuzz/corpus/<target>, and prints libFuzzer's final statistics.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
status=0
for target in build/fuzz/fuzz/*_fuzz; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  seeds=fuzz/corpus/$name
  mkdir -p "$corpus" "$seeds"
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="build/fuzz/$name-" "$corpus" "$seeds" > "build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -60 "build/fuzz/$name.log"; status=1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+ *DONE' "build/fuzz/$name.log" || true
done
exit $status
