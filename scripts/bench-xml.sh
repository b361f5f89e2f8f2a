#!/bin/bash
# XML parse benchmark against pugixml, tinyxml2 and libxml2, in one run:
#   scripts/bench-xml.sh [max-MB]     (default 64)
# Builds a native release tree without the sanitizers (build/bench) and runs it.
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SUITE_BENCH_BUILD:-$here/build/bench}"
cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=Release -DSUITE_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target bench_xml >/dev/null
exec "$build/bench/bench_xml" "$@"
