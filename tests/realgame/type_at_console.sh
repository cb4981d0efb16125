#!/usr/bin/env bash
# Types lines at the game's console as a player does, on the X display this runs on (xvfb-run
# gives it one): starts the game, waits until READY_TEXT is in READY_FILE (the player is in the
# map), opens the console with the console key and types each line of LINES_FILE followed by
# Enter, then waits for the game to end (the last line should end it). Exits with the game's
# status; 3 when the game was not ready in time (nothing was typed).
#
#   type_at_console.sh READY_FILE READY_TEXT LINES_FILE -- GAME [ARGUMENTS...]
set -uo pipefail
ready_file=$1 ready_text=$2 lines_file=$3
shift 3
[[ ${1:-} == -- ]] && shift

"$@" &
game=$!
ready=0
for _ in $(seq 900); do
  if grep -aqF -- "$ready_text" "$ready_file" 2>/dev/null; then ready=1; break; fi
  kill -0 "$game" 2>/dev/null || break
  sleep 0.1
done
if [[ $ready -eq 0 ]]; then
  echo "type_at_console: \"$ready_text\" did not come in $ready_file" >&2
  # what the display showed then, for the reader of the log
  xdotool search --name '.' 2>/dev/null | while read -r id; do
    echo "type_at_console: window $id \"$(xdotool getwindowname "$id" 2>/dev/null)\"" >&2
  done
  kill -TERM "$game" 2>/dev/null
  wait "$game"
  exit 3
fi
sleep 2
# No window manager: the keys go to the window that has the input focus, the game's (under wine,
# its virtual desktop's) largest window on the screen.
window=""
for _ in $(seq 50); do
  window=$(xdotool search --onlyvisible --name '.' 2>/dev/null | while read -r id; do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)"
    echo "$((WIDTH * HEIGHT)) $id"
  done | sort -n | tail -1 | cut -d' ' -f2)
  [[ -n $window ]] && break
  sleep 0.1
done
echo "type_at_console: typing into window ${window:-none}"
[[ -n $window ]] && xdotool windowfocus --sync "$window" 2>/dev/null
xdotool mousemove 400 300
xdotool key grave
sleep 1
while IFS= read -r line; do
  xdotool type --delay 30 -- "$line"
  xdotool key Return
  sleep 1.5
done <"$lines_file"
wait "$game"
