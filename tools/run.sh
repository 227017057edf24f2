#!/usr/bin/env bash
# The main job: builds zorp32.dll and the example host, and runs the host under Wine.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
"$top/tools/bootstrap.sh"

cmake --preset win32 >/dev/null
cmake --build --preset win32 --parallel "$(nproc)" --target host_demo
"$top/tools/wine-run.sh" "$top/build/win32/host_demo.exe"
