#!/usr/bin/env bash
# The client's own work around compression in instructions, which no other load on the machine
# changes: every BM_OwnWork case of bench/screenshot_bench run once under callgrind with the
# stepping fine clock, so that the counts repeat exactly from run to run. Prints, per case, one
# compress call's count, making the PNG (stages 1 and 2) over that call, what follows the finished
# file as a share of it (the server's upload: the file's MD5 and the chunk frames; the player's
# store: the MD5 for its log line and the file's write, whose system calls callgrind does not
# count), and the two together.
#
#   scripts/own-work-callgrind.sh [bench binary] [clock step in microseconds]
#
# Default binary build/native/bench/screenshot_bench (the native preset), step 20 us. The cases run
# side by side, one per core of QV_CORES (default 0-8).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/native/bench/screenshot_bench}
step=${2:-20}
cores=${QV_CORES:-0-8}
command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null || {
  echo "valgrind (callgrind) is needed: apt-get install valgrind" >&2
  exit 1
}
[ -x "$bench" ] || { echo "no benchmark program at $bench" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cases=()
for who in server_budget player_640x480; do
  for content in smooth noise dither2 dither4 one_colour; do cases+=("$who/$content"); done
done

printf '%s\n' "${cases[@]}" | xargs -P "$(taskset -c "$cores" nproc)" -I{} sh -c '
  out="$1/$(echo "$2" | tr / _)"
  taskset -c "$3" valgrind --tool=callgrind --callgrind-out-file="$out.cg" "$4" --clock_step_us="$5" \
    --benchmark_filter="^BM_OwnWork/$2/" >"$out.log" 2>&1 || { echo "callgrind failed for $2 (see $out.log)" >&2; exit 1; }
  callgrind_annotate --inclusive=yes --threshold=100 "$out.cg" >"$out.txt"
' _ "$work" {} "$cores" "$bench" "$step"

count() {  # inclusive instructions of the bench's function $2 in annotation $1
  grep -E "^ *[0-9,]+ .*:\(anonymous namespace\)::$2\(" "$1" | head -1 | awk '{gsub(",", "", $1); print $1}'
}
printf '%-26s %14s %14s %10s %14s %10s %9s\n' case compress making_png png_% after_file after_% total_%
for c in "${cases[@]}"; do
  f="$work/$(echo "$c" | tr / _).txt"
  compress=$(count "$f" OwnWorkCompress)
  png=$(count "$f" OwnWorkMakingThePng)
  upload=$(count "$f" OwnWorkUpload)
  store=$(count "$f" OwnWorkStore)
  upload=$(( ${upload:-0} + ${store:-0} ))
  awk -v c="$c" -v z="$compress" -v p="$png" -v u="$upload" 'BEGIN {
    printf "%-26s %14d %14d %10.2f %14d %10.2f %9.2f\n", c, z, p, (p - z) / z * 100, u, u / z * 100, (p + u - z) / z * 100 }'
done
