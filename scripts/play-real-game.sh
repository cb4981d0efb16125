#!/usr/bin/env bash
# Plays an OpenArena map in the ioquake3 engine with the client loaded, on this machine's display,
# or joins a game server.
#
#   scripts/play-real-game.sh [native|windows] [map|ADDRESS[:PORT]] [more engine arguments...]
#
# A map (oa_dm1 by default) is played on a server of the game's own; an IPv4 address (with a
# port, 27960 by default) is a game server to join.
# native (the default): the engine built here with libqvcl.so; windows: the win32 engine under
# wine with qvcl.dll. Builds what is missing first (cached under build/). The client's files go
# to the engine's home path: ~/.openarena/qv natively, the wine user's OpenArena folder under wine.
# Without a display (DISPLAY unset) the game runs under xvfb-run, for a look at its log only.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
target=${1:-native}
map=${2:-oa_dm1}
shift $(($# > 2 ? 2 : $#))

scripts/setup-real-game.sh "$target"
args=(
  +set com_basegame baseoa +set com_homepath .openarena +set com_legacyprotocol 71 +set com_protocol 71
  +set vm_ui 0 +set vm_cgame 0 +set vm_game 0 +set sv_pure 0 +set cl_renderer opengl1
  +set r_fullscreen 0 +set logfile 2 "$@"
)
if [[ $map =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+(:[0-9]+)?$ ]]; then
  args+=(+connect "$map")
else
  args+=(+devmap "$map")
fi
display=()
[[ -z ${DISPLAY:-} ]] && display=(xvfb-run -a -s "-screen 0 1024x768x24")

case $target in
  native)
    cmake --preset native >/dev/null
    cmake --build --preset native --target qvcl >/dev/null
    hosts/ioq3/build.sh native
    exec "${display[@]}" build/ioq3/native/game/ioquake3.x86_64 +set fs_basepath /usr/lib/openarena \
      +set cl_quorvexLibrary "$repo/build/native/libqvcl.so" "${args[@]}"
    ;;
  windows)
    source scripts/wine-env.sh
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target qvcl >/dev/null
    hosts/ioq3/build.sh windows
    game=$repo/build/ioq3/windows/game
    cp build/windows/qvcl.dll "$game/qvcl.dll"
    # A virtual desktop of wine gives the game window the display's OpenGL pixel formats.
    # Borderless, as the test tier plays: the client's DirectDraw screenshots are cut to the
    # window's rectangle, which would hold a title bar and miss as many rows at the bottom.
    exec "${display[@]}" wine explorer /desktop=quorvex,1024x768 "$game/ioquake3.x86.exe" \
      +set fs_basepath "$(winepath -w "$game")" +set cl_quorvexLibrary "$(winepath -w "$game/qvcl.dll")" \
      +set r_noborder 1 "${args[@]}"
    ;;
  *) echo "usage: $0 [native|windows] [map|address[:port]] [engine arguments...]" >&2; exit 2 ;;
esac
