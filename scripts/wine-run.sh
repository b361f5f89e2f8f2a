#!/bin/bash
# Runs one Windows program under Wine in a private clone of the build tree's
# test prefix, so that programs run side by side never see each other's
# registry keys or files. Usage: wine-run.sh program.exe [args...]
# The tree decides the Wine: 32-bit Wine and a win32 prefix for the 32-bit
# tree, 64-bit Wine and a win64 prefix for the 64-bit one (wine-env.sh).
#   SUITE_BUILD_DIR  build tree (default: the program's folder's parent)
#   SUITE_PREFIX     run in this prefix as it is (no clone), e.g. for the demo
#   SUITE_KEEP_PREFIX=1  keep the clone after the run
#   SUITE_TEST_TIMEOUT   CTest's limit of the program (seconds): the runner
#                        ends the program itself 20 s before it
#   SUITE_KEEP_FAILED    how many prefixes of failed or ended runs a tree
#                        keeps, the newest (default 5)
# Whatever ends the run (the program's own end, SIGTERM, SIGINT or SIGHUP,
# the runner's bound, the end of the process that started the runner, such
# as CTest or make ended by a signal, even SIGKILL of the runner), nothing
# started in the clone outlives it: the prefix's wineserver is ended with
# every Wine process of it, and any other process carrying the clone in its
# environment (a loopback server a test started) is ended too. A clone kept
# (a failed or ended run, or SUITE_KEEP_PREFIX) is named on stderr; under
# CTest the clone is named when the run starts too, so that CTest's output
# holds it even when CTest ends the program at its limit (and drops what the
# runner says after that).
# A clone that cannot be made whole (a full disk, a file-size limit) ends the
# run at once with exit 125 and the reason; the program does not run.
# The loopback servers' python and script (SUITE_PYTHON3, SUITE_UPDATE_SERVER)
# default to the ones the tree's CTest hands its programs, so one case runs
# by hand as it runs under CTest.
set -u
# A write past a file-size limit ("ulimit -f", which the tests use to make a
# disk full) then fails as on a full disk instead of ending the program. An
# ignored signal stays ignored in the programs started from here.
trap '' XFSZ
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/wine-env.sh"

prog="$1"; shift
case "$prog" in /*) ;; *) prog="$PWD/$prog" ;; esac
build="${SUITE_BUILD_DIR:-$(cd "$(dirname "$prog")/.." && pwd)}"
suite_wine_for "$build"

# The tree's own settings, as cmake/Suite.cmake hands them to CTest.
suite_cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null | head -n 1
}
if [ -z "${SUITE_PYTHON3:-}" ]; then
  SUITE_PYTHON3="$(suite_cache_value SUITE_PYTHON3)"
  [ -x "$SUITE_PYTHON3" ] || SUITE_PYTHON3="$(command -v python3 || true)"
  export SUITE_PYTHON3
fi
if [ -z "${SUITE_UPDATE_SERVER:-}" ]; then
  src="$(suite_cache_value CMAKE_HOME_DIRECTORY)"
  export SUITE_UPDATE_SERVER="${src:-$here/..}/Outside/UpdateServer/update_server.py"
fi
export SUITE_BIN_DIR="${SUITE_BIN_DIR:-$build/bin}"

if [ -n "${SUITE_PREFIX:-}" ]; then
  export WINEPREFIX="$SUITE_PREFIX"
  exec "$SUITE_WINE" "$prog" "$@"
fi

tpl="$build/wine/template"
name="$(basename "$prog" .exe)"
clone="$build/wine/run/$name-$$"
if ! suite_clone_prefix "$tpl" "$clone"; then
  echo "wine-run: $name not run: no whole private Wine prefix could be made" >&2
  exit 125
fi
if [ -n "${SUITE_TEST_TIMEOUT:-}" ]; then
  echo "wine-run: $name runs in $clone (kept there if the run does not pass)" >&2
fi

runner=$$
starter=$PPID
child=""
guard=""

# suite_parent_of <pid>: the parent process of a process (empty once gone).
suite_parent_of() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 0
  read -r _ stat _ <<< "${stat##*) }"
  echo "$stat"
}

# suite_prune_kept: of the prefixes kept after failed or ended runs in this
# tree, only the newest SUITE_KEEP_FAILED stay.
suite_prune_kept() {
  local keep="${SUITE_KEEP_FAILED:-5}" marks
  marks="$(grep -l '^failed' "$build"/wine/run/*/.wine-run-ended 2>/dev/null |
           while read -r m; do echo "$(stat -c %Y "$m") $m"; done | sort -rn | tail -n "+$((keep + 1))" | cut -d' ' -f2-)"
  [ -n "$marks" ] || return 0
  printf '%s\n' "$marks" | while read -r m; do rm -rf "${m%/.wine-run-ended}"; done
}

# suite_end_prefix: ends everything of the clone (the program, Wine's
# services, the stand-ins, the wineserver, loopback servers), each wait bounded.
suite_end_prefix() {
  WINEPREFIX="$clone" "$SUITE_WINESERVER" -k 2>/dev/null
  WINEPREFIX="$clone" timeout -k 5 30 "$SUITE_WINESERVER" -w 2>/dev/null
  local left tries
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    left="$(grep -lzxF -e "SUITE_WINEPREFIX=$clone" -e "WINEPREFIX=$clone" /proc/[0-9]*/environ 2>/dev/null |
            sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' | grep -vx -e "$runner" -e "${guard:-0}" -e "$BASHPID")"
    [ -z "$left" ] && return 0
    # shellcheck disable=SC2086
    if [ "$tries" -lt 5 ]; then kill -TERM $left 2>/dev/null; else kill -KILL $left 2>/dev/null; fi
    sleep 0.5
  done
  echo "wine-run: processes of $clone still running: $left" >&2
}

# The guard lives outside the runner's process tree and in a session (so a
# process group) of its own, so that it outlasts a SIGKILL of the tree (as
# CTest ends a test at its limit) and of the runner's process group ("timeout
# -s KILL N ctest", the end of a CI job): it waits for the runner to go and,
# if the runner could not end the prefix itself, does.
# It also ends the run when the runner's starter goes (CTest or make ended
# by SIGTERM leave their runners behind): the runner then gets a SIGTERM.
# A signal to the whole process group (Ctrl-C, a group's SIGTERM) reaches the
# runner, which ends the run itself; the guard goes on until the runner has
# marked the run ended.
export -f suite_parent_of suite_prune_kept suite_end_prefix
# shellcheck disable=SC2016
guard="$(
  runner=$runner starter=$starter clone=$clone name=$name build=$build \
  setsid bash -c '
    guard=$$
    trap "" INT HUP PIPE
    trap "[ -e \"\$clone/.wine-run-ended\" ] || [ ! -d \"\$clone\" ] && exit 0" TERM
    told=""
    # (sleep in the background: a TERM from the runner ends the wait at once,
    # and the sleep keeps none of the runner'"'"'s output open)
    while kill -0 "$runner" 2>/dev/null; do
      if [ -z "$told" ] && [ "$(suite_parent_of "$runner")" != "$starter" ]; then
        kill -TERM "$runner" 2>/dev/null
        told=1
      fi
      sleep 1 2>/dev/null & wait $!
    done
    if [ -d "$clone" ] && [ ! -e "$clone/.wine-run-ended" ]; then
      suite_end_prefix
      echo "failed: killed" > "$clone/.wine-run-ended"
      suite_prune_kept
      echo "wine-run: $name was killed; prefix kept in $clone" >&2
    fi' </dev/null >/dev/null &
  echo $!
)"
export -n -f suite_parent_of suite_prune_kept suite_end_prefix

# The prefix is named in the environment of the Wine processes only, never
# of the runner's own helpers (the guard, the sweep), which the sweep would
# take for processes of the prefix.
# They run without root's power over files they do not own (see wine-env.sh):
# the files the clone shares with the template are not theirs to write.
in_prefix=(env "WINEPREFIX=$clone" "SUITE_WINEPREFIX=$clone" "${SUITE_UNPRIVILEGED[@]}")

finish() {
  local rc=$1 why=$2
  # (the one reading the runner's output may be gone: CTest or make ended)
  trap '' INT TERM HUP PIPE
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    kill -TERM "$child" 2>/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$child" 2>/dev/null || break; sleep 0.5; done
  fi
  suite_end_prefix
  if [ "$rc" -eq 0 ]; then echo kept; else echo "failed: $why"; fi > "$clone/.wine-run-ended"
  kill -TERM "$guard" 2>/dev/null
  if [ "$rc" -eq 0 ] && [ -z "${SUITE_KEEP_PREFIX:-}" ]; then
    rm -rf "$clone"
  else
    [ "$rc" -eq 0 ] || suite_prune_kept
    echo "wine-run: $name $why; prefix kept in $clone" >&2
  fi
  exit "$rc"
}
trap 'finish 143 "ended by SIGTERM"' TERM
trap 'finish 130 "ended by SIGINT"' INT
trap 'finish 129 "ended by SIGHUP"' HUP

# One persistent wineserver for the whole run of this program and its children.
"${in_prefix[@]}" "$SUITE_WINESERVER" -p
# Run in the background so that a signal reaches the trap at once (a shell
# runs its traps only after a foreground command ends); stdin stays the
# runner's own.
if [ -n "${SUITE_TEST_TIMEOUT:-}" ] && [ "$SUITE_TEST_TIMEOUT" -gt 40 ] 2>/dev/null; then
  "${in_prefix[@]}" timeout -k 10 "$((SUITE_TEST_TIMEOUT - 20))" "$SUITE_WINE" "$prog" "$@" <&0 &
else
  "${in_prefix[@]}" "$SUITE_WINE" "$prog" "$@" <&0 &
fi
child=$!
wait "$child"
rc=$?
child=""
if [ "$rc" -eq 124 ] && [ -n "${SUITE_TEST_TIMEOUT:-}" ]; then
  finish 124 "ran into the runner's bound ($((SUITE_TEST_TIMEOUT - 20)) s, CTest's limit less 20 s)"
fi
finish "$rc" "exited with $rc"
