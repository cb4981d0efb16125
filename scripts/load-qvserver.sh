#!/usr/bin/env bash
# The load run of qvserver: 64 simulated players behind one fake relay for a minute (or the
# seconds given), checked for lost and misrouted frames and answers and for flat memory; prints
# its figures. Builds the native preset's qvserver and load program first.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build --preset native --target qvserver qvserver_load >/dev/null
exec build/native/bench/qvserver_load --server build/native/tools/qvserver --players 64 --seconds "${1:-60}"
