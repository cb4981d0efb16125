#!/usr/bin/env bash
# Builds the clock cases' tools into build/clock/ (only what is older than its source) and prints
# the launcher's path: at_uptime (tests/clock/at_uptime.c), which runs a command with the
# monotonic clocks of every process it starts reading a chosen uptime through the preloaded
# libuptimeshift.so (tests/clock/uptime_shift.c), built for x86_64 and for i386 (wine's
# processes) under build/clock/lib/<multiarch>/, where the loader's $LIB finds each.
#
#   launcher=$(scripts/clock-tools.sh)
#   "$launcher" 60000 some-command ...      # the command's clocks read one minute after boot
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/clock
src=tests/clock
mkdir -p "$out/lib/x86_64-linux-gnu" "$out/lib/i386-linux-gnu"

# make_one OUTPUT SOURCE FLAGS...: compiles when the output is missing or older than its source.
make_one() {
  local output=$1 source=$2
  shift 2
  if [[ ! -f $output || $source -nt $output ]]; then
    gcc -std=gnu11 -O2 -Wall -Wextra -Werror "$@" -o "$output.tmp" "$source"
    mv "$output.tmp" "$output"
  fi
}
make_one "$out/at_uptime" "$src/at_uptime.c"
make_one "$out/lib/x86_64-linux-gnu/libuptimeshift.so" "$src/uptime_shift.c" -shared -fPIC -ldl
make_one "$out/lib/i386-linux-gnu/libuptimeshift.so" "$src/uptime_shift.c" -m32 -shared -fPIC -ldl
echo "$(pwd)/$out/at_uptime"
