#!/bin/bash
# Takes a screenshot of a suite program under Xvfb with Wine's X11 driver.
#
#   scripts/screenshot.sh <build-dir> <out.png> <program.exe> [args...]
#
# The X11 prefix is made once and kept in <build-dir>/wine/x11-template; each
# run works in a private copy of it. The program runs in a virtual desktop
# (explorer /desktop=Suite,1024x768) on a free Xvfb display; once a window of
# it shows (at most SHOT_TIMEOUT seconds, default 60) the whole screen is
# captured, the program and Xvfb are stopped, and the PNG's path is printed.
#
# Sourcing the file (". scripts/screenshot.sh") only defines the shot_*
# functions, so that a script can run its own sequence in the same display
# and prefix (see scripts/demo.sh).
set -u
shot_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$shot_here/wine-env.sh"

SHOT_TIMEOUT=${SHOT_TIMEOUT:-60}
SHOT_DESKTOP_SIZE=${SHOT_DESKTOP_SIZE:-1024x768}

# shot_ensure_template <build-dir>: sets SHOT_TEMPLATE, making it once: a
# prefix of the tree's architecture whose graphics driver is X11, without
# window-manager decorations (no 2 s per closed window), made, checked and
# made again as the tests' template is (suite_ensure_template).
shot_ensure_template() {
    SHOT_TEMPLATE="$1/wine/x11-template"
    suite_ensure_template "$SHOT_TEMPLATE" x11
}

# shot_new_prefix <build-dir>: a private copy of the template in WINEPREFIX,
# with a persistent wineserver; the Wine of the tree (32-bit Wine for the
# 32-bit tree, see wine-env.sh) from here on.
shot_new_prefix() {
    suite_wine_for "$1"
    shot_ensure_template "$1" || return 1
    SHOT_PREFIX="$1/wine/run/shot-$$"
    if ! suite_clone_prefix "$SHOT_TEMPLATE" "$SHOT_PREFIX" x11; then
        echo "screenshot: no whole X11 Wine prefix could be made" >&2
        return 1
    fi
    export WINEPREFIX="$SHOT_PREFIX"
    "${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINESERVER" -p
}

# shot_start_x: Xvfb on a free display; sets DISPLAY and SHOT_XVFB_PID.
shot_start_x() {
    local n
    for n in $(seq 90 140); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 "${SHOT_DESKTOP_SIZE}x24" -nolisten tcp >/dev/null 2>&1 &
        SHOT_XVFB_PID=$!
        local i
        # (up to 30 s: a loaded machine may take that long to start it)
        for i in $(seq 1 300); do
            if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
                export DISPLAY=":$n"
                return 0
            fi
            kill -0 "$SHOT_XVFB_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill "$SHOT_XVFB_PID" 2>/dev/null
        wait "$SHOT_XVFB_PID" 2>/dev/null
    done
    echo "screenshot: no free X display" >&2
    return 1
}

# shot_run <program.exe> [args...]: runs the program in the virtual desktop,
# in the background; sets SHOT_PROGRAM_PID.
shot_run() {
    "${SUITE_UNPRIVILEGED[@]}" "$SUITE_WINE" explorer "/desktop=Suite,$SHOT_DESKTOP_SIZE" "$@" >/dev/null 2>&1 &
    SHOT_PROGRAM_PID=$!
}

# shot_windows: the named, visible-sized windows of the programs (the
# desktop itself and the input-method windows left out).
shot_windows() {
    xwininfo -root -tree 2>/dev/null | grep -E '^ +0x[0-9a-f]+ "' \
        | grep -v -e 'Wine desktop"' -e '"Default IME"' -e '"MSCTFIME UI"' | grep -v ' 1x1+'
}

# shot_wait_window [title-pattern]: waits (bounded) until a program window
# shows; with a pattern, one whose line matches it.
shot_wait_window() {
    local pattern="${1:-.}" i
    for i in $(seq 1 $((SHOT_TIMEOUT * 5))); do
        if shot_windows | grep -q -- "$pattern"; then
            sleep 1   # let it finish painting
            return 0
        fi
        sleep 0.2
    done
    echo "screenshot: no window showed within ${SHOT_TIMEOUT}s" >&2
    return 1
}

# shot_capture <out.png>: the whole screen.
shot_capture() {
    mkdir -p "$(dirname "$1")"
    import -window root "$1"
}

# shot_stop: ends everything in the prefix and Xvfb, removes the prefix copy.
shot_stop() {
    if [ -n "${WINEPREFIX:-}" ]; then
        "$SUITE_WINESERVER" -k 2>/dev/null
        "$SUITE_WINESERVER" -w 2>/dev/null
    fi
    if [ -n "${SHOT_PROGRAM_PID:-}" ]; then
        wait "$SHOT_PROGRAM_PID" 2>/dev/null
        SHOT_PROGRAM_PID=
    fi
    if [ -n "${SHOT_XVFB_PID:-}" ]; then
        kill "$SHOT_XVFB_PID" 2>/dev/null
        wait "$SHOT_XVFB_PID" 2>/dev/null
        SHOT_XVFB_PID=
    fi
    if [ -n "${SHOT_PREFIX:-}" ] && [ -z "${SHOT_KEEP_PREFIX:-}" ]; then
        rm -rf "$SHOT_PREFIX"
    fi
}

# Sourced: only the functions.
if [ "${BASH_SOURCE[0]}" != "$0" ]; then
    return 0
fi

if [ $# -lt 3 ]; then
    echo "usage: $0 <build-dir> <out.png> <program.exe> [args...]" >&2
    exit 2
fi
build="$(cd "$1" && pwd)"
out="$2"
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
shift 2
prog="$1"
shift
case "$prog" in /*) ;; *) [ -f "$prog" ] && prog="$PWD/$prog" || prog="$build/bin/$prog" ;; esac

trap shot_stop EXIT
shot_new_prefix "$build" || exit 1
shot_start_x || exit 1
shot_run "$prog" "$@"
shot_wait_window || exit 1
shot_capture "$out" || exit 1
shot_stop
trap - EXIT
echo "$out"
