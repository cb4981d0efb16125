#!/usr/bin/env bash
# Installs what the real-game tier needs on a Debian 12 machine, only what is missing: the
# engine's build tools and libraries, OpenArena's data and native game modules, Mesa, and for the
# Windows build the 32-bit Mesa for wine and the source packages of SDL2 and libjpeg (which need
# deb-src lines: added for the archive the machine already uses).
#
#   scripts/setup-real-game.sh [native] [windows]
set -euo pipefail

packages=(
  make patch gcc bc iproute2 nftables vde2 xvfb xauth xdotool
  libsdl2-dev libjpeg-dev zlib1g-dev libgl-dev libgl1-mesa-dri
  openarena openarena-data
)
windows=0
for target in "$@"; do [[ $target == windows ]] && windows=1; done
if [[ $windows -eq 1 ]]; then
  packages+=(
    dpkg-dev g++-mingw-w64-i686-posix nasm cmake
    wine wine32:i386 libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sources_file=/etc/apt/sources.list.d/qv-deb-src.sources
need_src=0
if [[ $windows -eq 1 ]] && ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  need_src=1
fi

if [[ ${#missing[@]} -eq 0 && $need_src -eq 0 ]]; then
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "real game: missing packages. Run as root:" >&2
  [[ $need_src -eq 1 ]] && echo "  add deb-src lines for bookworm main to $sources_file" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [[ $need_src -eq 1 ]]; then
  # The same archive and suites as the binary lines, for apt-get source.
  uri=$(grep -rhs '^URIs:' /etc/apt/sources.list.d/*.sources | head -1 | awk '{print $2}')
  uri=${uri:-http://deb.debian.org/debian}
  cat >"$sources_file" <<EOF
Types: deb-src
URIs: $uri
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
fi
if ! dpkg --print-foreign-architectures | grep -qx i386 && [[ $windows -eq 1 ]]; then
  dpkg --add-architecture i386
fi
echo "real game: installing ${missing[*]}"
apt-get update -q
if [[ ${#missing[@]} -gt 0 ]]; then
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
