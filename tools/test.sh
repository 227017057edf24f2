#!/usr/bin/env bash
# Builds and runs every test: native, sanitized native, sanitized native with a full collection
# at every collector check (finds missing barriers), and the win32 build under Wine.
# Usage: tools/test.sh [preset...]   (default: native asan stress win32)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
"$top/tools/bootstrap.sh"

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native asan stress win32)

# One Xvfb and one Wine server for the whole run, instead of one per test program.
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${started_wineserver:-}" ] && WINEPREFIX="$top/build/wineprefix" wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && [[ " ${presets[*]} " == *" win32 "* ]]; then
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    sleep 1
    if kill -0 "$xvfb_pid" 2>/dev/null; then export DISPLAY=":$n"; break; fi
    xvfb_pid=
  done
fi

status=0
for p in "${presets[@]}"; do
  echo "== $p: configure and build"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" --parallel "$(nproc)"
  if [ "$p" = win32 ]; then
    "$top/tools/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true   # creates the prefix once
    WINEPREFIX="$top/build/wineprefix" wineserver -p 60 && started_wineserver=1
  fi
  echo "== $p: test"
  ctest --preset "$p" --parallel "$(nproc)" || status=1
done
exit $status
