#!/usr/bin/env bash
# Long fuzzing: every target of the fuzz preset (or those named after the time) for the given
# number of seconds each (default 900), on all cores (one libFuzzer job per core, QV_FUZZ_JOBS to
# change), starting from the kept corpus fuzz/corpus/<target>. The jobs run side by side for the
# whole time and share what each one finds through their common output folder (a job that makes
# a finding stops there; the others go on). New coverage is merged back into fuzz/corpus/<target>
# (commit it), findings are kept as build/fuzz/long/<target>-crash-* (leak-, timeout-, oom-), and
# each target's executions, coverage and findings are printed. Temporary folders are removed.
#   scripts/fuzz-long.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz-common.sh
seconds=${1:-900}
shift || true
jobs=${QV_FUZZ_JOBS:-$(nproc)}
if (( $# > 0 )); then
  targets=(); for name in "$@"; do targets+=("build/fuzz/fuzz/$name"); done
else
  mapfile -t targets < <(fuzz_targets)
fi
(( ${#targets[@]} > 0 )) || { echo "fuzz: no targets built (cmake --build --preset fuzz)"; exit 1; }
out=build/fuzz/long
mkdir -p "$out"
scratch=$(fuzz_scratch)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  [[ -x "$target" ]] || { echo "fuzz: $name is not built"; status=1; continue; }
  seeds=fuzz/corpus/$name
  work=$scratch/$name
  mkdir -p "$seeds" "$work/new" "$work/tmp"
  max_len=$(fuzz_max_len "$name")
  echo "fuzz: $name for ${seconds}s on $jobs jobs (max_len $max_len)"
  # Each job writes its log as fuzz-<n>.log in the folder it is started in.
  (cd "$work" && TMPDIR="$work/tmp" "$OLDPWD/$target" -jobs="$jobs" -workers="$jobs" \
    -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -artifact_prefix="$OLDPWD/$out/$name-" "$work/new" "$OLDPWD/$seeds" > "$OLDPWD/$out/$name.log" 2>&1) || status=1
  cat "$work"/fuzz-*.log >> "$out/$name.log" 2>/dev/null || true
  # Only inputs that add coverage to the kept corpus join it.
  TMPDIR="$work/tmp" "$target" -merge=1 -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    "$seeds" "$work/new" > "$out/$name.merge.log" 2>&1 || status=1
  added=$({ grep -o 'MERGE-OUTER: [0-9]* new files' "$out/$name.merge.log" || true; } | grep -o '[0-9]*' | head -1 || true)
  rm -rf "$work"
  # Every job's last status line counts its executions; the coverage is the largest a job saw.
  execs=$({ grep -h '^stat::number_of_executed_units' "$out/$name.log" || true; } | awk '{s += $2} END {print s + 0}')
  cov=$({ grep -h -o 'cov: [0-9]*' "$out/$name.log" || true; } | awk '{if ($2 > m) m = $2} END {print m + 0}')
  crashes=$( (ls "$out/$name-"crash-* "$out/$name-"leak-* "$out/$name-"timeout-* "$out/$name-"oom-* 2>/dev/null || true) | wc -l)
  printf 'fuzz: %-20s executions %11s  cov %6s  new corpus files %4s  findings %s\n' \
    "$name" "${execs:-0}" "${cov:-0}" "${added:-0}" "$crashes"
done
exit $status
