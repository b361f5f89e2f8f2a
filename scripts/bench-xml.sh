#!/bin/bash
# XML parse benchmark against pugixml, rapidxml (in-situ), tinyxml2 and
# libxml2, in one run:
#   scripts/bench-xml.sh [max-MB [kind [parties [rounds]]]]     (default 64)
# Builds a native release tree without the sanitizers (build/bench) and runs
# it. The suite's code and rapidxml (a header) are built here with the same
# GCC at -O2; pugixml, tinyxml2 and libxml2 are the distribution's shared
# libraries, built by its GCC with its default flags (-O2, printed below).
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SUITE_BENCH_BUILD:-$here/build/bench}"
cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DSUITE_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-3}" --target bench_xml >/dev/null
echo "compiler: $(g++ --version | head -n 1)"
versions=$(dpkg-query -W -f='${Package} ${Version}, ' libpugixml1v5 libtinyxml2-9 libxml2 librapidxml-dev 2>/dev/null || true)
echo "distribution packages: ${versions%, }"
if command -v dpkg-buildflags >/dev/null; then
  echo "the distribution's default C++ build flags: $(cd / && dpkg-buildflags --get CXXFLAGS)"
fi
exec "$build/bench/bench_xml" "$@"
