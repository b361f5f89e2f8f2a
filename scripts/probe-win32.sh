#!/bin/bash
# Does this machine run 32-bit Windows code?   scripts/probe-win32.sh <32-bit build dir>
#
# Builds a tiny 32-bit program with the i686 compiler and runs it under 32-bit
# Wine in a scratch win32 prefix, every step bounded in time. Exit 0: the
# program ran as 32-bit code, so the 32-bit tree's tests and demo can run
# here. Exit 1: it did not, and the one line on standard output says why (no
# 32-bit Wine, a kernel that does not execute 32-bit code, a prefix that
# could not be made, a time-out, ...).
#
# The answer is kept in <build dir>/wine32-probe together with what it
# depends on (this script, kernel, 32-bit loader and server, compiler); it is asked again when one of
# them changed, or with SUITE_PROBE_AGAIN=1.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/wine-env.sh"
suite_wine_arch win32

if [ $# -lt 1 ]; then
  echo "usage: $0 <32-bit build dir>" >&2
  exit 2
fi
mkdir -p "$1" || exit 1
build="$(cd "$1" && pwd)"
cache="$build/wine32-probe"
boot_seconds=${SUITE_PROBE_PREFIX_TIMEOUT:-240}
run_seconds=${SUITE_PROBE_RUN_TIMEOUT:-60}

cc=""
for c in i686-w64-mingw32-gcc-posix i686-w64-mingw32-gcc; do
  if command -v "$c" >/dev/null 2>&1; then cc="$(command -v "$c")"; break; fi
done

# What the answer depends on.
stamp="probe $(cksum < "${BASH_SOURCE[0]}" | cut -d' ' -f1); kernel $(uname -s -r -m); loader $(stat -L -c '%s %Y' "$SUITE_WINE" 2>/dev/null || echo none)"
stamp="$stamp; server $(stat -L -c '%s %Y' "$SUITE_WINESERVER" 2>/dev/null || echo none); compiler ${cc:-none}"

answer() {  # answer yes | answer no <reason>
  { echo "$stamp"; echo "$*"; } > "$cache.tmp.$$" && mv -f "$cache.tmp.$$" "$cache"
  if [ "$1" = yes ]; then
    exit 0
  fi
  shift
  echo "$*"
  exit 1
}

if [ -z "${SUITE_PROBE_AGAIN:-}" ] && [ -f "$cache" ] && [ "$(sed -n 1p "$cache")" = "$stamp" ]; then
  result="$(sed -n 2p "$cache")"
  case "$result" in
    yes) exit 0 ;;
    "no "*) echo "${result#no }"; exit 1 ;;
  esac
fi

if [ ! -e "$SUITE_WINE" ]; then
  answer no "32-bit Wine is not installed ($SUITE_WINE is missing: package wine32)"
fi
if [ -z "$cc" ]; then
  answer no "the i686 MinGW compiler is missing (package g++-mingw-w64-i686)"
fi

work="$build/wine/probe-$$"
rm -rf "$work"
mkdir -p "$work"
cleanup() {
  if [ -d "$work/prefix" ]; then
    WINEPREFIX="$work/prefix" timeout -k 5 30 "$SUITE_WINESERVER" -k >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/probe.c" <<'EOF'
#include <windows.h>
#include <stdio.h>
int main(void) {
    BOOL wow = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow);
    printf("probe: %u-bit code runs%s\n", (unsigned)(sizeof(void*) * 8), wow ? " (WOW64)" : "");
    return sizeof(void*) == 4 ? 0 : 3;
}
EOF
if ! "$cc" -O1 -static -o "$work/probe.exe" "$work/probe.c" >"$work/cc.log" 2>&1; then
  answer no "the i686 compiler could not build the 32-bit probe program: $(head -n 1 "$work/cc.log")"
fi

# bounded <seconds> <command...>: runs it with a time limit. Started through
# bash, so that a loader the kernel cannot execute fails with the kernel's
# answer instead of being read as a shell script (as timeout's execvp does).
bounded() {
  local seconds="$1"; shift
  timeout -k 10 "$seconds" bash -c 'exec "$@"' bash "$@"
}

# why <exit code> <log> <step> <seconds>: the reason of a failed step, in one line.
why() {
  local rc="$1" log="$2" last
  last="$(tr -d '\r' < "$log" | grep -v '^$' | tail -n 1)"
  if grep -q 'Exec format error' "$log"; then
    echo "this machine's kernel does not execute 32-bit code ($SUITE_WINE: Exec format error)"
  elif [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "32-bit Wine did not finish $3 within $4 s"
  elif [ "$rc" -eq 127 ] || [ "$rc" -eq 126 ]; then
    echo "32-bit Wine does not start (the 32-bit system libraries may be missing): ${last:-exit $rc}"
  else
    echo "32-bit Wine failed $3 (exit $rc)${last:+: $last}"
  fi
}

export WINEPREFIX="$work/prefix"
bounded "$boot_seconds" "$SUITE_WINE" wineboot -i >"$work/boot.log" 2>&1
rc=$?
timeout -k 5 60 "$SUITE_WINESERVER" -w >/dev/null 2>&1
if [ "$rc" -ne 0 ] || [ "$(suite_prefix_arch "$WINEPREFIX")" != win32 ]; then
  if [ "$rc" -eq 0 ]; then
    answer no "32-bit Wine did not make a complete win32 prefix"
  fi
  answer no "$(why "$rc" "$work/boot.log" "making a win32 prefix" "$boot_seconds")"
fi

bounded "$run_seconds" "$SUITE_WINE" "$work/probe.exe" >"$work/run.log" 2>&1
rc=$?
if [ "$rc" -eq 0 ] && grep -q '^probe: 32-bit code runs' "$work/run.log"; then
  answer yes
fi
answer no "$(why "$rc" "$work/run.log" "the 32-bit probe program" "$run_seconds")"
