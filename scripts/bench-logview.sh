#!/bin/bash
# Runs the log viewer benchmark (the viewer's open of update logs of 10k, 100k
# and 1M entries against a plain read of the same files) under Wine.
# Usage: scripts/bench-logview.sh <64-bit Windows build dir>
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:?usage: bench-logview.sh <build dir>}" && pwd)"
cmake --build "$build" --target logview_bench >/dev/null
SUITE_BUILD_DIR="$build" exec "$here/wine-run.sh" "$build/bin/logview_bench.exe"
