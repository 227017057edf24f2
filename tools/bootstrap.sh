#!/usr/bin/env bash
# Installs, from Debian's packages, everything the project needs to build and test,
# and does nothing when all of it is already there. Runs as root or through sudo.
set -euo pipefail

packages=(
  cmake make g++ python3 pkg-config
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
  xvfb xauth xdotool
  libgl1:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386
  khronos-api
  clang libclang-rt-14-dev  # the fuzz preset: clang with the libFuzzer runtime
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f '${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

echo "bootstrap: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi
as_root apt-get update -qq
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
