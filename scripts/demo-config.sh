#!/bin/bash
# Screenshots of the configuration server's settings sheet, one per page, and
# of a dialog with the hyperlink label, under <build-dir>/demo/.
# Usage: scripts/demo-config.sh <build-dir>
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:?usage: demo-config.sh <build-dir>}" && pwd)"
demo="$build/bin/CorvastelSheetDemo.exe"
if [ ! -f "$demo" ]; then
  echo "demo-config: $demo is missing; build the target corvastel_sheet_demo first" >&2
  exit 1
fi
out="$build/demo"
mkdir -p "$out"
# The dial-up entries come from the remote access double beside the program
# (loaded in place of Wine's own library, see wine-env.sh).

pages=(update-urls connection proxy misc)
shots=()
for i in 0 1 2 3; do
  png="$out/config-page$((i + 1))-${pages[$i]}.png"
  "$here/screenshot.sh" "$build" "$png" "$demo" sheet "$i" 20000
  shots+=("$png")
done
png="$out/config-hyperlink-label.png"
"$here/screenshot.sh" "$build" "$png" "$demo" link 20000
shots+=("$png")

echo "Screenshots of the settings sheet and the hyperlink label:"
for s in "${shots[@]}"; do echo "  $s"; done
