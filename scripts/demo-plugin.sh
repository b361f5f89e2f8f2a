#!/bin/bash
# Classifies seven messages through the plug-in as the host does it: in a
# demo Wine prefix with a host installation (Enable on, an exclusion file, a
# SpamAssassin whitelist), PluginHost.exe loads Brenvik.dll by path, starts it,
# hands the queue's messages to FlarewatchInline on four threads and prints
# each one's verdict keys, whether the file was kept or deleted (refused), and
# the result sent to the host window. Then it shows the settings dialog under
# Xvfb and saves it as <build-dir>/demo/plugin-settings.png.
# Usage: scripts/demo-plugin.sh <build-dir>
set -u -o pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/wine-env.sh"

. "$here/demo-common.sh"
demo_tree demo-plugin "${1:-}" PluginHost.exe Brenvik.dll asapsdk.dll
suite_wine_for "$build"

# make_scene <prefix>: the host installation and the queue inside a prefix.
make_scene() {
  local root="$1/drive_c/demo"
  rm -rf "$root"
  mkdir -p "$root/host/App" "$root/host/SpamAssassin/Rules" "$root/queue" "$root/plugin"
  cp "$bin/Brenvik.dll" "$bin/asapsdk.dll" "$root/plugin/"
  printf '[Flarewatch Protection]\r\nEnable=Yes\r\nRefuseBulkMail=No\r\n' > "$root/host/App/Plugins.dat"
  printf 'to postmaster@demo.example\r\n' > "$root/host/App/CfSpamExcludes.dat"
  printf 'whitelist_from partner@trusted.example\r\n' > "$root/host/SpamAssassin/Rules/80_Quillmar_whitelist.cf"
  printf 'score QUILLMAR_FLW_SPAM_HIGH 4.0\r\nscore QUILLMAR_FLW_IWF 5.0\r\n' > "$root/host/SpamAssassin/Rules/local.cf"
  local n=0 name directive sender rcpt
  while IFS='|' read -r name directive sender rcpt; do
    n=$((n + 1))
    printf 'X-Asap-Test: %s\r\nSubject: %s\r\n\r\nDemo message.\r\n' "$directive" "$name" > "$root/queue/$n-$name.msg"
    printf '[Parameters]\r\nEnvelopeSender=%s\r\nSender=%s\r\nRemoteIP=192.0.2.%d\r\nMessage-ID=<%d@demo.example>\r\n[Recipients]\r\n0=%s\r\n' \
      "$sender" "$sender" "$n" "$n" "$rcpt" > "$root/queue/$n-$name.ctl"
  done <<'LIST'
clean|ref=DEMO-CLEAN|alice@outside.example|bob@demo.example
confirmed-spam|class=4 ref=DEMO-SPAM|spammer@outside.example|bob@demo.example
bulk-spam|class=3 ref=DEMO-BULK|news@outside.example|bob@demo.example
virus|level=3 ref=DEMO-VIRUS|worm@outside.example|bob@demo.example
iwf-listed|flags=2 ref=DEMO-IWF|bad@outside.example|bob@demo.example
whitelisted-sender|class=4 ref=DEMO-WL|partner@trusted.example|bob@demo.example
excluded-recipient|class=4 ref=DEMO-EX|spammer@outside.example|postmaster@demo.example
LIST
  WINEPREFIX="$1" "${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" reg add 'HKLM\SOFTWARE\Orvane Technologies\Quillmar' /v AppPath /d 'C:\demo\host\App' /f >/dev/null 2>&1
  WINEPREFIX="$1" "${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" reg add 'HKLM\SOFTWARE\Orvane Technologies\Quillmar' /v Version /d '9.6.0' /f >/dev/null 2>&1
}

prefix="$build/wine/demo-plugin"
suite_clone_prefix "$build/wine/template" "$prefix" || exit 125
export WINEPREFIX="$prefix"
"${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINESERVER" -p
make_scene "$prefix"

echo "== PluginHost.exe classifies the queue through C:\\demo\\plugin\\Brenvik.dll (4 threads)"
out="$("${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" "$bin/PluginHost.exe" /plugin 'C:\demo\plugin\Brenvik.dll' /queue 'C:\demo\queue' \
        /threads 4 /records 'C:\demo' 2>/dev/null | tr -d '\r')"
rc=$?
"$SUITE_WINESERVER" -k 2>/dev/null; "$SUITE_WINESERVER" -w 2>/dev/null
printf '%s\n' "$out" | grep '^LOG' | grep -v 'shut' | cut -f3
printf '%-26s %-8s %-70s %s\n' MESSAGE FILE 'CONTROL FILE KEYS' 'RESULT TO THE HOST'
printf '%s\n' "$out" | while IFS=$'\t' read -r kind name kept keys code result; do
  [ "$kind" = MESSAGE ] || continue
  [ "$result" != - ] || result="(passed over: nothing sent)"
  [ "$keys" != - ] || keys="(none)"
  printf '%-26s %-8s %-70s %s\n' "$name" "$kept" "$keys" "$result"
done
printf '%s\n' "$out" | grep '^LOG' | grep 'shut' | cut -f3
[ "$rc" -eq 0 ] || { echo "demo-plugin: PluginHost.exe failed ($rc)" >&2; exit "$rc"; }

# The settings dialog, as FlarewatchConfig shows it.
. "$here/screenshot.sh"
png="$build/demo/plugin-settings.png"
trap shot_stop EXIT
shot_new_prefix "$build" || exit 1
make_scene "$WINEPREFIX"
shot_start_x || exit 1
shot_run "$bin/PluginHost.exe" /plugin 'C:\demo\plugin\Brenvik.dll' /config /records 'C:\demo'
shot_wait_window 'Flarewatch Protection' || exit 1
shot_capture "$png" || exit 1
shot_stop
trap - EXIT
echo "== the settings dialog: $png"
