#!/usr/bin/env bash
# Installs what the builds need on a Debian 12 machine, only what is missing. As root it runs
# apt-get itself; otherwise it prints the lines to run and fails.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format libclang-rt-14-dev pkg-config openssl python3
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev zlib1g-dev libpng-dev
  g++-mingw-w64-i686-posix libz-mingw-w64-dev
  wine wine32:i386 xvfb xauth
  chromium
)

need_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then need_i386=1; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [[ $need_i386 -eq 0 && ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages. Run as root:" >&2
  [[ $need_i386 -eq 1 ]] && echo "  dpkg --add-architecture i386" >&2
  echo "  apt-get update" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
[[ $need_i386 -eq 1 ]] && dpkg --add-architecture i386
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
