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
# counts as not made (never a hang). A prefix that could not be made is made
# again, SUITE_PREFIX_TRIES attempts in all.
SUITE_PREFIX_TIMEOUT=${SUITE_PREFIX_TIMEOUT:-300}
SUITE_PREFIX_TRIES=${SUITE_PREFIX_TRIES:-3}

# The folders a clone shares with its template: Wine's own libraries and
# programs, over 600 MB of a 700 MB prefix. Wine rewrites such a file in
# place (a prefix update truncates and writes it), so a clone shares them only
# where no program of the clone can write them: as root, the template's
# shared files belong to another user (SUITE_SHARED_OWNER) and every Wine
# process of a clone runs without root's power over files it does not own
# (SUITE_UNPRIVILEGED: no CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_CHOWN, ...). A
# write to one then fails with "access denied", as on Windows, and a clone
# that deletes or replaces one changes only its own folder. Elsewhere (not
# root, no setpriv, or SUITE_PREFIX_SHARE=copy) every clone copies them.
SUITE_SHARED_DIRS="drive_c/windows/system32 drive_c/windows/syswow64 drive_c/windows/winsxs"
SUITE_SHARED_OWNER=${SUITE_SHARED_OWNER:-65534}
SUITE_UNPRIVILEGED=()
SUITE_SHARE=copy
if [ "${SUITE_PREFIX_SHARE:-link}" != copy ] && [ "$(id -u)" = 0 ] && [ "$SUITE_SHARED_OWNER" != 0 ]; then
  # shellcheck disable=SC2054
  _suite_drop=(setpriv --inh-caps=-all --ambient-caps=-all
               --bounding-set=-dac_override,-dac_read_search,-fowner,-fsetid,-chown,-linux_immutable,-sys_admin)
  if "${_suite_drop[@]}" true 2>/dev/null; then
    # shellcheck disable=SC2034
    SUITE_UNPRIVILEGED=("${_suite_drop[@]}")
    SUITE_SHARE="link"
  fi
  unset _suite_drop
fi

# suite_wine_stamp: what a template depends on besides its architecture (the
# Wine it was made with, the way clones share it, this file's rules).
suite_wine_stamp() {
  echo "template 3 $WINEARCH $SUITE_SHARE $(stat -L -c '%s %Y' "$SUITE_WINE" "$SUITE_WINESERVER" \
        "${SUITE_WINE_INF:-/usr/share/wine/wine.inf}" 2>/dev/null | tr '\n' ' ')"
}

# suite_prefix_listing <dir>: one line per file, folder and link of a prefix
# (type, owner, mode, size, modification time, path, link target), the
# template's own marks left out: its manifest.
suite_prefix_listing() {
  (cd "$1" && find . -mindepth 1 \( -path ./.ready -o -path ./.manifest \) -prune -o \
                 -printf '%y|%U|%m|%s|%T@|%P|%l\n') | LC_ALL=C sort
}

# suite_wine_pe_dirs win32|win64: the folders of Wine's own Windows files of
# that kind of code (which wineboot copies into system32 and syswow64).
suite_wine_pe_dirs() {
  local d
  if [ "$1" = win64 ]; then
    for d in ${SUITE_WINE_PE64:-/usr/lib/x86_64-linux-gnu/wine/x86_64-windows}; do [ -d "$d" ] && echo "$d"; done
  else
    for d in ${SUITE_WINE_PE32:-/usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/x86_64-linux-gnu/wine/i386-windows}; do
      [ -d "$d" ] && echo "$d"
    done
  fi
  [ -d /usr/share/wine/nls ] && echo /usr/share/wine/nls
  return 0
}

# suite_short_system_files <prefix>: the system files of the prefix that are
# not as long as Wine's own file of that name (cut short by a full disk or a
# file-size limit), one per line; nothing when all are whole.
suite_short_system_files() {
  local dir kind
  for dir in system32 syswow64; do
    [ -d "$1/drive_c/windows/$dir" ] || continue
    kind=win32
    [ "$dir" = system32 ] && [ "$WINEARCH" = win64 ] && kind=win64
    # shellcheck disable=SC2046
    { find $(suite_wine_pe_dirs "$kind") -maxdepth 1 -type f -printf 'R %s %f\n' 2>/dev/null
      find "$1/drive_c/windows/$dir" -maxdepth 1 -type f -printf 'P %s %f\n'; } |
      awk -v d="$dir" '$1 == "R" { ok[$3 " " $2] = 1; known[$3] = 1; next }
                       ($3 in known) && !(($3 " " $2) in ok) { print d "/" $3 " (" $2 " bytes)" }'
  done
}

# suite_prefix_whole <prefix> <stamp>: whether a prefix just made is whole;
# when not, prints what is wrong. The registry files are saved whole or not
# at all (Wine writes a new file and renames it), so the value written last
# ("Made") in each of them shows that the last save, after every setting,
# got to disk.
suite_prefix_whole() {
  local p="$1" made="$2" f short
  if [ "$(suite_prefix_arch "$p")" != "$WINEARCH" ]; then
    echo "its registry names no $WINEARCH architecture"; return 1
  fi
  for f in system.reg user.reg; do
    if ! grep -qF "\"Made\"=\"$made\"" "$p/$f"; then
      echo "$f was not saved after the last setting (a write failed)"; return 1
    fi
  done
  if [ ! -s "$p/userdef.reg" ] || ! grep -q '^[0-9]' "$p/.update-timestamp" 2>/dev/null; then
    echo "userdef.reg or .update-timestamp is missing"; return 1
  fi
  short="$(suite_short_system_files "$p")"
  if [ -n "$short" ]; then
    echo "$(printf '%s\n' "$short" | wc -l) system files are shorter than Wine's own, e.g. $(printf '%s\n' "$short" | head -n 3 | tr '\n' ' ')"
    return 1
  fi
}

# suite_make_prefix_once <dir> <driver> <log>: one attempt (Wine's first
# start, the graphics driver, the mark written last, the registry saved);
# the exit code of the first step that failed, its output in <log>.
suite_make_prefix_once() {
  local dir="$1" driver="$2" log="$3" made="$4"
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  (
    export WINEPREFIX="$dir"
    step() {
      echo "+ $*" >>"$log"
      "$@" >>"$log" 2>&1
      local rc=$?
      [ "$rc" -eq 0 ] || echo "(exit $rc)" >>"$log"
      return "$rc"
    }
    reg() { step timeout -k 10 60 "$SUITE_WINE" reg add "$@" /f; }
    step timeout -k 10 "$SUITE_PREFIX_TIMEOUT" "$SUITE_WINE" wineboot -i || exit
    reg 'HKCU\Software\Wine\Drivers' /v Graphics /d "$driver" || exit
    if [ "$driver" = x11 ]; then
      # No window-manager decorations: no 2 s per closed window.
      reg 'HKCU\Software\Wine\X11 Driver' /v Managed /d N || exit
      reg 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N || exit
    fi
    reg 'HKLM\Software\Wine\SuiteTemplate' /v Made /d "$made" || exit
    reg 'HKCU\Software\Wine\SuiteTemplate' /v Made /d "$made" || exit
    step timeout -k 10 60 "$SUITE_WINESERVER" -w
  )
}

# suite_make_template <dir> [null|x11]: a fresh prefix of the current
# architecture with that graphics driver (null unless named; x11 for the
# screenshots), which counts as made only when whole (suite_prefix_whole).
# A failed attempt is made again, SUITE_PREFIX_TRIES attempts in all; the
# last failure is told with its exit code and the last lines of Wine's
# output. A made template's shared folders are then protected (see
# SUITE_SHARED_DIRS), and its manifest (every file's owner, mode, size and
# time) and .ready written: suite_template_ready checks them on every use.
suite_make_template() {
  local tpl="$1" driver="${2:-null}" try rc why made stamp log d
  stamp="$(suite_wine_stamp)"
  log="$tpl.log"
  for try in $(seq 1 "$SUITE_PREFIX_TRIES"); do
    made="$(date +%s)-$$-$try"
    : > "$log"
    suite_make_prefix_once "$tpl.tmp" "$driver" "$log" "$made"
    rc=$?
    if [ "$rc" -eq 0 ]; then
      why="$(suite_prefix_whole "$tpl.tmp" "$made")" && break
      rc=0
    else
      why="a step failed with exit $rc"
    fi
    WINEPREFIX="$tpl.tmp" timeout -k 5 30 "$SUITE_WINESERVER" -k >/dev/null 2>&1
    WINEPREFIX="$tpl.tmp" timeout -k 5 30 "$SUITE_WINESERVER" -w >/dev/null 2>&1
    rm -rf "$tpl.tmp"
    echo "wine-run: attempt $try of $SUITE_PREFIX_TRIES at the $WINEARCH Wine prefix $tpl failed: $why" >&2
    if [ "$try" -eq "$SUITE_PREFIX_TRIES" ]; then
      echo "wine-run: could not create the $WINEARCH Wine prefix $tpl with $SUITE_WINE (exit $rc: $why); the last lines of Wine's output:" >&2
      tr -d '\r' < "$log" | grep -v '^$' | tail -n 12 | sed 's/^/  | /' >&2
      return 1
    fi
    sleep 2
  done
  if [ "$SUITE_SHARE" = link ]; then
    for d in $SUITE_SHARED_DIRS; do
      [ -d "$tpl.tmp/$d" ] || continue
      # (and writable by that user alone, whatever the umask it was made
      # under: with umask 0 Wine leaves its files writable by everyone)
      if ! find "$tpl.tmp/$d" -type f -exec chown "$SUITE_SHARED_OWNER:$SUITE_SHARED_OWNER" {} + \
                                     -exec chmod go-w {} + ; then
        rm -rf "$tpl.tmp"
        echo "wine-run: could not protect the shared files of $tpl" >&2
        return 1
      fi
    done
  fi
  if ! { suite_prefix_listing "$tpl.tmp" > "$tpl.tmp/.manifest" &&
         { echo "$stamp"; cksum < "$tpl.tmp/.manifest"; } > "$tpl.tmp/.ready" &&
         rm -rf "$tpl" && mv "$tpl.tmp" "$tpl"; }; then
    rm -rf "$tpl.tmp"
    echo "wine-run: could not write the template $tpl" >&2
    return 1
  fi
  rm -f "$log"
}

# suite_template_state <dir>: nothing when the template is ready for the
# current architecture and Wine, else why not (missing, half-made, made for
# another, or damaged: a file of it changed since it was made).
suite_template_state() {
  local tpl="$1"
  if [ ! -f "$tpl/.ready" ]; then
    [ -e "$tpl" ] && echo "is not completely made" || echo "does not exist"
  elif [ "$(sed -n 1p "$tpl/.ready")" != "$(suite_wine_stamp)" ] || [ "$(suite_prefix_arch "$tpl")" != "$WINEARCH" ]; then
    echo "was made for another architecture or Wine"
  elif [ "$(sed -n 2p "$tpl/.ready")" != "$(suite_prefix_listing "$tpl" | cksum)" ]; then
    echo "is damaged (its files changed since it was made)"
  fi
}

# suite_template_ready <dir>: made completely, for the current architecture
# and Wine, and unchanged since.
suite_template_ready() {
  [ -z "$(suite_template_state "$1")" ]
}

# The longest a runner waits for another one's making of the template.
suite_template_wait() {
  echo $(( (SUITE_PREFIX_TIMEOUT + 200) * SUITE_PREFIX_TRIES ))
}

# suite_ensure_template <dir> [null|x11]: create it once, safe against
# parallel callers (who copy it under a shared lock of <dir>.lock, the maker
# holding it alone). A half-made or damaged one, or one of another
# architecture or Wine, is made again.
suite_ensure_template() {
  local tpl="$1" driver="${2:-null}"
  suite_template_ready "$tpl" && return 0
  mkdir -p "$(dirname "$tpl")"
  (
    if ! flock -w "$(suite_template_wait)" 9; then
      echo "wine-run: waited $(suite_template_wait) s for another run's making of $tpl" >&2
      exit 1
    fi
    state="$(suite_template_state "$tpl")"
    if [ -n "$state" ]; then
      [ -e "$tpl" ] && echo "wine-run: the template $tpl $state; making it again" >&2
      suite_make_template "$tpl" "$driver"
    fi
  ) 9>"$tpl.lock"
  suite_template_ready "$tpl"
}

# suite_clone_prefix <template> <clone> [null|x11]: a private copy for one
# program, made (again) first where needed. The shared folders are hard links
# to the template's protected files (copies where sharing is not safe);
# everything else, the registry included, is copied. The copy is checked
# against the template's manifest: one cut short (a full disk, a file-size
# limit) is removed and the call fails, saying why.
suite_clone_prefix() {
  local tpl="$1" clone="$2" driver="${3:-null}" try
  mkdir -p "$(dirname "$clone")" || return 1
  for try in 1 2 3; do
    rm -rf "$clone"
    (
      flock -s -w "$(suite_template_wait)" 9 || { echo "waited $(suite_template_wait) s for the template's lock"; exit 1; }
      [ -z "$(suite_template_state "$tpl")" ] || exit 3   # to be made (again) first
      suite_copy_prefix "$tpl" "$clone"
    ) 9>"$tpl.lock" 2>"$clone.err"
    case $? in
      0) rm -f "$clone.err"; return 0 ;;
      3) [ "$try" -lt 3 ] && suite_ensure_template "$tpl" "$driver" && continue
         rm -f "$clone.err"
         return 1 ;;
    esac
    echo "wine-run: could not copy the template $tpl into $clone: $(tr '\n' ' ' < "$clone.err")" >&2
    rm -rf "$clone" "$clone.err"
    return 1
  done
  rm -f "$clone.err"
  echo "wine-run: the template $tpl kept changing while it was copied" >&2
  return 1
}

# suite_listing_shape: the checksum of a listing's paths, types, sizes and
# links (folders' sizes, owners, modes and times aside).
suite_listing_shape() {
  awk -F'|' '{ if ($1 == "d") $4 = 0; print $1, $4, $6, $7 }' | LC_ALL=C sort | cksum
}

# suite_copy_prefix <template> <clone>: the copy itself (under the lock).
suite_copy_prefix() {
  local tpl="$1" clone="$2" d prune=() want got
  mkdir -p "$clone" || return 1
  if [ "$SUITE_SHARE" = link ]; then
    for d in $SUITE_SHARED_DIRS; do prune+=(-o -path "./$d"); done
  fi
  (cd "$tpl" && find . -mindepth 1 \( -path ./.ready -o -path ./.manifest "${prune[@]}" \) -prune -o -print0 |
     cpio -0 -pdm --quiet "$clone") || return 1
  if [ "$SUITE_SHARE" = link ]; then
    for d in $SUITE_SHARED_DIRS; do
      [ -d "$tpl/$d" ] || continue
      cp -al "$tpl/$d" "$clone/$d" || return 1
    done
  fi
  # Every path, type, size and link of the template, folders' sizes aside.
  want="$(suite_listing_shape < "$tpl/.manifest")"
  got="$(suite_prefix_listing "$clone" | suite_listing_shape)"
  if [ "$want" != "$got" ]; then
    echo "the copy differs from the template (a write failed: disk full or a file-size limit?)"
    return 1
  fi
  # dosdevices links point at ../drive_c and / : kept relative as made.
}
