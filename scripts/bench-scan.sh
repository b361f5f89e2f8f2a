#!/bin/bash
# Runs the scan benchmark (AV_ScanMemory against direct engine calls) under
# Wine. Usage: scripts/bench-scan.sh <build dir>   (a 64-bit Windows build tree)
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:?usage: bench-scan.sh <build dir>}" && pwd)"
cmake --build "$build" --target scan_bench kave8 OrvaneAntiVirus >/dev/null
SUITE_BUILD_DIR="$build" shift
exec "$here/wine-run.sh" "$build/bin/scan_bench.exe" "$@"
