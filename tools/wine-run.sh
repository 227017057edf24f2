#!/usr/bin/env bash
# Runs a Windows program of the win32 build under Wine: the emulator CTest uses.
#
# The prefix lives under build/ and is created on first use with windows unmanaged (hiding a
# managed window costs seconds without a window manager). Wine's own messages and its crash
# debugger are off, so a crashing program fails at once. Without a display the program runs
# under a private Xvfb. How long a program may run is CTest's business (the test presets'
# timeout), not this wrapper's.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX=$here/../build/wineprefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

make_prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.zorp-ready" ]; then
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.zorp-ready"
  fi
  flock -u 9
}
[ -f "$WINEPREFIX/.zorp-ready" ] || make_prefix

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" wine "$@"
fi
exec wine "$@"
