#!/bin/sh
# Installs everything the build, the tests and the demo need on Debian 12.
# Idempotent: does nothing when it is all there.
set -e
PKGS="g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools libwine-dev wine wine32 wine64 xvfb xauth imagemagick \
cmake make cpio googletest libgtest-dev libgmock-dev clang libclang-rt-14-dev osslsigncode openssl \
libpugixml-dev libtinyxml2-dev libxml2-dev librapidxml-dev python3 qemu-user-static g++-i686-linux-gnu"
missing=""
for p in $PKGS; do
  case "$p" in
    wine32|libwine-dev) q="$p:i386" ;;
    *) q="$p" ;;
  esac
  dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q "ok installed" || missing="$missing $q"
done
if [ -z "$missing" ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -q i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
