#!/bin/bash
# Long run of every fuzz target (the XML class's and the update script's): scripts/fuzz-all.sh <native-build> <seconds>
# Each target runs for <seconds> over its seed corpus (fuzz/corpus/<target>)
# plus a growing corpus kept in <native-build>/fuzz/work/<target>. Exits
# non-zero when any target reports a finding (its input is kept in
# <native-build>/fuzz/artifacts/).
set -u
build="${1:?usage: fuzz-all.sh <native-build> <seconds>}"
seconds="${2:-600}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$build/fuzz"
if ! ls "$bin"/fuzz_* >/dev/null 2>&1; then
  echo "fuzz-all: no fuzz targets in $bin (native clang build with SUITE_SANITIZE=ON)" >&2
  exit 2
fi
failed=0
for exe in "$bin"/fuzz_*; do
  [ -x "$exe" ] || continue
  name="$(basename "$exe")"
  target="${name#fuzz_}"
  work="$bin/work/$target"
  mkdir -p "$work" "$bin/artifacts"
  echo "fuzz-all: $name for ${seconds}s"
  extra=()
  case "$target" in edit|filemode|parse) extra=(-max_len=4096 -len_control=0) ;; esac
  if ! "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 "${extra[@]}" \
       -artifact_prefix="$bin/artifacts/$target-" "$work" "$here/fuzz/corpus/$target" \
       > "$bin/$name.log" 2>&1; then
    echo "fuzz-all: $name found a fault; see $bin/$name.log" >&2
    grep -E 'FUZZ FINDING|ERROR|SUMMARY' "$bin/$name.log" | head -5 >&2
    failed=1
  fi
done
exit $failed
