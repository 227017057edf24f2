#!/usr/bin/env bash
# The main job. Builds everything quietly (the native build and the win32 build with
# zorp32.dll; build output only on failure), renders every scene of examples/demo headless
# under Wine with a fixed time step, writes their screenshots to build/demo/ and prints one
# line per scene, then runs the script tour through the interpreter natively
# (build/native/kez) and under Wine (build/win32/kez.exe), and the example host.
#
#   tools/run.sh                  the above
#   tools/run.sh --window SCENE   builds, then opens SCENE interactively on the current display
#                                 (the scene reloads when its file changes)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

frames=300
step=0.0166666666666667   # 60 frames per second of scene time

usage() {
  echo "usage: tools/run.sh [--window SCENE]" >&2
  exit 2
}
window_scene=
case "${1:-}" in
  "") ;;
  --window) [ $# -eq 2 ] || usage; window_scene=$(realpath -m "$2") ;;
  *) usage ;;
esac
cd "$top"

"$top/tools/bootstrap.sh"

log_dir="$top/build/logs"
mkdir -p "$log_dir"
build_quietly() {
  local preset=$1 log="$log_dir/build-$1.log"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" --parallel "$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "run.sh: the $preset build failed (log: $log)" >&2
    exit 1
  fi
}

# Wine's console output ends lines with CR LF.
wine_run() { "$top/tools/wine-run.sh" "$@" | tr -d '\r'; }

if [ -n "$window_scene" ]; then
  build_quietly win32
  [ -n "${DISPLAY:-}" ] || { echo "run.sh: --window needs a display (DISPLAY is not set)" >&2; exit 1; }
  # No time limit on an interactive session.
  ZORP_TEST_TIMEOUT=0 exec "$top/tools/wine-run.sh" "$top/build/win32/zorp_demo.exe" "$window_scene"
fi

for preset in native win32; do build_quietly "$preset"; done

# One private X server and one Wine server for every Windows program below, started quietly
# and stopped at the end (the Wine server first, so that nothing talks to a vanished display).
export WINEPREFIX=${ZORP_WINEPREFIX:-$top/build/wineprefix}
cleanup() {
  [ -n "${started_wineserver:-}" ] && { wineserver -k; wineserver -w; } >/dev/null 2>&1 || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    sleep 1
    if kill -0 "$xvfb_pid" 2>/dev/null; then export DISPLAY=":$n"; break; fi
    xvfb_pid=
  done
  [ -n "${DISPLAY:-}" ] || { echo "run.sh: no X server could be started" >&2; exit 1; }
fi
"$top/tools/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true   # creates the prefix once
wineserver -p 60 >/dev/null 2>&1 && started_wineserver=1

shots="$top/build/demo"
mkdir -p "$shots"
echo "== examples/demo scenes: $frames frames each at a fixed step of 1/60 s (build/win32/zorp_demo.exe under Wine)"
first=1
for scene in examples/demo/*.kez; do
  name=$(basename "$scene" .kez)
  if ! report=$(wine_run "$top/build/win32/zorp_demo.exe" --frames "$frames" --fixed-step "$step" \
                  --screenshot "build/demo/$name.png" "$scene" 2>&1); then
    echo "$report" >&2
    echo "run.sh: the scene $scene failed" >&2
    exit 1
  fi
  if [ -n "$first" ]; then
    # The context is the same for every scene: described once.
    echo "$report" | sed -n 's/^renderer: /   renderer: /p; s/^OpenGL: /   OpenGL:   /p; s/^Quib: /   Quib:     /p'
    first=
  fi
  timing=$(echo "$report" | sed -n 's/^frames: \([0-9]*\), mean frame time \(.*\)$/\1 frames, mean frame time \2/p')
  printf '   %-10s %s, screenshot %s\n' "$name:" "$timing" "build/demo/$name.png"
done

example=examples/tour.kez
echo "== $example with build/native/kez"
"$top/build/native/kez" "$example" one two
echo "== $example with build/win32/kez.exe under Wine"
wine_run "$top/build/win32/kez.exe" "$example" one two
echo "== build/win32/host_demo.exe under Wine"
wine_run "$top/build/win32/host_demo.exe"
