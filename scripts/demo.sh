#!/bin/bash
# Demo of the suite, step by step:  scripts/demo.sh <build-dir>
#   1. a Wine prefix (X11 driver, virtual desktop on Xvfb) with the suite's
#      registry values
#   2. the definitions updater Pelvaro starts; its welcome page is saved as a
#      screenshot under <build-dir>/demo/
#   3. a second start with "/k" stops it; both exit codes are printed
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/screenshot.sh"

. "$here/demo-common.sh"
demo_tree demo "${1:-}" Pelvaro.exe
suite_wine_for "$build"

step() { echo; echo "== $*"; }
trap shot_stop EXIT

step "1. Wine prefix with the X11 driver and a 1024x768 virtual desktop"
shot_new_prefix "$build" || exit 1
# Every program of this prefix opens in the virtual desktop "Suite", so the
# demo starts the programs itself and sees their exit codes.
"${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Suite /f >/dev/null 2>&1
"${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Suite /d "$SHOT_DESKTOP_SIZE" /f >/dev/null 2>&1
mkdir -p "$WINEPREFIX/drive_c/Castrel/Common" "$WINEPREFIX/drive_c/Quillmar/App" "$WINEPREFIX/drive_c/Quillmar/siftix"
"${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" reg add 'HKLM\SOFTWARE\Orvane Technologies\AntiVirus' /v CommonFilesPath /d 'C:\Castrel\Common' /f >/dev/null 2>&1
"${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" reg add 'HKLM\SOFTWARE\Orvane Technologies\Quillmar' /v AppPath /d 'C:\Quillmar\App' /f >/dev/null 2>&1
echo "prefix:   $WINEPREFIX ($WINEARCH, run by $SUITE_WINE)"
echo "settings: CommonFilesPath=C:\\Castrel\\Common, host AppPath=C:\\Quillmar\\App"
shot_start_x || exit 1
echo "display:  $DISPLAY"

step "2. Pelvaro starts and shows its welcome page"
"${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" "$bin/Pelvaro.exe" >/dev/null 2>&1 &
pelvaro_pid=$!
if ! shot_wait_window "Castrel for Quillmar Updater"; then
    echo "demo: the updater's window did not show" >&2
    exit 1
fi
runlogs=$(ls "$WINEPREFIX/drive_c/Quillmar/siftix" 2>/dev/null | tr '\n' ' ')
echo "run log while it runs: C:\\Quillmar\\siftix\\${runlogs:-<none>}"
shot="$demo/pelvaro-welcome.png"
shot_capture "$shot" || exit 1
echo "screenshot: $shot"

step "3. \"Pelvaro /k\" stops the running updater"
"${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" "$bin/Pelvaro.exe" /k >/dev/null 2>&1
stop_rc=$?
first_rc=
for i in $(seq 1 100); do
    if ! kill -0 "$pelvaro_pid" 2>/dev/null; then
        wait "$pelvaro_pid"
        first_rc=$?
        break
    fi
    sleep 0.2
done
echo "exit code of \"Pelvaro /k\":        $stop_rc"
echo "exit code of the running Pelvaro: ${first_rc:-still running after 20 s}"
left=$(ls "$WINEPREFIX/drive_c/Quillmar/siftix" 2>/dev/null | wc -l)
echo "run logs left behind: $left"

shot_stop
trap - EXIT
echo
echo "demo done; screenshot in $demo"
