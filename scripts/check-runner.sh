#!/bin/bash
# The Wine runner and make test under faults:
#   scripts/check-runner.sh <work folder> [check...]
# (checks: template-limit template-term copy-limit shared-write damaged ctest-limit
# ctest-term ctest-kill make-term make-kill; all of them by default, each on its own
# when named)
#
# In scratch trees of its own (scripts/runner-check, configured under the
# work folder: a 64-bit, a 32-bit and a native one) it checks that
#   - a template made under a file-size limit is never taken as made, the
#     failure names the exit code and Wine's last lines, and the next run
#     without the limit makes it and passes;
#   - a SIGTERM to a runner's process group while it makes the template
#     leaves nothing of the making running;
#   - a program whose prefix copy is cut short by a file-size limit does not
#     run, the run fails saying why, and the template stays whole;
#   - a program cannot write the files its prefix shares with the template;
#   - a damaged template is found and made again;
#   - when CTest ends a program at its limit, its output names the kept
#     prefix, and nothing of that prefix runs on;
#   - a SIGTERM to CTest, and one to "make test", and a SIGKILL to CTest's
#     or to make test's process group, end every run: nothing of any prefix (nor CTest,
#     make or a test) is left running, the template is whole and the next
#     run passes.
# Every wait is bounded. Exit 0 when every check passed; each failure is one
# line "check-runner: FAIL: ...". It ends whatever of its own runs it left.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
all_checks="template-limit template-term copy-limit shared-write damaged ctest-limit ctest-term ctest-kill make-term make-kill"
if [ $# -lt 1 ]; then
  echo "usage: $0 <work folder> [$all_checks]" >&2
  exit 2
fi
mkdir -p "$1" || exit 2
work="$(cd "$1" && pwd)"
shift
checks="${*:-$all_checks}"
# Not the make that may have started the CTest that runs this.
unset MAKEFLAGS MAKELEVEL MFLAGS MAKEOVERRIDES
trap '' XFSZ
run_id="runner-check-$$-$(date +%s)"
export RUNNER_CHECK_RUN="$run_id"

failures=0
fail() { echo "check-runner: FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "check-runner: ok: $*"; }
note() { echo "check-runner: $*"; }

# ours: the pids of every process this check started that still runs (each
# carries RUNNER_CHECK_RUN in its environment), this script aside.
# (The scan runs without the mark, so that it does not find itself.)
ours() {
  local me=$BASHPID
  # shellcheck disable=SC2016
  env -u RUNNER_CHECK_RUN bash -c '
    grep -lzxF "RUNNER_CHECK_RUN=$1" /proc/[0-9]*/environ 2>/dev/null |
      sed -n "s|^/proc/\([0-9]*\)/environ$|\1|p" | grep -vx -e "$2" -e "$3" | tr "\n" " "' _ "$run_id" "$$" "$me"
}
# wait_gone <seconds>: until nothing of ours runs; false when something still does.
wait_gone() {
  local _
  for _ in $(seq 1 $(($1 * 2))); do
    [ -z "$(ours)" ] && return 0
    sleep 0.5
  done
  [ -z "$(ours)" ]
}
# end_ours: ends what is left of this check's own processes, by their ids.
end_ours() {
  local left p
  left="$(ours)"
  [ -n "$left" ] || return 0
  for p in $left; do
    WINEPREFIX="$(tr '\0' '\n' 2>/dev/null < "/proc/$p/environ" | sed -n 's/^WINEPREFIX=//p')" \
      bash -c '[ -n "$WINEPREFIX" ] && "${SUITE_WINESERVER64:-/usr/lib/wine/wineserver64}" -k' 2>/dev/null
  done
  # shellcheck disable=SC2086
  kill -TERM $left 2>/dev/null
  sleep 2
  left="$(ours)"
  # shellcheck disable=SC2086
  [ -n "$left" ] && kill -KILL $left 2>/dev/null
}
trap 'end_ours' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# sums <template> [folder...]: a checksum of every file of it, or of the
# folders named (contents included).
sums() {
  local t="$1"
  shift
  [ $# -gt 0 ] || set -- .
  (cd "$t" && find "$@" -type f ! -name .ready ! -name .manifest -print0 2>/dev/null | LC_ALL=C sort -z | xargs -0 md5sum | md5sum)
}
wine_files=(drive_c/windows/system32 drive_c/windows/syswow64 drive_c/windows/winsxs)

# marks <seconds> <tag>...: waits until a test of each tag has left its mark.
marks() {
  local seconds="$1" _ t all
  shift
  for _ in $(seq 1 $((seconds * 2))); do
    all=1
    for t in "$@"; do
      compgen -G "$work/marks/$t*.started" >/dev/null || all=""
    done
    [ -n "$all" ] && return 0
    sleep 0.5
  done
  return 1
}

# ---- the scratch trees
rm -rf "$work/win" "$work/win32" "$work/native" "$work/marks" "$work/logs"
mkdir -p "$work/marks" "$work/logs"
configure() {  # <tree> <cmake options...>
  local tree="$1"
  shift
  if ! { cmake -S "$here/runner-check" -B "$tree" -DRUNNER_CHECK_MARKS="$work/marks" "$@" &&
         cmake --build "$tree"; } > "$tree.log" 2>&1; then
    echo "check-runner: could not build the scratch tree $tree:" >&2
    tail -n 20 "$tree.log" >&2
    exit 1
  fi
}
configure "$work/win" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-x86_64.cmake"
case " $checks " in
  *" make-term "*|*" make-kill "*)
    configure "$work/win32" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake"
    configure "$work/native" -DCMAKE_C_COMPILER=cc ;;
esac
win="$work/win"
tpl="$win/wine/template"
probe="$win/bin/runner_probe.exe"
# (under umask 0, as some CI machines have it: the template's shared files
# must be closed to the clones' programs whatever the umask they were made under)
run() { (umask 0; SUITE_BUILD_DIR="$win" "$here/wine-run.sh" "$probe" "$@"); }
whole=""
wine_whole=""
# need_template: a made template (one run makes it), its checksums noted.
need_template() {
  [ -n "$whole" ] && return 0
  out="$(run ran 2>&1)"
  rc=$?
  if [ "$rc" -ne 0 ] || ! printf '%s\n' "$out" | grep -q 'runner_probe: ran'; then
    fail "a run without limits did not pass (exit $rc): $out"
  fi
  whole="$(sums "$tpl")"
  wine_whole="$(sums "$tpl" "${wine_files[@]}")"
}

# ---- a template made under a file-size limit (1 MB: the registry is bigger)
check_template_limit() {
  out="$(SUITE_PREFIX_TRIES=2 prlimit --fsize=1048576 "$here/wine-run.sh" "$probe" ran 2>&1)"
  rc=$?
  if [ "$rc" -eq 0 ] || printf '%s\n' "$out" | grep -q 'runner_probe: ran'; then
    fail "the program ran (exit $rc) in a template made under a 1 MB file-size limit"
  elif [ -e "$tpl/.ready" ]; then
    fail "a template made under a 1 MB file-size limit was marked ready"
  elif ! printf '%s\n' "$out" | grep -q "attempt 1 of 2" || ! printf '%s\n' "$out" | grep -q "last lines of Wine's output"; then
    fail "the failed making was not tried again or not told with Wine's output: $out"
  else
    ok "a template made under a file-size limit is not taken as made (exit $rc): $(printf '%s\n' "$out" | grep 'could not create' | head -n 1)"
  fi

  out="$(run ran 2>&1)"
  rc=$?
  if [ "$rc" -ne 0 ] || ! printf '%s\n' "$out" | grep -q 'runner_probe: ran'; then
    fail "without the limit the next run did not pass (exit $rc): $out"
  else
    ok "the next run without the limit made the template and passed"
  fi
}

# ---- a SIGTERM to the runner's process group (Ctrl-C, make test's SIGTERM)
# while it makes the template: nothing of the making runs on
check_template_term() {
  local pid _ tmp_seen=""
  rm -rf "$tpl" "$tpl.tmp"
  whole=""
  (SUITE_BUILD_DIR="$win" exec setsid "$here/wine-run.sh" "$probe" ran > "$work/logs/template-term.log" 2>&1) &
  pid=$!
  for _ in $(seq 1 240); do
    # (Wine has started: its first start has made the prefix's drive)
    if [ -d "$tpl.tmp/drive_c" ]; then tmp_seen=1; break; fi
    sleep 0.5
  done
  if [ -z "$tmp_seen" ]; then
    fail "Wine's first start in the template's making did not begin within 120 s: $(tail -n 5 "$work/logs/template-term.log" | tr '\n' ' ')"
  else
    kill -TERM -- "-$pid"
    wait "$pid" 2>/dev/null
    if ! wait_gone 60; then
      fail "60 s after a SIGTERM to the runner's process group the template's making still runs: $(ours)"
    else
      ok "a SIGTERM to the runner's process group ends the template's making"
    fi
  fi
  end_ours
  WINEPREFIX="$tpl.tmp" "${SUITE_WINESERVER64:-/usr/lib/wine/wineserver64}" -k 2>/dev/null
}

# ---- a prefix copy cut short by a file-size limit (half the registry's size)
check_copy_limit() {
  need_template
  limit=$(( $(stat -c %s "$tpl/system.reg") / 2 ))
  out="$(SUITE_BUILD_DIR="$win" prlimit --fsize="$limit" "$here/wine-run.sh" "$probe" ran 2>&1)"
  rc=$?
  if [ "$rc" -eq 0 ] || printf '%s\n' "$out" | grep -q 'runner_probe: ran'; then
    fail "the program ran (exit $rc) in a prefix copied under a $limit-byte file-size limit"
  elif ! printf '%s\n' "$out" | grep -q 'could not copy the template'; then
    fail "a cut prefix copy did not end the run with a clear error: $out"
  else
    ok "a prefix copy cut short ends the run (exit $rc): $(printf '%s\n' "$out" | grep 'could not copy' | head -n 1)"
  fi
  if [ "$(sums "$tpl")" != "$whole" ]; then
    fail "the template's files changed during the run in a cut prefix copy"
  fi
}

# ---- a program writing the files its prefix shares with the template
check_shared_write() {
  need_template
  out="$(run write 'C:\windows\system32\winmm.dll' 'C:\windows\system32\wscript.exe' 'C:\windows\system32\kernel32.dll' 2>&1)"
  rc=$?
  if [ "$(sums "$tpl")" != "$whole" ]; then
    fail "a program of a clone wrote the template's files (exit $rc): $out"
  else
    ok "a program cannot write the template's files through its prefix (exit $rc)"
  fi
}

# ---- a damaged template
check_damaged() {
  need_template
  victim="$tpl/drive_c/windows/system32/wscript.exe"
  : > "$victim"
  out="$(run ran 2>&1)"
  rc=$?
  if [ "$rc" -ne 0 ] || ! printf '%s\n' "$out" | grep -q 'damaged'; then
    fail "a damaged template (wscript.exe emptied) was not found (exit $rc): $out"
  elif [ "$(sums "$tpl" "${wine_files[@]}")" != "$wine_whole" ] || [ ! -s "$victim" ]; then
    fail "the damaged template was not made whole again"
  else
    ok "a damaged template is found and made again: $(printf '%s\n' "$out" | grep damaged | head -n 1)"
  fi
  whole="$(sums "$tpl")"
}

# ---- CTest ends a program at its limit (20 s)
check_ctest_limit() {
  need_template
  out="$(cd "$win" && ctest -R '^limit$' --output-on-failure 2>&1)"
  kept="$(printf '%s\n' "$out" | sed -n 's/^wine-run: runner_probe runs in \([^ ]*\) .*/\1/p' | head -n 1)"
  if [ -z "$kept" ] || [ ! -d "$kept" ]; then
    fail "CTest's output after its limit names no kept prefix: $(printf '%s\n' "$out" | tail -n 8 | tr '\n' ' ')"
  elif ! wait_gone 60; then
    fail "60 s after CTest's limit processes of the run still run: $(ours)"
  else
    ok "CTest's output names the prefix of the program it ended at its limit ($kept), which nothing runs in"
  fi
  end_ours
}

# ---- a SIGTERM to CTest
check_ctest_term() {
  need_template
  rm -f "$work/marks"/*.started
  (cd "$win" && exec ctest -R '^hang-' -j2 > "$work/logs/ctest-term.log" 2>&1) &
  ctest_pid=$!
  if ! marks 120 hang-1 hang-2; then
    fail "the two waiting tests did not start within 120 s: $(tail -n 5 "$work/logs/ctest-term.log" | tr '\n' ' ')"
  else
    kill -TERM "$ctest_pid"
    wait "$ctest_pid" 2>/dev/null
    if ! wait_gone 60; then
      fail "60 s after a SIGTERM to CTest its runs still run: $(ours)"
    else
      ok "a SIGTERM to CTest ends its runs and their prefixes"
    fi
  fi
  end_ours
}

# ---- a SIGKILL to CTest's process group ("timeout -s KILL N ctest"): the
# runners die with it, their guards end the prefixes and mark them kept
check_ctest_kill() {
  need_template
  rm -f "$work/marks"/*.started
  (cd "$win" && exec setsid ctest -R '^hang-' -j2 > "$work/logs/ctest-kill.log" 2>&1) &
  ctest_pid=$!
  if ! marks 120 hang-1 hang-2; then
    fail "the two waiting tests did not start within 120 s: $(tail -n 5 "$work/logs/ctest-kill.log" | tr '\n' ' ')"
  else
    kill -KILL -- "-$ctest_pid"
    wait "$ctest_pid" 2>/dev/null
    if ! wait_gone 60; then
      fail "60 s after a SIGKILL to CTest's process group its runs still run: $(ours)"
    elif [ "$(grep -l '^failed' "$win"/wine/run/runner_probe-*/.wine-run-ended 2>/dev/null | wc -l)" -lt 2 ]; then
      fail "the prefixes of the runs ended by a SIGKILL to CTest's process group are not marked kept"
    else
      ok "a SIGKILL to CTest's process group ends its runs and their prefixes"
    fi
  fi
  end_ours
}

# ---- a SIGTERM to make test
check_make_term() {
  need_template
  rm -f "$work/marks"/*.started
  (cd "$repo" && exec make test WIN_BUILD="$win" W32_BUILD="$work/win32" NAT_BUILD="$work/native" \
     TEST_LOG_DIR="$work/logs" JOBS=2 CTEST_J=3 > "$work/logs/make-term.log" 2>&1) &
  make_pid=$!
  if ! marks 180 hang-1 hang-2 native-hang; then
    fail "make test's waiting tests did not start within 180 s: $(tail -n 5 "$work/logs/make-term.log" | tr '\n' ' ')"
  else
    kill -TERM "$make_pid"
    wait "$make_pid" 2>/dev/null
    if ! wait_gone 90; then
      fail "90 s after a SIGTERM to make test its runs still run: $(ours)"
    else
      ok "a SIGTERM to make test ends every tree's runs and their prefixes"
    fi
  fi
  end_ours
}

# ---- a SIGKILL to make test's process group ("timeout -s KILL", a CI job's
# end): no one passes a signal on, yet every tree's runs end
check_make_kill() {
  need_template
  rm -f "$work/marks"/*.started
  (cd "$repo" && exec setsid make test WIN_BUILD="$win" W32_BUILD="$work/win32" NAT_BUILD="$work/native" \
     TEST_LOG_DIR="$work/logs" JOBS=2 CTEST_J=3 > "$work/logs/make-kill.log" 2>&1) &
  make_pid=$!
  if ! marks 180 hang-1 hang-2 native-hang; then
    fail "make test's waiting tests did not start within 180 s: $(tail -n 5 "$work/logs/make-kill.log" | tr '\n' ' ')"
  else
    kill -KILL -- "-$make_pid"
    wait "$make_pid" 2>/dev/null
    if ! wait_gone 90; then
      fail "90 s after a SIGKILL to make test's process group its runs still run: $(ours)"
    else
      ok "a SIGKILL to make test's process group ends every tree's runs and their prefixes"
    fi
  fi
  end_ours
}

# ---- afterwards: the template whole, the next run green
check_after() {
  if [ "$(sums "$tpl")" != "$whole" ]; then
    fail "the template changed during the runs ended by signals"
  fi
  out="$(run ran 2>&1)"
  rc=$?
  if [ "$rc" -ne 0 ]; then
    fail "the run after the signals did not pass (exit $rc): $out"
  else
    ok "after the signals the template is whole and the next run passes"
  fi
}

for c in $checks; do
  case "$c" in
    template-limit|template-term|copy-limit|shared-write|damaged|ctest-limit|ctest-term|ctest-kill|make-term|make-kill) "check_${c//-/_}" ;;
    *) echo "check-runner: no check $c (checks: $all_checks)" >&2; exit 2 ;;
  esac
done
case " $checks " in *" ctest-term "*|*" ctest-kill "*|*" make-term "*|*" make-kill "*) check_after ;; esac

if [ "$failures" -ne 0 ]; then
  echo "check-runner: $failures checks failed (logs and trees in $work)"
  exit 1
fi
echo "check-runner: every check passed"
rm -rf "$win/wine" "$work/win32/wine" "$work/win/wine"
