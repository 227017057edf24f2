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

# One Xvfb for the whole run: without a display, the script runs itself again under
# xvfb-run, which picks a free display number.
if [ -z "${DISPLAY:-}" ] && [[ " ${presets[*]} " == *" win32 "* ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "${presets[@]}"
fi

# One Wine server for the whole run, instead of one per test program.
cleanup() {
  [ -n "${started_wineserver:-}" ] && WINEPREFIX="$top/build/wineprefix" wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

status=0
for p in "${presets[@]}"; do
  echo "== $p: configure and build"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" --parallel "$(nproc)"
  if [ "$p" = win32 ]; then
    "$top/tools/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true   # creates the prefix once
    # That call's own server ends as soon as its program does; while it runs, no second server
    # can start, and without one that persists, every gap between Windows programs stops the
    # server and a program connecting as it goes down fails ("Connection reset by peer").
    WINEPREFIX="$top/build/wineprefix" wineserver -w
    WINEPREFIX="$top/build/wineprefix" wineserver -p 60 && started_wineserver=1
  fi
  echo "== $p: test"
  ctest --preset "$p" --parallel "$(nproc)" || status=1
done
exit $status
