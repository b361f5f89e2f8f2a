#!/bin/bash
# XML parse benchmark against pugixml, tinyxml2 and libxml2, in one run:
#   scripts/bench-xml.sh [max-MB]     (default 64)
# Builds a native release tree without the sanitizers (build/bench) and runs it.
# The reference libraries are the distribution's, built with its GCC at -O2;
# the suite's code is built here with the same compiler and the same -O2.
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SUITE_BENCH_BUILD:-$here/build/bench}"
cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DSUITE_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-3}" --target bench_xml >/dev/null
exec "$build/bench/bench_xml" "$@"
