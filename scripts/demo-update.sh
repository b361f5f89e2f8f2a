#!/bin/bash
# The product update road, step by step:  scripts/demo-update.sh <build-dir>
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
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/screenshot.sh"

if [ $# -lt 1 ]; then
    echo "usage: $0 <build-dir>" >&2
    exit 2
fi
build="$(cd "$1" && pwd)"
bin="$build/bin"
demo="$build/demo"
mkdir -p "$demo"
for f in RLV_Engine.dll Kestrow.exe Pelvaro.exe UpdateCaller.exe fixtures/stamp; do
    if [ ! -f "$bin/$f" ]; then
        echo "demo-update: $bin/$f is missing; build the suite first" >&2
        exit 1
    fi
done
python3="$(command -v python3)"
server_pid=
watch_pid=
cleanup() {
    [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    shot_stop
}
trap cleanup EXIT
step() { echo; echo "== $*"; }
wine() { "$SUITE_WINE" "$@"; }
regset() { wine reg add "$1" /v "$2" /d "$3" /f >/dev/null 2>&1; }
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
rm -f "$demo/update-port" "$demo/update-requests.jsonl"
"$python3" "$here/../Outside/UpdateServer/update_server.py" --root "$www" --port-file "$demo/update-port" \
    --record "$demo/update-requests.jsonl" --lifetime 600 &
server_pid=$!
for i in $(seq 1 100); do [ -s "$demo/update-port" ] && break; sleep 0.1; done
port=$(cut -d' ' -f1 "$demo/update-port" 2>/dev/null)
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
cleanup
trap - EXIT
echo
echo "demo done; screenshot in $demo"
