#!/bin/bash
# Scans a clean file, a file holding the stand-in engine's test signature and
# two text buffers through the engine wrapper, as the host's content filter
# does: the host's main window and the content filter stand-ins run in a demo
# Wine prefix of their own, the filter loads OrvaneAntiVirus.dll by path and
# prints each result code and detail text.
# Usage: scripts/demo-scan.sh <build-dir>
set -u -o pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/wine-env.sh"

. "$here/demo-common.sh"
demo_tree demo-scan "${1:-}" ContentFilter.exe HostMainWindow.exe OrvaneAntiVirus.dll kave8.dll DORodo.dll
suite_wine_for "$build"
echo "== $(suite_tree_arch "$build") tree $build, run by $SUITE_WINE"

prefix="$build/wine/demo-scan"
suite_clone_prefix "$build/wine/template" "$prefix" || exit 125
export WINEPREFIX="$prefix"
"${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINESERVER" -p
trap '"$SUITE_WINESERVER" -k 2>/dev/null; "$SUITE_WINESERVER" -w 2>/dev/null' EXIT

wine() { "${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" "$@"; }
winpath() { "${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
regset() { wine reg add "$1" /v "$2" /d "$3" /f >/dev/null 2>&1; }

# The scene: the suite's folders, a host installation, two files to scan.
root="$prefix/drive_c/demo"
mkdir -p "$root/common" "$root/data/bases" "$root/host/App/Queues/Temp" "$root/files"
printf 'Hello,\r\nthis message is clean.\r\n' > "$root/files/clean.txt"
printf 'Attachment follows.\r\nX5O!KAVE8-STANDARD-ANTIVIRUS-TEST-SIGNATURE!$H+H*\r\n' > "$root/files/signature.txt"
printf '[Directories]\r\nTemp=C:\\demo\\host\\App\\Queues\\Temp\\\r\n' > "$root/host/App/quillmar.ini"
cp "$bin/DORodo.dll" "$root/host/App/"

av='HKLM\SOFTWARE\Orvane Technologies\AntiVirus'
qm='HKLM\SOFTWARE\Orvane Technologies\Quillmar'
regset "$av" CommonFilesPath 'C:\demo\common'
regset "$av" AppPath "$(winpath "$bin")"
regset "$av\\AVCommon" Folder 'C:\demo\data\'
regset "$qm" AppPath 'C:\demo\host\App'
regset "$qm" IniPath 'C:\demo\host\App\quillmar.ini'
regset "$qm" Version '9.6.0'

# The host's main window, as it runs beside its content filter.
wine "$bin/HostMainWindow.exe" /record 'C:\demo\host-window.txt' &
host_pid=$!

echo "== content filter scans through $(winpath "$bin")\\OrvaneAntiVirus.dll"
out="$(wine "$bin/ContentFilter.exe" /threads 4 \
        /scan 'C:\demo\files\clean.txt' \
        /scan 'C:\demo\files\signature.txt' \
        /scanmem 'a clean text buffer' \
        /scanmem 'buffer with X5O!KAVE8-STANDARD-ANTIVIRUS-TEST-SIGNATURE!$H+H* inside' 2>/dev/null | tr -d '\r')"
rc=$?
printf '%-8s %-36s %-6s %s\n' KIND OBJECT CODE DETAIL
printf '%s\n' "$out" | while IFS=$'\t' read -r kind object code detail; do
  case "$kind" in
    file|memory) printf '%-8s %-36s %-6s %s\n' "$kind" "${object//\\\\/\\}" "$code" "${detail:-(none)}" ;;
    *) printf '%s %s\n' "$kind" "$object" ;;
  esac
done
kill "$host_pid" 2>/dev/null
wait "$host_pid" 2>/dev/null
echo "== result codes: 7750 clean, 7751 infected (detail: the name found), 7756 error, 7757 not scanned, 7758 suspicious"
exit $rc
