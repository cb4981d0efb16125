#!/usr/bin/env bash
# Builds the ioquake3 engine with the Quorvex host compiled in, natively or for win32, under
# build/ioq3/<target>/ (never inside the source tree). The engine's tarball is unpacked once per
# tarball and patch; later runs only re-make what changed.
#
#   hosts/ioq3/build.sh native    -> build/ioq3/native/game/ioquake3.x86_64 and its renderer, and
#                                    the dedicated server ioq3ded.x86_64
#   hosts/ioq3/build.sh windows   -> build/ioq3/windows/game/ioquake3.x86.exe, SDL2.dll, the
#                                    renderer and the OpenArena game DLLs
#
# Exit status 77 with a reason on stderr when a source tarball is missing (the tier skips then).
# QV_THIRD_PARTY names the folder of the tarballs (default: shared/third_party beside the checkout).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
target=${1:-native}
jobs=${QV_BUILD_JOBS:-$(nproc)}

source "$here/third_party.sh"
engine_tar=$(third_party_file ioq3-70d07d9-dfsg.tar.xz) || exit 77
game_tar=""
if [[ $target == windows ]]; then
  game_tar=$(third_party_file openarena-0.8.8-dfsg.tar.xz) || exit 77
fi

top="$repo/build/ioq3/$target"
mkdir -p "$top"

# Unpacks the engine afresh when the tarball or the patch changed; the host files are copied only
# when they differ, so make rebuilds what they touch and nothing else.
unpack_engine() {
  local stamp
  stamp=$( (sha256sum "$engine_tar" "$here/engine.patch" | cut -d' ' -f1) | sha256sum | cut -d' ' -f1)
  if [[ ! -f "$top/engine.stamp" || $(cat "$top/engine.stamp") != "$stamp" ]]; then
    echo "ioq3: unpacking $(basename "$engine_tar") into $top/engine"
    rm -rf "$top/engine" "$top/out"
    mkdir -p "$top/engine"
    tar -xJf "$engine_tar" -C "$top/engine"
    patch -d "$top/engine" -p1 --quiet --forward < "$here/engine.patch"
    echo "$stamp" > "$top/engine.stamp"
  fi
  copy_if_changed "$here/qv_host.c" "$top/engine/code/client/qv_host.c"
  copy_if_changed "$here/qv_relay.c" "$top/engine/code/server/qv_relay.c"
  copy_if_changed "$here/qv_channel.c" "$top/engine/code/server/qv_channel.c"
  copy_if_changed "$here/qv_channel.h" "$top/engine/code/server/qv_channel.h"
  copy_if_changed "$repo/include/quorvex/game_context.h" "$top/engine/code/client/game_context.h"
}

copy_if_changed() {
  cmp -s "$1" "$2" || cp "$1" "$2"
}

# What every build of the engine leaves out: the bundled libraries (not in the tarball), the QVM
# tools, the second renderer and optional sound codecs and services. The dedicated server is
# built natively only (the game servers of the tier run natively; the win32 game holds a server
# of its own for local maps).
common_make=(
  BUILD_GAME_SO=0 BUILD_GAME_QVM=0 BUILD_BASEGAME=0 BUILD_MISSIONPACK=0
  BUILD_RENDERER_OPENGL2=0 BUILD_AUTOUPDATER=0 USE_AUTOUPDATER=0
  USE_RENDERER_DLOPEN=1 USE_OPENAL=0 USE_CURL=0 USE_CODEC_VORBIS=0 USE_CODEC_OPUS=0
  USE_VOIP=0 USE_MUMBLE=0 USE_FREETYPE=0
)

build_native() {
  unpack_engine
  make -C "$top/engine" -j"$jobs" release BUILD_DIR="$top/out" BUILD_SERVER=1 \
    USE_INTERNAL_LIBS=0 USE_LOCAL_HEADERS=0 "${common_make[@]}" >"$top/make.log" 2>&1 || {
      tail -40 "$top/make.log" >&2
      echo "ioq3: the native engine build failed; the whole log is $top/make.log" >&2
      exit 1
    }
  local out="$top/out/release-linux-x86_64"
  mkdir -p "$top/game"
  copy_if_changed "$out/ioquake3.x86_64" "$top/game/ioquake3.x86_64"
  copy_if_changed "$out/ioq3ded.x86_64" "$top/game/ioq3ded.x86_64"
  copy_if_changed "$out/renderer_opengl1_x86_64.so" "$top/game/renderer_opengl1_x86_64.so"
  chmod +x "$top/game/ioquake3.x86_64" "$top/game/ioq3ded.x86_64"
}

case $target in
  native) build_native ;;
  windows) source "$here/build_windows.sh"; build_windows ;;
  *) echo "usage: $0 native|windows" >&2; exit 2 ;;
esac
echo "ioq3: $target engine ready in $top/game"
