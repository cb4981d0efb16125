#!/usr/bin/env bash
# The main job: builds the client (libqvcl.so and qvcl.dll) and runs the simulator's scripted
# session against it, printing the console transcript; then the same session against the clients
# built with the test publisher key, whose agent update is signed. QV_SESSION_ARGS passes options on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake --preset native >/dev/null
cmake --build --preset native
source scripts/wine-env.sh
cmake --preset windows >/dev/null
cmake --build --preset windows

echo "==== scripted session, native client (build/native/libqvcl.so) ===="
build/native/tools/qvsim --client build/native/libqvcl.so --agent build/native/tests/qvtestagent.so --home build/native/qvsim-home \
  --shots build/native/qvsim-screenshots ${QV_SESSION_ARGS:-}
echo "==== scripted session, Windows client (build/windows/qvcl.dll) under wine ===="
wine build/windows/tools/qvsim.exe --client 'build\windows\qvcl.dll' --agent 'build\windows\tests\qvtestagent.dll' \
  --home 'build\windows\qvsim-home' \
  --shots 'build\windows\qvsim-screenshots' ${QV_SESSION_ARGS:-}
# The same session against the clients built with the build tree's test publisher key: the server
# signs the agent's container with its private half, and the client loads the agent only once the
# signature verified.
echo "==== scripted session, signed modules, native client (build/native/signed/libqvcl.so) ===="
build/native/tools/qvsim --client build/native/signed/libqvcl.so --agent build/native/tests/qvtestagent.so \
  --sign build/native/test-publisher/test-only.key --home build/native/qvsim-signed-home \
  --shots build/native/qvsim-signed-screenshots ${QV_SESSION_ARGS:-}
echo "==== scripted session, signed modules, Windows client (build/windows/signed/qvcl.dll) under wine ===="
wine build/windows/tools/qvsim.exe --client 'build\windows\signed\qvcl.dll' --agent 'build\windows\tests\qvtestagent.dll' \
  --sign 'build\windows\test-publisher\test-only.key' --home 'build\windows\qvsim-signed-home' \
  --shots 'build\windows\qvsim-signed-screenshots' ${QV_SESSION_ARGS:-}
