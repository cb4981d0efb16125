#!/usr/bin/env bash
# The real game's end-to-end session on hosts of their own (network namespaces joined by a
# bridge, tests/realgame/netlab.sh) under each network condition: 5 % and 20 % of the player's
# datagrams lost each way, a 10 s partition of the player's host, qvmaster down at the client's
# first master contact and started again before the next, every frame of the player's host
# delayed 100 +- 50 ms each way (delay), with 5 % lost as well (delayloss5), and the restarts in
# the middle of a screenshot's upload: qvserver killed and started again (serverkill), the game
# server's map_restart (maprestart), the dedicated server killed and started again (gamerestart). Root only (it skips
# otherwise, saying why); what each run leaves is under build/realgame/<target>/network-<condition>/.
#
#   scripts/run-netlab.sh [--asan] [native] [windows]    (both when none is named)
#   QV_NETLAB_CONDITIONS="loss20" scripts/run-netlab.sh native
#
# --asan: the native sessions load the client of the native-asan build (AddressSanitizer and
# UndefinedBehaviorSanitizer) with the sanitizers' runtime preloaded into the engine; a report
# fails the session (build/realgame/native-asan/sanitizer-<condition>/).
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/run-real-game.sh --netlab "${QV_NETLAB_CONDITIONS:-loss5 loss20 partition masterdown delay delayloss5 serverkill maprestart gamerestart}" "$@"
