#!/usr/bin/env bash
# Runs the guide's skeleton host (docs/skeleton_host.c) on the built client in a fresh home and
# checks what a developer trying it sees: the banner, the answer to qv_Ver typed at the console,
# and the screenshot saved as a PNG under the home's qv/scrnshot/.
#
#   skeleton_host_check.sh SKELETON_HOST LIBRARY
set -uo pipefail
host=$1 library=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
out=$(timeout -k 5 30 "$host" "$library" "$home" 2>&1)
status=$?
echo "$out"
failures=0
check() {
  if [[ $1 -eq 0 ]]; then echo "ok    $2"; else echo "FAIL  $2"; failures=$((failures + 1)); fi
}
check "$status" "the skeleton host ended with status 0 (it was $status)"
[[ $(grep -c "Quorvex Client (v1.034 | A0)" <<<"$out") -eq 2 ]]
check $? "the banner at start-up and again for qv_Ver"
grep -q "Game Version \[skeleton 1.0\]" <<<"$out"
check $? "the banner names the game's version cvar"
png=$(find "$home/qv/scrnshot" -name '*.png' 2>/dev/null | head -1)
grep -qF "Screenshot saved to $home\\qv\\scrnshot\\$(basename "${png:-none}")" <<<"$out"
check $? "qv_GetSs saved its screenshot and said where (with the client's backslashes)"
[[ -n $png && $(head -c 8 "$png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]]
check $? "the screenshot is a PNG file"
[[ $failures -eq 0 ]]
