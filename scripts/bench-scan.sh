#!/bin/bash
# Runs the scan benchmark (AV_ScanMemory against direct calls of the stand-in
# engine, at 1, 8 and 32 threads) under Wine.
# Usage: scripts/bench-scan.sh <64-bit Windows build dir> [rounds [ms per round]]
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:?usage: bench-scan.sh <build dir> [rounds [ms]]}" && pwd)"
shift
targets="scan_bench kave8 OrvaneAntiVirus"
cmake --build "$build" --target $targets >/dev/null
SUITE_BUILD_DIR="$build" exec "$here/wine-run.sh" "$build/bin/scan_bench.exe" "$@"
