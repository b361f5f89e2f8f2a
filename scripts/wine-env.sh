# Sourced by the Wine scripts: the fixed environment of every Wine run.
# This machine's kernel runs no 32-bit code: the tests use 64-bit Wine and a
# 64-bit prefix (the suite's sources build for both).
export WINEARCH=win64
export SUITE_WINE=/usr/lib/wine/wine64
export SUITE_WINESERVER=/usr/lib/wine/wineserver64
export WINELOADER=$SUITE_WINE
export WINESERVER=$SUITE_WINESERVER
export WINEDEBUG=${SUITE_WINEDEBUG:--all}
export LC_ALL=C.UTF-8
export LANG=C.UTF-8
# No Mono or Gecko installer dialogs when a prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# suite_make_template <dir>: a fresh 32-bit prefix with the null graphics driver.
suite_make_template() {
  tpl="$1"
  rm -rf "$tpl.tmp"
  mkdir -p "$(dirname "$tpl")"
  WINEPREFIX="$tpl.tmp" "$SUITE_WINE" wineboot -i >/dev/null 2>&1 || true
  WINEPREFIX="$tpl.tmp" "$SUITE_WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  WINEPREFIX="$tpl.tmp" "$SUITE_WINESERVER" -w
  if [ ! -f "$tpl.tmp/system.reg" ]; then
    echo "wine-run: could not create the Wine prefix" >&2
    return 1
  fi
  mv "$tpl.tmp" "$tpl"
}

# suite_ensure_template <dir>: create it once, safe against parallel callers.
suite_ensure_template() {
  tpl="$1"
  [ -f "$tpl/.ready" ] && return 0
  mkdir -p "$(dirname "$tpl")"
  (
    flock 9
    if [ ! -f "$tpl/.ready" ]; then
      rm -rf "$tpl"
      suite_make_template "$tpl" && touch "$tpl/.ready"
    fi
  ) 9>"$tpl.lock"
  [ -f "$tpl/.ready" ]
}

# suite_clone_prefix <template> <clone>: a private copy for one test program.
# The large system folder is hard-linked (Wine never writes it after the
# prefix is made); everything else, the registry included, is copied.
suite_clone_prefix() {
  tpl="$1"; clone="$2"
  rm -rf "$clone"
  mkdir -p "$clone"
  (cd "$tpl" && find . \( -path ./drive_c/windows/system32 -o -path ./drive_c/windows/winsxs \) -prune -o -print0 | cpio -0 -pdm --quiet "$clone" 2>/dev/null) || cp -a "$tpl/." "$clone/"
  rm -rf "$clone/drive_c/windows/system32" "$clone/drive_c/windows/winsxs"
  cp -al "$tpl/drive_c/windows/winsxs" "$clone/drive_c/windows/winsxs"
  cp -al "$tpl/drive_c/windows/system32" "$clone/drive_c/windows/system32"
  # dosdevices links point at ../drive_c and / : keep them relative as made.
}
