#!/bin/bash
# Runs the scan benchmark (AV_ScanMemory against direct calls of the stand-in
# engine, at 1, 8 and 32 threads) under Wine.
# Usage: scripts/bench-scan.sh <64-bit Windows build dir> [rounds [ms per round]]
# When that build tree does not include bench/scan, the benchmark is built in
# "<build dir>-scanbench" from a view of the sources that adds it
# ("<build dir>-scanbench-src", symbolic links into the repository).
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="$(cd "${1:?usage: bench-scan.sh <build dir> [rounds [ms]]}" && pwd)"
shift
targets="scan_bench kave8 OrvaneAntiVirus"
if ! cmake --build "$build" --target $targets >/dev/null 2>&1; then
  view="$build-scanbench-src"
  rm -rf "$view"
  mkdir -p "$view"
  for d in cmake scripts Common Framework OrvaneAntiVirus Outside; do ln -s "$repo/$d" "$view/$d"; done
  cp "$repo/CMakeLists.txt" "$view/"
  mkdir "$view/bench"
  ln -s "$repo/bench/scan" "$view/bench/scan"
  echo 'add_subdirectory(scan)' > "$view/bench/CMakeLists.txt"
  build="$build-scanbench"
  cmake -S "$view" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-x86_64.cmake" >/dev/null
  cmake --build "$build" -j4 --target $targets >/dev/null
fi
SUITE_BUILD_DIR="$build" exec "$here/wine-run.sh" "$build/bin/scan_bench.exe" "$@"
