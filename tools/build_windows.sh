#!/usr/bin/env bash
# Cross-builds velmor_rdb.exe and every test for 64-bit Windows with MinGW-w64
# and runs the tests under Wine. Installs what it needs from Debian's packages
# (as root or via sudo); TinyXML comes from Debian's source package, unpacked
# into build-win/_deps, GoogleTest from /usr/src/googletest.
#   bash tools/build_windows.sh          # install, build, run the tests
#   VELMOR_WIN_BUILD_ONLY=1 bash ...     # install and build only
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-win"
jobs=$(nproc)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# ---- packages ----
packages=(cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev googletest)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---- TinyXML from Debian's source package ----
tinyxml_dir="$build/_deps/tinyxml"
if [ ! -f "$tinyxml_dir/tinyxml.h" ]; then
  src_list=/etc/apt/sources.list.d/velmor-deb-src.sources
  if ! grep -rqs "^Types:.*deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    $SUDO tee "$src_list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    $SUDO apt-get update -qq
  fi
  download="$build/_deps/download"
  rm -rf "$download" "$tinyxml_dir"
  mkdir -p "$download"
  (cd "$download" && apt-get source --download-only tinyxml >/dev/null 2>&1)
  # dpkg-source applies Debian's patches, among them the one that makes
  # tinyxml.h define TIXML_USE_STL, as the system's package has it.
  dsc=$(ls "$download"/tinyxml_*.dsc)
  dpkg-source --no-check -x "$dsc" "$tinyxml_dir" >/dev/null
fi

# ---- cross build ----
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVELMOR_TINYXML_SOURCE_DIR="$tinyxml_dir" \
  -DVELMOR_GTEST_SOURCE_DIR=/usr/src/googletest >/dev/null

# Wine in a prefix of its own, no display, no dialogs, no debug chatter.
own_prefix=0
if [ -z "${VELMOR_WINEPREFIX:-}" ]; then
  export WINEPREFIX=$(mktemp -d /tmp/velmor-wine.XXXXXX)
  own_prefix=1
else
  export WINEPREFIX="$VELMOR_WINEPREFIX"
  mkdir -p "$WINEPREFIX"
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installers
unset DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ "$own_prefix" = 1 ]; then rm -rf "$WINEPREFIX"; fi
}
trap cleanup EXIT
# One server for the whole run, started first so that Wine's background
# services (started by wineboot) hold /dev/null and not the pipe of a test
# whose output CMake or CTest waits for.
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1

# Test discovery runs the test executables under Wine while building.
cmake --build "$build" -j "$jobs"
[ "${VELMOR_WIN_BUILD_ONLY:-0}" = 1 ] && exit 0

status=0
start=$(date +%s)
ctest --test-dir "$build" --output-on-failure -j "$jobs" </dev/null || status=$?
echo "Wine test run: $(($(date +%s) - start)) s"
exit $status
