#!/bin/bash
# The product update road and two definitions updates, step by step:
#   scripts/demo-update.sh <build-dir>
#   1. a Wine prefix (X11 driver, virtual desktop on Xvfb); the program folder
#      "C:\Program Files (x86)\Orvane & Co" with RLV_Engine.dll, Kestrow.exe,
#      Pelvaro.exe and three 1.0.0.0 libraries
#   2. the loopback update server (from the Linux side) serves the script and
#      signed files for "updates.invalid", reached through the proxy setting
#   3. the caller double runs the script while it holds two of the libraries:
#      its status reports, "Restart.bat", "Preprocess.bat", the values written
#   4. Kestrow moves the staged files and starts Pelvaro with "/q"; its window
#      is saved as <build-dir>/demo/update-restarted-updater.png; versions
#      before and after
#   5. "Pelvaro /k" ends the restarted updater
# and then a definitions update, twice, with the same programs:
#   6. the updater's layout: the configuration server registered, the engine
#      wrapper and the engine's stand-in, the updater SDK's stand-in, the
#      host's main window, user-API library and report settings, the tray
#      applet's stand-in; the loopback update server with a definition set
#   7. an update through the wizard (no content filter): Next, the download
#      paused by the SDK's stand-in (pelvaro-progress.png), the summary
#      (pelvaro-summary.png), Finish
#   8. a quiet update ("/q") while the content filter runs
#      ("ContentFilter.exe /stay"), which reloads the new definitions
#   After each: the exit code, the update log's section, LastUpdateResult,
#   the four definition values, the raw mail files with "HIWATER.MRK" and
#   what the host, its user-API library and the tray applet received.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/screenshot.sh"

. "$here/demo-common.sh"
demo_tree demo-update "${1:-}" RLV_Engine.dll Kestrow.exe Pelvaro.exe UpdateCaller.exe fixtures/stamp Corvastel.dll \
    OrvaneAntiVirus.dll kave8.dll UpdSdk.dll DORodo.dll HostMainWindow.exe TrayStandIn.exe ContentFilter.exe \
    update_demo_driver.exe
suite_wine_for "$build"
python3="$(command -v python3)"
server_pid=
watch_pid=
defs_pid=
cleanup() {
    [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    [ -n "$defs_pid" ] && kill "$defs_pid" 2>/dev/null
    shot_stop
}
trap cleanup EXIT
step() { echo; echo "== $*"; }
wine() { "${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" "$@"; }
regset() { wine reg add "$1" /v "$2" /d "$3" /f >/dev/null 2>&1; }
# start_server ROOT NAME: the loopback server, from the Linux side, serving
# ROOT with its port file and record <demo>/NAME-port, NAME-requests.jsonl;
# sets started_pid, and started_port (empty when it did not come up).
start_server() {
    local i
    rm -f "$demo/$2-port" "$demo/$2-requests.jsonl"
    "$python3" "$here/../Outside/UpdateServer/update_server.py" --root "$1" --port-file "$demo/$2-port" \
        --record "$demo/$2-requests.jsonl" --lifetime 600 &
    started_pid=$!
    for i in $(seq 1 100); do [ -s "$demo/$2-port" ] && break; sleep 0.1; done
    started_port=$(cut -d' ' -f1 "$demo/$2-port" 2>/dev/null)
}
version() {  # the file version of a Windows path, through the engine's own reader
    local v
    v=$(wine "$bin/UpdateCaller.exe" --version-of "$1" 2>/dev/null | tr -d '\r')
    echo "${v:-?}"
}

step "1. Wine prefix and the program folder"
shot_new_prefix "$build" || exit 1
regset 'HKCU\Software\Wine\Explorer' Desktop Suite
regset 'HKCU\Software\Wine\Explorer\Desktops' Suite "$SHOT_DESKTOP_SIZE"
app_unix="$WINEPREFIX/drive_c/Program Files (x86)/Orvane & Co"
app='C:\Program Files (x86)\Orvane & Co\'
mkdir -p "$app_unix" "$WINEPREFIX/drive_c/Castrel/Common" "$WINEPREFIX/drive_c/Quillmar/App" "$WINEPREFIX/drive_c/Quillmar/siftix"
cp "$bin/RLV_Engine.dll" "$bin/Kestrow.exe" "$bin/Pelvaro.exe" "$app_unix/"
for f in Free.dll Held.dll Open.dll; do cp "$bin/fixtures/lib-1.0.0.0.signed.dll" "$app_unix/$f"; done
cp "$bin/fixtures/custom.unsigned.dll" "$app_unix/Custom.dll"
regset 'HKLM\SOFTWARE\Orvane Technologies\AntiVirus' AppPath "$app"
regset 'HKLM\SOFTWARE\Orvane Technologies\AntiVirus' CommonFilesPath 'C:\Castrel\Common'
regset 'HKLM\SOFTWARE\Orvane Technologies\Quillmar' AppPath 'C:\Quillmar\App'
echo "AppPath:  $app"
ls "$app_unix" | sed 's/^/          /'
shot_start_x || exit 1

step "2. The update server for \"updates.invalid\""
www="$demo/update-www"
rm -rf "$www"; mkdir -p "$www"
cp "$bin/fixtures/lib-1.0.0.1.signed.dll" "$bin/fixtures/lib-1.0.0.1.impostor.dll" "$bin/fixtures/custom.signed.dll" "$www/"
url='http://updates.invalid/'
ini="${app}update.ini"
cat > "$www/update.txt" <<SCRIPT
# Update of the libraries, then the restart
[Libraries]
Var=\$v\$|GetFileVersion|${app}Free.dll
Condition=\$v\$|string equal|1.0.0.0
Action=download_file|${url}lib-1.0.0.1.signed.dll|Free.dll
Action=download_file|${url}lib-1.0.0.1.signed.dll|Held.dll
Action=download_file|${url}lib-1.0.0.1.signed.dll|Open.dll
Action=SetStringKey||PreviousVersion|\$v\$|SOFTWARE\\Orvane Technologies\\AntiVirus\\Update
Action=SetIntKeyIni|Update|Libraries|3|${ini}
Action=download_file|${url}custom.signed.dll|Custom.dll
Action=custom|Custom.dll|
Action=download_file|${url}lib-1.0.0.1.impostor.dll|Impostor.dll
[Restart]
Action=restart|self
SCRIPT
sed 's/$/\r/' -i "$www/update.txt"
start_server "$www" update
server_pid=$started_pid
port=$started_port
if [ -z "$port" ]; then echo "demo-update: the update server did not start" >&2; exit 1; fi
settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
wine reg add "$settings" /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null 2>&1
regset "$settings" ProxyServer "127.0.0.1:$port"
export http_proxy="http://127.0.0.1:$port"
echo "server:   127.0.0.1:$port (pid $server_pid), proxy for ${url}"
echo "script:"; tr -d '\r' < "$www/update.txt" | sed 's/^/          /'

step "3. The caller runs the script, holding Held.dll (loaded) and Open.dll (open, no sharing)"
echo "versions before: Free $(version "${app}Free.dll"), Held $(version "${app}Held.dll"), Open $(version "${app}Open.dll")"
# Keep the latest copy of the deferred-move batch file (Kestrow deletes it).
( while :; do cp "$app_unix/Temp/Preprocess.bat" "$demo/update-Preprocess.bat" 2>/dev/null; sleep 0.05; done ) &
watch_pid=$!
rm -f "$demo/update-caller.txt" "$demo/update-Preprocess.bat"
wine "$bin/UpdateCaller.exe" --engine "${app}RLV_Engine.dll" --script "${url}update.txt" \
    --record "$(wine winepath -w "$demo/update-caller.txt" 2>/dev/null | tr -d '\r')" \
    --hold-library "${app}Held.dll" --hold-file "${app}Open.dll" >/dev/null 2>&1
echo "caller exit code: $?"
echo "caller record (status reports: text, flag, detail):"
tr -d '\r' < "$demo/update-caller.txt" | sed 's/^/          /'
echo "Restart.bat:"
tr -d '\r' < "$app_unix/Restart.bat" | sed 's/^/          /'
echo "Preprocess.bat (as the run left it):"
sleep 0.5
tr -d '\r' < "$demo/update-Preprocess.bat" 2>/dev/null | sed 's/^/          /'
echo "values written:"
echo "          HKLM\\SOFTWARE\\Orvane Technologies\\AntiVirus\\Update PreviousVersion = $(wine reg query 'HKLM\SOFTWARE\Orvane Technologies\AntiVirus\Update' /v PreviousVersion 2>/dev/null | tr -d '\r' | awk '/PreviousVersion/ {print $NF}')"
echo "          update.ini: $(tr -d '\r' < "$app_unix/update.ini" | tr '\n' ' ')"
echo "          custom library calls: $(tr -d '\r' < "$app_unix/Custom.dll.calls" 2>/dev/null | tr '\n' ' ')"
echo "          Impostor.dll in place: $([ -e "$app_unix/Impostor.dll" ] && echo yes || echo no)"
echo "requests the server saw (agent, path):"
"$python3" -c 'import json,sys
for l in open(sys.argv[1]): r=json.loads(l); print("          %s %s %s" % (r.get("user_agent"), r.get("path"), r.get("status")))' "$demo/update-requests.jsonl"

step "4. Kestrow runs Preprocess.bat and starts Pelvaro /q"
if ! shot_wait_window "Castrel for Quillmar Updater"; then
    echo "demo-update: the restarted updater's window did not show" >&2
    exit 1
fi
kill "$watch_pid" 2>/dev/null; watch_pid=
shot="$demo/update-restarted-updater.png"
shot_capture "$shot" || exit 1
echo "screenshot: $shot"
echo "Preprocess.bat left: $([ -e "$app_unix/Temp/Preprocess.bat" ] && echo yes || echo no); Temp holds: $(ls "$app_unix/Temp" | wc -l) files"
echo "versions after:  Free $(version "${app}Free.dll"), Held $(version "${app}Held.dll"), Open $(version "${app}Open.dll")"

step "5. \"Pelvaro /k\" ends the restarted updater"
wine "$app_unix/Pelvaro.exe" /k >/dev/null 2>&1
echo "exit code of \"Pelvaro /k\": $?"
for i in $(seq 1 100); do shot_windows | grep -q "Castrel for Quillmar Updater" || break; sleep 0.2; done
echo "updater window still there: $(shot_windows | grep -q 'Castrel for Quillmar Updater' && echo yes || echo no)"
kill "$server_pid" 2>/dev/null; server_pid=
unset http_proxy
wine reg add "$settings" /v ProxyEnable /t REG_DWORD /d 0 /f >/dev/null 2>&1

# ---- The definitions update
drv() {  # the demo's driver of the wizard and the stand-ins (update_demo_driver.exe)
    wine "$bin/update_demo_driver.exe" "$@" 2>/dev/null | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
# wait_exit PID SECONDS: sets exit_rc to the exit code of a program this
# shell started in the background, once it has ended (bounded).
wait_exit() {
    local i
    exit_rc="still running after $2 s"
    for i in $(seq 1 $(($2 * 5))); do
        if ! kill -0 "$1" 2>/dev/null; then
            wait "$1"
            exit_rc=$?
            return 0
        fi
        sleep 0.2
    done
    return 1
}
# shot_settled OUT.PNG: captures the screen until two captures in a row are
# the same picture (at most 25 tries), so that what was drawn last is in it.
shot_settled() {
    local a="$1.a.png" b="$1.b.png" i
    shot_capture "$a" || return 1
    for i in $(seq 1 25); do
        sleep 0.2
        shot_capture "$b" || return 1
        if compare -metric AE "$a" "$b" null: >/dev/null 2>&1; then
            mv "$b" "$1"; rm -f "$a"
            return 0
        fi
        mv "$b" "$a"
    done
    mv "$a" "$1"
}
c_unix="$WINEPREFIX/drive_c"
common_unix="$c_unix/Castrel/Common"
hostapp_unix="$c_unix/Quillmar/App"
raw_unix="$c_unix/Quillmar/Raw"
updlog="$common_unix/pelvaro.log"
vs_key='HKLM\SOFTWARE\Orvane Technologies\Siftcore\VirusScanner'
av_key='HKLM\SOFTWARE\Orvane Technologies\AntiVirus'
host_title="Orvane Quillmar 9.6.0"
# make_defs DIR RECORDS DAY SEED: a definition set and its index ("NAME SIZE
# CRC32"), as the SDK's stand-in reads it; prints the files' sizes.
make_defs() {
    "$python3" - "$@" <<'PY'
import os, random, sys, zlib
folder, records, day, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
os.makedirs(folder, exist_ok=True)
rnd = random.Random(seed)
files = [("kavbase.ini", ("[Bases]\r\nRecords=%d\r\nYear=2026\r\nMonth=12\r\nDay=%d\r\n" % (records, day)).encode())]
for name, size in (("daily.avc", 400000), ("weekly.avc", 200000), ("heur.avc", 300000),
                   ("mail.avc", 250000), ("emu.avc", 350000)):
    files.append((name, bytes(rnd.randrange(65, 91) for _ in range(size))))
with open(os.path.join(folder, "index.lst"), "w") as index:
    for name, data in files:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        index.write("%s %d %08x\n" % (name, len(data), zlib.crc32(data) & 0xFFFFFFFF))
print(" ".join("%s=%d" % (n, len(d)) for n, d in files))
PY
}
# The run's section of the update log (the last one), its last entries
# when it is long.
show_log_section() {
    echo "update log C:\\Castrel\\Common\\pelvaro.log, this run's section:"
    tr -d '\r' < "$updlog" | awk '/^#Update session/ {n = 0; delete s} {s[n++] = $0} END {for (i = 0; i < n; i++) print s[i]}' \
        | sed 's/^/          /'
}
show_results() {
    echo "LastUpdateResult: $(wine reg query "$av_key" /v LastUpdateResult 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')"
    echo "the four definition values:"
    for v in EngineVersion EngineDate DBCount DBLastUpdate; do
        printf '          %-14s registry: %-22s siftix.ini: %s\n' "$v" \
            "$(wine reg query "$vs_key" /v "$v" 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')" \
            "$(tr -d '\r' < "$hostapp_unix/siftix.ini" | sed -n "/^\[VirusScanner\]/,/^\[/s/^$v=//p")"
    done
    echo "IsReloading: $(wine reg query "$vs_key" /v IsReloading 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_DWORD *//p')"
    echo "raw mail files in C:\\Quillmar\\Raw:"
    local f any=
    for f in "$raw_unix"/*; do
        [ -e "$f" ] || continue
        any=1
        echo "        -- $(basename "$f"):"
        tr -d '\r' < "$f" | sed 's/^/          /'
    done
    [ -n "$any" ] || echo "          (none)"
    drv sync-record OWL_Window "$host_title" 'C:\Quillmar\host.txt' 10000 >/dev/null
    drv sync-record '#32770' "Castrel for Quillmar" 'C:\Quillmar\tray.txt' 10000 >/dev/null
    echo "the host's main window received (message, wParam or dwData, lParam or size, text):"
    tr -d '\r' < "$c_unix/Quillmar/host.txt" 2>/dev/null | grep -v '^SYNC' | sed 's/^/          /'
    echo "the host's user-API library (DORodo.dll) was called:"
    tr -d '\r' < "$c_unix/Quillmar/userapi.txt" 2>/dev/null | grep '^QM_PostAppMessage' | sed 's/^/          /'
    echo "the tray applet received: $(tr -d '\r' < "$c_unix/Quillmar/tray.txt" 2>/dev/null | grep -v '^SYNC' | tr '\t\n' '  ')"
}
# Before each run: the records, the raw files and the log start empty.
fresh_records() {
    rm -f "$c_unix/Quillmar/host.txt" "$c_unix/Quillmar/tray.txt" "$c_unix/Quillmar/userapi.txt" \
          "$c_unix/Castrel/sdk-record.txt" "$updlog" "$raw_unix"/*
}

step "6. The definitions updater's layout and the update server"
mkdir -p "$common_unix/bases" "$hostapp_unix" "$raw_unix" "$c_unix/Quillmar/siftix"
cp "$bin/Corvastel.dll" "$bin/OrvaneAntiVirus.dll" "$bin/kave8.dll" "$app_unix/"
cp "$bin/UpdSdk.dll" "$common_unix/"
cp "$bin/DORodo.dll" "$hostapp_unix/"
printf '[Updater]\r\nLogLevel=1\r\n' > "$app_unix/AntiVirus.ini"
printf '[LogFile]\r\nUseLogFile=Yes\r\nMaxLogFileSize=1024\r\n' > "$common_unix/AntiVirus.ini"
printf '[Bases]\r\nRecords=12\r\nYear=2026\r\nMonth=1\r\nDay=2\r\n' > "$common_unix/bases/kavbase.ini"
printf '[Directories]\r\nRaw=C:\\Quillmar\\Raw\\\r\n[Domain]\r\nDomainName=example.org\r\n' > "$hostapp_unix/quillmar.ini"
printf '[Administrators]\r\nAdmin1=postmaster@example.org\r\nAdmin2=ops@example.org\r\n' > "$hostapp_unix/siftix.ini"
printf 'Definitions update: $AV_UPDATER_RESULT$\n$LIST_UPDATE_LOG$\n' > "$hostapp_unix/cfupdate.dat"
regset "$av_key\\AVCommon" Folder 'C:\Castrel\Common'
regset 'HKLM\SOFTWARE\Orvane Technologies\Quillmar' IniPath 'C:\Quillmar\App\quillmar.ini'
# Not the first run after installation (that one waits 10 s first).
wine reg add "$av_key\\Pelvaror" /v FirstRun /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine regsvr32 /s "${app}Corvastel.dll" >/dev/null 2>&1
echo "regsvr32 Corvastel.dll: exit code $?"
export UPDSDK_CONTROL='C:\Castrel\sdk-control.txt' UPDSDK_RECORD='C:\Castrel\sdk-record.txt'
export QM_USERAPI_RECORD='C:\Quillmar\userapi.txt'
: > "$c_unix/Castrel/sdk-control.txt"
defs_www="$demo/definitions-www"
rm -rf "$defs_www"
sizes1=$(make_defs "$defs_www/AntiVirus/Updates" 4711 14 one)
echo "definition set 1: $sizes1"
start_server "$defs_www" definitions
defs_pid=$started_pid
dport=$started_port
if [ -z "$dport" ]; then echo "demo-update: the definitions server did not start" >&2; exit 1; fi
source_url="http://127.0.0.1:$dport/AntiVirus/Updates/"
cat > "$common_unix/Pelvaror.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Settings>
 <Required>
  <ProductSettings><SelfRegion/></ProductSettings>
  <SourceSettings>
   <InetUpdate>0</InetUpdate>
   <UpdateSrvUrls>
    <Url>$source_url</Url>
   </UpdateSrvUrls>
  </SourceSettings>
 </Required>
 <Auxiliary>
  <ConnectionSettings>
   <UsePassiveFtpMode>1</UsePassiveFtpMode>
   <ProxySettings>
    <UseProxy>0</UseProxy><ProxyUrl></ProxyUrl><ProxyPort>0</ProxyPort>
    <ProxyRequiresAuthorization>0</ProxyRequiresAuthorization><ProxyLogin></ProxyLogin><ProxyPassword></ProxyPassword>
    <AutomaticallyDetectProxyServerAddress>0</AutomaticallyDetectProxyServerAddress><NtlmAuthorization>0</NtlmAuthorization>
   </ProxySettings>
  </ConnectionSettings>
 </Auxiliary>
</Settings>
XML
sed 's/$/\r/' -i "$common_unix/Pelvaror.xml"
echo "server:   $source_url (pid $defs_pid)"
wine "$bin/HostMainWindow.exe" /record 'C:\Quillmar\host.txt' /class OWL_Window /title "$host_title" >/dev/null 2>&1 &
wine "$bin/TrayStandIn.exe" /record 'C:\Quillmar\tray.txt' >/dev/null 2>&1 &
if ! drv wait-window OWL_Window "$host_title" 30000 || ! drv wait-window '#32770' "Castrel for Quillmar" 30000; then
    echo "demo-update: the host's window or the tray applet's stand-in did not show" >&2
    exit 1
fi
echo "running:  the host's main window \"$host_title\", the tray applet's stand-in"

step "7. An update through the wizard (no content filter)"
fresh_records
# The SDK's stand-in stops before the fourth file, tells so by the event
# "<name>.reached" and goes on once the event <name> is set.
pause=PelvaroDemoPause
printf 'pause=f:heur.avc,%s\n' "$pause" > "$c_unix/Castrel/sdk-control.txt"
wine "$app_unix/Pelvaro.exe" >/dev/null 2>&1 &
wizard_pid=$!
drv press next 30000 || exit 1
echo "welcome page: Next pressed"
if ! drv wait-event "$pause.reached" 60000; then echo "demo-update: the download did not start" >&2; exit 1; fi
# Paused: the three files before it are in, and the page shows their bytes.
before=$(( $(echo "$sizes1" | tr ' ' '\n' | sed -n '1,3s/.*=//p' | paste -sd+) ))
if ! drv wait-text 1000 "Downloading weekly.avc..." 10000 || ! drv wait-text 1005 "$before bytes" 10000; then
    echo "demo-update: the progress page does not show the paused download" >&2
    exit 1
fi
drv repaint
drv texts 1000 1005 | sed 's/^1000/          status line:/; s/^1005/          overall:/'
shot="$demo/pelvaro-progress.png"
shot_settled "$shot" || exit 1
echo "screenshot: $shot (the download paused before heur.avc)"
drv set-event "$pause"
if ! drv wait-page 1012 120000; then
    echo "demo-update: the summary page did not show" >&2
    exit 1
fi
drv repaint
drv texts 1012 1008 | sed 's/^1012/          result: /; s/^1008/          details:/'
shot="$demo/pelvaro-summary.png"
shot_settled "$shot" || exit 1
echo "screenshot: $shot"
drv press finish 10000
wait_exit "$wizard_pid" 60
echo "exit code of Pelvaro (wizard, Finish): $exit_rc"
show_log_section
show_results

step "8. A quiet update (\"/q\") while the content filter runs"
fresh_records
: > "$c_unix/Castrel/sdk-control.txt"
echo "definition set 2: $(make_defs "$defs_www/AntiVirus/Updates" 4812 15 two)"
wine "$bin/ContentFilter.exe" /stay /record 'C:\Quillmar\filter.txt' >/dev/null 2>&1 &
if ! drv wait-window QuillmarSiftcoreWnd "Quillmar's Siftcore" 30000; then
    echo "demo-update: the content filter's window did not show" >&2
    exit 1
fi
echo "running:  ContentFilter.exe /stay (its window \"Quillmar's Siftcore\", the engine wrapper from AppPath)"
# IsReloading as the filter's engine wrapper sets it, watched while the run
# installs the files and waits for the reload.
# (Straight to the file, so that its first line is there at once.)
wine "$bin/update_demo_driver.exe" watch-dword 'SOFTWARE\Orvane Technologies\Siftcore\VirusScanner' IsReloading \
    120000 > "$demo/definitions-reload.txt" 2>/dev/null &
watch_reload_pid=$!
for i in $(seq 1 150); do [ -s "$demo/definitions-reload.txt" ] && break; sleep 0.2; done
timeout 300 "${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" "$app_unix/Pelvaro.exe" /q >/dev/null 2>&1
echo "exit code of \"Pelvaro /q\": $?"
wait_exit "$watch_reload_pid" 30
echo "IsReloading during the run (the filter's reload of the new definitions):"
tr -d '\r' < "$demo/definitions-reload.txt" | sed 's/^/          /'
show_log_section
show_results
echo "the content filter's record: $(tr -d '\r' < "$c_unix/Quillmar/filter.txt" 2>/dev/null | tr '\t\n' '  ')"
drv close-window QuillmarSiftcoreWnd "Quillmar's Siftcore" 30000 && echo "content filter closed"
echo "requests the definitions server saw (path, status, bytes):"
"$python3" -c 'import json,sys
for l in open(sys.argv[1]): r=json.loads(l); print("          %s %s %s" % (r.get("path"), r.get("status"), r.get("bytes")))' \
    "$demo/definitions-requests.jsonl"
kill "$defs_pid" 2>/dev/null; defs_pid=

cleanup
trap - EXIT
echo
echo "demo done; screenshots in $demo"
