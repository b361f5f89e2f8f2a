#!/bin/bash
# The tray applet and the log viewer in the virtual desktop, step by step:
#   scripts/demo-tray.sh <build-dir>
#   1. a Wine prefix (X11 driver, virtual desktop with its tray on Xvfb) with
#      the definitions' status, the last update run, the viewer's ExeName and
#      an update log of four runs in CommonFilesPath
#   2. Tovenik starts; its icon shows in the desktop's tray
#   3. a right-click on the icon opens the applet's menu: tray-menu.png
#   4. "Properties..." shows the applet's dialog: tray-properties.png
#   5. "View Castrel Update Logs..." starts the viewer on the log: one run
#      selected (viewer-one-run.png), then the root (viewer-all-runs.png)
#   6. "Lindrel /k" and "Tovenik /k" end both; their exit codes
# TrayViewerDemo.exe does each step inside the desktop and waits (bounded)
# for what it caused to show; every picture is taken once the screen is still.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/screenshot.sh"

. "$here/demo-common.sh"
demo_tree demo-tray "${1:-}" Tovenik.exe Lindrel.exe TrayViewerDemo.exe
suite_wine_for "$build"

step() { echo; echo "== $*"; }
wine() { "${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" "$@"; }
regset() { wine reg add "$1" /v "$2" /d "$3" /f >/dev/null 2>&1; }
fail() { echo "demo-tray: $*" >&2; exit 1; }
drive() {  # one step of the driver; its complaint, if any, ends the demo
    local rc
    wine "$app_unix/TrayViewerDemo.exe" "$@" >"$demo/tray-step.txt" 2>/dev/null
    rc=$?
    tr -d '\r' < "$demo/tray-step.txt" | sed 's/^/          /'
    rm -f "$demo/tray-step.txt"
    [ "$rc" -eq 0 ] || fail "step \"$*\" did not come about"
}
# settled_capture <out.png>: the screen once two captures 0.3 s apart are the
# same (at most 10 s), so that no half-painted window is saved.
settled_capture() {
    local a="$1.a.png" b="$1.b.png" i sa sb=
    import -window root "$a" || return 1
    sa=$(convert "$a" rgb:- | md5sum)
    for i in $(seq 1 30); do
        sleep 0.3
        import -window root "$b" || return 1
        sb=$(convert "$b" rgb:- | md5sum)
        [ "$sa" = "$sb" ] && break
        mv "$b" "$a"; sa=$sb
    done
    mv "$b" "$1"; rm -f "$a"
    echo "screenshot: $1"
}

trap shot_stop EXIT

step "1. Wine prefix, status values and an update log of four runs"
shot_new_prefix "$build" || exit 1
regset 'HKCU\Software\Wine\Explorer' Desktop Suite
regset 'HKCU\Software\Wine\Explorer\Desktops' Suite "$SHOT_DESKTOP_SIZE"
app_unix="$WINEPREFIX/drive_c/Program Files/Orvane & Co"
app='C:\Program Files\Orvane & Co'
common_unix="$WINEPREFIX/drive_c/Castrel/Common"
mkdir -p "$app_unix" "$common_unix"
cp "$bin/Tovenik.exe" "$bin/Lindrel.exe" "$bin/TrayViewerDemo.exe" "$app_unix/"
av='HKLM\SOFTWARE\Orvane Technologies\AntiVirus'
vs='HKLM\SOFTWARE\Orvane Technologies\Siftcore\VirusScanner'
regset "$av" CommonFilesPath 'C:\Castrel\Common'
regset "$av" LastUpdateRun '2026-12-15 21:30:12'
regset "$av\\LogViewer" ExeName "\"$app\\Lindrel.exe\""
regset "$vs" EngineVersion '8.1.2'
regset "$vs" DBCount '413027'
regset "$vs" DBLastUpdate '2026-12-15'
# Four runs of the updater's log, the newest last; the second failed.
{
    printf '#Update session at 06:30:00 on 2026-12-12\r\nDate\tTime\tAction\tStatus\tObject\r\n'
    printf '2026-12-12\t06:30:00\t-- CSUPDATER START --\t\t\r\n'
    printf '2026-12-12\t06:30:02\tConnecting to update server\tOK\tupdates.orvanetech.example\r\n'
    printf '2026-12-12\t06:30:04\tDownloading definitions\tOK\tdaily.avc\r\n'
    printf '2026-12-12\t06:30:09\tInstalling definitions\tOK\t412 880 definitions\r\n'
    printf '2026-12-12\t06:30:10\t-- CSUPDATER END   --\t\t\r\n\r\n'
    printf '#Update session at 09:30:00 on 2026-12-13\r\nDate\tTime\tAction\tStatus\tObject\r\n'
    printf '2026-12-13\t09:30:00\t-- CSUPDATER START --\t\t\r\n'
    printf '2026-12-13\t09:30:02\tConnecting to update server\tFAILED\tupdates.orvanetech.example\r\n'
    printf '2026-12-13\t09:30:02\t-- CSUPDATER END   --\t\t\r\n\r\n'
    printf '#Update session at 14:30:00 on 2026-12-14\r\nDate\tTime\tAction\tStatus\tObject\r\n'
    printf '2026-12-14\t14:30:00\t-- CSUPDATER START --\t\t\r\n'
    printf '2026-12-14\t14:30:01\tConnecting to update server\tOK\tupdates.orvanetech.example\r\n'
    printf '2026-12-14\t14:30:03\tDefinitions up to date\tOK\t\r\n'
    printf '2026-12-14\t14:30:03\t-- CSUPDATER END   --\t\t\r\n\r\n'
    printf '#Update session at 21:30:00 on 2026-12-15\r\nDate\tTime\tAction\tStatus\tObject\r\n'
    printf '2026-12-15\t21:30:00\t-- CSUPDATER START --\t\t\r\n'
    printf '2026-12-15\t21:30:02\tConnecting to update server\tOK\tupdates.orvanetech.example\r\n'
    printf '2026-12-15\t21:30:05\tDownloading definitions\tOK\tdaily.avc\r\n'
    printf '2026-12-15\t21:30:06\tDownloading definitions\tOK\tmain.avc\r\n'
    printf '2026-12-15\t21:30:11\tInstalling definitions\tOK\t413 027 definitions\r\n'
    printf '2026-12-15\t21:30:12\t-- CSUPDATER END   --\t\t\r\n\r\n'
} > "$common_unix/pelvaro.log"
echo "prefix:   $WINEPREFIX ($WINEARCH, run by $SUITE_WINE)"
echo "status:   engine 8.1.2, 413027 definitions of 2026-12-15, last update run 2026-12-15 21:30:12"
echo "viewer:   LogViewer ExeName = \"$app\\Lindrel.exe\""
echo "log:      C:\\Castrel\\Common\\pelvaro.log, runs of 5, 3, 4 and 6 rows"
shot_start_x || exit 1
echo "display:  $DISPLAY"

step "2. Tovenik starts (hidden; its icon in the tray)"
wine "$app_unix/Tovenik.exe" >/dev/null 2>&1 &
tovenik_pid=$!

step "3. A right-click on the icon opens the applet's menu"
drive menu
settled_capture "$demo/tray-menu.png" || exit 1

step "4. \"Properties...\" shows the applet's dialog"
drive pick o
drive shown
settled_capture "$demo/tray-properties.png" || exit 1
drive hide

step "5. \"View Castrel Update Logs...\" starts the viewer on the log"
drive menu
drive pick l
# All runs first (6 + 4 + 3 + 5 rows and a separator after each), then the
# newest run (the tree's first under the root), then the root again.
drive viewer 22
drive select 1 6
settled_capture "$demo/viewer-one-run.png" || exit 1
drive select 0 22
settled_capture "$demo/viewer-all-runs.png" || exit 1

step "6. \"Lindrel /k\" and \"Tovenik /k\" end both"
wine "$app_unix/Lindrel.exe" /k >/dev/null 2>&1
echo "exit code of \"Lindrel /k\": $?"
wine "$app_unix/Tovenik.exe" /k >/dev/null 2>&1
echo "exit code of \"Tovenik /k\": $?"
tovenik_rc=
for i in $(seq 1 100); do
    if ! kill -0 "$tovenik_pid" 2>/dev/null; then
        wait "$tovenik_pid"
        tovenik_rc=$?
        break
    fi
    sleep 0.2
done
echo "exit code of the running Tovenik: ${tovenik_rc:-still running after 20 s}"

shot_stop
trap - EXIT
echo
echo "demo done; screenshots of the tray applet and the viewer:"
for s in tray-menu tray-properties viewer-one-run viewer-all-runs; do echo "  $demo/$s.png"; done
