#!/usr/bin/env bash
# The main job: builds everything (the native build and the win32 build with zorp32.dll),
# then runs an example script through the interpreter natively (build/native/kez) and under
# Wine (build/win32/kez.exe on zorp32.dll), and the example host under Wine.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
"$top/tools/bootstrap.sh"

for preset in native win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --parallel "$(nproc)"
done

example=examples/tour.kez
echo "== $example with build/native/kez"
"$top/build/native/kez" "$example" one two
echo "== $example with build/win32/kez.exe under Wine"
"$top/tools/wine-run.sh" "$top/build/win32/kez.exe" "$example" one two
echo "== build/win32/host_demo.exe under Wine"
"$top/tools/wine-run.sh" "$top/build/win32/host_demo.exe"
