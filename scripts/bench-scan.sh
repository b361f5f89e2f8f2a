#!/bin/bash
# Runs the scan benchmark under Wine: at 1, 8 and 32 threads, direct calls of
# the stand-in engine, the same plus the settings read every wrapper scan
# makes, and AV_ScanMemory; the two ratios come last.
# Usage: scripts/bench-scan.sh [<build dir>|all] [rounds [ms per round]]
#   <build dir>  one Windows tree (its own Wine: 32-bit for build/win32)
#   all          (the default) build/win, and build/win32 too where this
#                machine runs 32-bit code (scripts/probe-win32.sh)
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
which="${1:-all}"
[ $# -gt 0 ] && shift

trees=()
if [ "$which" = all ]; then
  trees+=("$root/build/win")
  if why=$("$here/probe-win32.sh" "$root/build/win32"); then
    trees+=("$root/build/win32")
  else
    echo "bench-scan: the 32-bit files are not measured: $why"
  fi
else
  trees+=("$which")
fi

rc=0
for tree in "${trees[@]}"; do
  if [ ! -f "$tree/CMakeCache.txt" ]; then
    echo "bench-scan: $tree is not configured; run make build-win (or build-win32) first" >&2
    rc=1
    continue
  fi
  build="$(cd "$tree" && pwd)"
  echo "== $build"
  cmake --build "$build" --target scan_bench kave8 OrvaneAntiVirus >/dev/null || { rc=1; continue; }
  SUITE_BUILD_DIR="$build" "$here/wine-run.sh" "$build/bin/scan_bench.exe" "$@" || rc=1
done
exit $rc
