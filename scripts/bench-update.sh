#!/bin/bash
# Runs the update benchmark under Wine: one definition set (many small files
# and one large) downloaded through Pelvaro.exe /q and through a bare driver
# of the same updater SDK stand-in, alternating in one run; files and MB per
# second of both from the time inside DoDownload, the ratio updater / bare;
# then the whole quiet run, start to exit, with the host's siftix.ini grown to
# many sections, against the bare driver's run and four plain profile puts of
# the same values into the same file, that ratio last.
# Usage: scripts/bench-update.sh <Windows build dir> [rounds [small files [small bytes [large bytes [ini sections]]]]]
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$(cd "${1:?usage: bench-update.sh <build dir> [rounds [small files [small bytes [large bytes [ini sections]]]]]}" && pwd)"
shift
cmake --build "$build" --target update_bench >/dev/null
# The loopback server is started from the Windows side, as the tests start it.
export SUITE_PYTHON3="$(command -v /usr/bin/python3 || command -v python3)"
export SUITE_UPDATE_SERVER="$root/Outside/UpdateServer/update_server.py"
SUITE_BUILD_DIR="$build" exec "$here/wine-run.sh" "$build/bin/update_bench.exe" "$@"
