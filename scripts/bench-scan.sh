#!/bin/bash
# Runs the scan benchmark (AV_ScanMemory against direct calls of the stand-in
# engine, at 1, 8 and 32 threads) under Wine.
# Usage: scripts/bench-scan.sh <64-bit Windows build dir> [rounds [ms per round]]
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:?usage: bench-scan.sh <build dir> [rounds [ms]]}" && pwd)"
shift
if ! cmake --build "$build" --target scan_bench kave8 OrvaneAntiVirus >/dev/null; then
  echo "bench-scan: could not build scan_bench in $build (is bench/scan added to the build?)" >&2
  exit 2
fi
SUITE_BUILD_DIR="$build" exec "$here/wine-run.sh" "$build/bin/scan_bench.exe" "$@"
