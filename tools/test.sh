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

status=0
for p in "${presets[@]}"; do
  echo "== $p: configure and build"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" --parallel "$(nproc)"
  if [ "$p" = win32 ]; then
    "$top/tools/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true   # creates the prefix once
  fi
  # The win32 test preset runs a failing test once more: under load, Wine now and then loses a
  # program (its client drops the connection to the server, or the process never ends) through
  # no fault of the test. A real fault fails both times.
  echo "== $p: test"
  ctest --preset "$p" --parallel "$(nproc)" || status=1
done
exit $status
