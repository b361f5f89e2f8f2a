#!/bin/bash
# Runs the plug-in benchmark (FlarewatchInline with lists of 10 and 10,000
# entries, alternating rounds) under Wine.
# Usage: scripts/bench-plugin.sh <64-bit Windows build dir> [rounds [messages per round]]
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:?usage: bench-plugin.sh <build dir> [rounds [messages]]}" && pwd)"
shift
cmake --build "$build" --target plugin_bench Brenvik asapsdk >/dev/null
SUITE_BUILD_DIR="$build" exec "$here/wine-run.sh" "$build/bin/plugin_bench.exe" "$@"
