#!/bin/bash
# make test: every tree built and tested, one summary line.
#   scripts/test-trees.sh <make> <log folder> <64-bit tree> <32-bit tree> <native tree>
# The 64-bit tree is built first, on every core. Its tests then run while the
# 32-bit and the native tree build and test beside them (the Windows tests
# leave the cores part idle while they wait on windows, processes and the
# loopback server); those two trees' output follows the 64-bit tests' own,
# and is kept in <log folder>/test-others.log. Every tree runs even when
# another failed, so that one tree's failure hides nothing of the others; the
# summary names what failed.
# Each step runs in a process group of its own. A SIGTERM, SIGINT or SIGHUP
# to this script (make passes its own SIGTERM on to it, as does a cancelled
# CI job or "timeout N make test") goes to every step's group, as Ctrl-C goes
# to a terminal's: each Wine runner ends its prefix, CTest and make stop
# starting new work, and the script ends once the groups are gone (bounded).
set -u
make_cmd="$1" logs="$2" win="$3" w32="$4" nat="$5"
mkdir -p "$logs"
rm -f "$logs/.rc-win32" "$logs/.rc-native"

groups=()
stopping=""
started=""
forward() {
  [ -n "$stopping" ] || stopping="$1"
  local g
  for g in "${groups[@]}"; do kill -"$1" -- "-$g" 2>/dev/null; done
}
trap 'forward TERM' TERM
trap 'forward INT' INT
trap 'forward HUP' HUP

# start <command...>: in the background, in a session (and so a process
# group) of its own, watched (see watch); sets started to its pid, which is
# the group's id.
start() {
  setsid "$@" &
  started=$!
  groups+=("$started")
  watch "$started"
}

# watch <group>: a watcher in a session of its own, which a signal to make's
# process group does not reach: a SIGKILL to that group ("timeout -s KILL N
# make test", the end of a CI job) or to make or this script alone gives no
# one a chance to pass a signal on, and the steps' own sessions keep
# running. Once this script is gone, or no longer the child of the make that
# started it, while the group still runs, the group gets a SIGTERM as
# forward() gives it (and a SIGKILL if it still runs 120 s later).
me=$$
starter=$PPID
watch() {
  # shellcheck disable=SC2016
  setsid bash -c '
    me=$1 starter=$2 g=$3
    parent() {
      local s
      s="$(cat "/proc/$1/stat" 2>/dev/null)" || return 0
      read -r _ s _ <<< "${s##*) }"
      echo "$s"
    }
    while kill -0 -- "-$g" 2>/dev/null; do
      if [ "$(parent "$me")" != "$starter" ]; then
        kill -TERM -- "-$g" 2>/dev/null
        for _ in $(seq 1 240); do
          kill -0 -- "-$g" 2>/dev/null || exit 0
          sleep 0.5
        done
        kill -KILL -- "-$g" 2>/dev/null
        exit 0
      fi
      sleep 1
    done' bash "$me" "$starter" "$1" </dev/null >/dev/null 2>&1 &
}

# wait_for <pid>: its exit code, however often a signal interrupts the wait.
wait_for() {
  local rc
  while :; do
    wait "$1"
    rc=$?
    kill -0 "$1" 2>/dev/null || return "$rc"
  done
}

# stopped: after a signal, waits (at most 120 s) until nothing of any step's
# group runs, then ends with the signal's exit code.
stopped() {
  local g _
  for _ in $(seq 1 240); do
    for g in "${groups[@]}"; do
      kill -0 -- "-$g" 2>/dev/null && break
      g=""
    done
    [ -z "$g" ] && break
    sleep 0.5
  done
  [ -n "$g" ] && echo "make test: processes of group $g still running after 120 s" >&2
  echo "make test: ended by SIG$stopping; the runs of every tree were ended" >&2
  case "$stopping" in TERM) exit 143 ;; INT) exit 130 ;; *) exit 129 ;; esac
}

failed=""
start "$make_cmd" --no-print-directory build-win
wait_for "$started" || failed="$failed 64-bit($win)"
[ -z "$stopping" ] || stopped

# shellcheck disable=SC2016
start bash -c 'm="$1" l="$2"
  "$m" --no-print-directory test-win32; echo $? > "$l/.rc-win32"
  "$m" --no-print-directory test-native; echo $? > "$l/.rc-native"' bash "$make_cmd" "$logs" \
  > "$logs/test-others.log" 2>&1
others=$started
if [ -z "$failed" ]; then
  start "$make_cmd" --no-print-directory test-win
  wait_for "$started" || failed="$failed 64-bit($win)"
fi
wait_for "$others"
[ -z "$stopping" ] || stopped

echo "---- the 32-bit and the native tree (built and tested beside the 64-bit tests)"
cat "$logs/test-others.log"
[ "$(cat "$logs/.rc-win32" 2>/dev/null)" = 0 ] || failed="$failed 32-bit($w32)"
[ "$(cat "$logs/.rc-native" 2>/dev/null)" = 0 ] || failed="$failed native($nat)"
if [ -n "$failed" ]; then
  echo "make test: failed:$failed"
  exit 1
fi
echo "make test: every tree passed"
