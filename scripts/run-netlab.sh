#!/usr/bin/env bash
# The real game's end-to-end session on hosts of their own (network namespaces joined by a
# bridge, tests/realgame/netlab.sh) under each network condition: 5 % and 20 % of the player's
# datagrams lost each way, a 10 s partition of the player's host, qvmaster down at the
# client's first master contact and started again before the next, and the restarts in the middle
# of a screenshot's upload: qvserver killed and started again (serverkill), the game server's
# map_restart (maprestart), the dedicated server killed and started again (gamerestart). Root only (it skips
# otherwise, saying why); what each run leaves is under build/realgame/<target>/network-<condition>/.
#
#   scripts/run-netlab.sh [native] [windows]    (both when none is named)
#   QV_NETLAB_CONDITIONS="loss20" scripts/run-netlab.sh native
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/run-real-game.sh --netlab "${QV_NETLAB_CONDITIONS:-loss5 loss20 partition masterdown serverkill maprestart gamerestart}" "$@"
