# Sourced by the Wine scripts: the fixed environment of every Wine run.
# Each build tree runs under the Wine of its own architecture, in prefixes of
# that architecture: the shipping 32-bit tree (build/win32) under 32-bit Wine
# in win32 prefixes, the 64-bit tree (build/win) under 64-bit Wine in win64
# prefixes. Sourcing sets up the 64-bit one; suite_wine_for <build-dir>
# switches to the one of a given tree.
export WINEDEBUG=${SUITE_WINEDEBUG:--all}
export LC_ALL=C.UTF-8
export LANG=C.UTF-8
# No Mono or Gecko installer dialogs when a prefix is made. A RASAPI32.dll
# beside a program (the suite's remote access double) is loaded in place of
# Wine's own, as Windows loads it from the program's folder: Wine's default
# for a library it has built in is its own, whatever lies beside the program.
# Every program run through these scripts gets this, however it is started.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}mscoree,mshtml=;rasapi32=n,b"
unset DISPLAY WAYLAND_DISPLAY

# The 32-bit loader comes with package wine32. One wineserver serves both
# kinds of program; as Debian's own wrapper does, take the 64-bit one where
# it is installed. (The environment may name others, e.g. to try the probe.)
SUITE_WINE32=${SUITE_WINE32:-/usr/lib/wine/wine}
SUITE_WINE64=${SUITE_WINE64:-/usr/lib/wine/wine64}
if [ -z "${SUITE_WINESERVER32:-}" ]; then
  if [ -x /usr/lib/wine/wineserver64 ]; then
    SUITE_WINESERVER32=/usr/lib/wine/wineserver64
  else
    SUITE_WINESERVER32=/usr/lib/wine/wineserver32
  fi
fi
SUITE_WINESERVER64=${SUITE_WINESERVER64:-/usr/lib/wine/wineserver64}

# suite_tree_arch <build-dir>: "win32" or "win64", the prefix architecture of
# the tree's programs. CMake writes it into the tree (file wine-arch, from the
# compiler's pointer size); a tree configured before that is told by its
# compiler in CMakeCache.txt.
suite_tree_arch() {
  local arch=""
  if [ -f "$1/wine-arch" ]; then
    read -r arch < "$1/wine-arch"
  elif [ -f "$1/CMakeCache.txt" ] && grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*i686-w64-mingw32' "$1/CMakeCache.txt"; then
    arch=win32
  fi
  [ "$arch" = win32 ] && echo win32 || echo win64
}

# suite_wine_for <build-dir>: the loader, wineserver and prefix architecture
# of the tree (SUITE_WINE, SUITE_WINESERVER, WINEARCH and Wine's own
# WINELOADER/WINESERVER, which programs started from Wine use).
suite_wine_for() {
  suite_wine_arch "$(suite_tree_arch "$1")"
}

# suite_wine_arch win32|win64: the same by architecture.
suite_wine_arch() {
  if [ "$1" = win32 ]; then
    export WINEARCH=win32
    export SUITE_WINE=$SUITE_WINE32
    export SUITE_WINESERVER=$SUITE_WINESERVER32
  else
    export WINEARCH=win64
    export SUITE_WINE=$SUITE_WINE64
    export SUITE_WINESERVER=$SUITE_WINESERVER64
  fi
  export WINELOADER=$SUITE_WINE
  export WINESERVER=$SUITE_WINESERVER
}

suite_wine_arch win64

# suite_prefix_arch <prefix>: the architecture a made prefix was made for
# (Wine notes it in system.reg), empty when it is not a complete prefix.
suite_prefix_arch() {
  [ -f "$1/system.reg" ] && [ -f "$1/user.reg" ] || return 0
  head -n 10 "$1/system.reg" | sed -n 's/^#arch=\(win32\|win64\).*/\1/p' | head -n 1
}

# Bound of one prefix creation: a prefix that does not get made in this time
# counts as not made (never a hang).
SUITE_PREFIX_TIMEOUT=${SUITE_PREFIX_TIMEOUT:-300}

# suite_make_template <dir>: a fresh prefix of the current architecture with
# the null graphics driver.
suite_make_template() {
  tpl="$1"
  rm -rf "$tpl.tmp"
  mkdir -p "$(dirname "$tpl")"
  WINEPREFIX="$tpl.tmp" timeout -k 10 "$SUITE_PREFIX_TIMEOUT" "$SUITE_WINE" wineboot -i >/dev/null 2>&1 || true
  WINEPREFIX="$tpl.tmp" timeout -k 10 60 "$SUITE_WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  WINEPREFIX="$tpl.tmp" timeout -k 10 60 "$SUITE_WINESERVER" -w
  if [ "$(suite_prefix_arch "$tpl.tmp")" != "$WINEARCH" ]; then
    WINEPREFIX="$tpl.tmp" "$SUITE_WINESERVER" -k 2>/dev/null
    rm -rf "$tpl.tmp"
    echo "wine-run: could not create the $WINEARCH Wine prefix with $SUITE_WINE" >&2
    return 1
  fi
  mv "$tpl.tmp" "$tpl"
}

# suite_template_ready <dir>: made completely, for the current architecture.
suite_template_ready() {
  [ -f "$1/.ready" ] && [ "$(suite_prefix_arch "$1")" = "$WINEARCH" ]
}

# suite_ensure_template <dir>: create it once, safe against parallel callers.
# A half-made one, or one of the other architecture, is made again.
suite_ensure_template() {
  tpl="$1"
  suite_template_ready "$tpl" && return 0
  mkdir -p "$(dirname "$tpl")"
  (
    flock 9
    if ! suite_template_ready "$tpl"; then
      rm -rf "$tpl"
      suite_make_template "$tpl" && touch "$tpl/.ready"
    fi
  ) 9>"$tpl.lock"
  suite_template_ready "$tpl"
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
