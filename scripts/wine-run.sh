#!/bin/bash
# Runs one Windows program under Wine in a private clone of the build tree's
# test prefix, so that programs run side by side never see each other's
# registry keys or files. Usage: wine-run.sh program.exe [args...]
# The tree decides the Wine: 32-bit Wine and a win32 prefix for the 32-bit
# tree, 64-bit Wine and a win64 prefix for the 64-bit one (wine-env.sh).
#   SUITE_BUILD_DIR  build tree (default: the program's folder's parent)
#   SUITE_PREFIX     run in this prefix as it is (no clone), e.g. for the demo
#   SUITE_KEEP_PREFIX=1  keep the clone after the run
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

if [ -n "${SUITE_PREFIX:-}" ]; then
  export WINEPREFIX="$SUITE_PREFIX"
  exec "$SUITE_WINE" "$prog" "$@"
fi

tpl="$build/wine/template"
suite_ensure_template "$tpl" || exit 125
name="$(basename "$prog" .exe)"
clone="$build/wine/run/$name-$$"
suite_clone_prefix "$tpl" "$clone"
export WINEPREFIX="$clone"
export SUITE_WINEPREFIX="$clone"
# One persistent wineserver for the whole run of this program and its children.
"$SUITE_WINESERVER" -p
"$SUITE_WINE" "$prog" "$@"
rc=$?
"$SUITE_WINESERVER" -k 2>/dev/null
"$SUITE_WINESERVER" -w 2>/dev/null
if [ "$rc" -eq 0 ] && [ -z "${SUITE_KEEP_PREFIX:-}" ]; then
  rm -rf "$clone"
else
  echo "wine-run: $name exited with $rc; prefix kept in $clone" >&2
fi
exit $rc
