#!/usr/bin/env bash
# Cross-builds velmor_rdb.exe and every test for 64-bit Windows with MinGW-w64
# and runs the tests under Wine. Installs what it needs from Debian's packages
# (as root or via sudo); TinyXML comes from Debian's source package, unpacked
# into build-win/_deps, GoogleTest from /usr/src/googletest.
#   bash tools/build_windows.sh          # install, build, run the tests
#   VELMOR_WIN_BUILD_ONLY=1 bash ...     # install and build only
#   VELMOR_DEBUG_INFO=OFF bash ...       # build without debug information
#   VELMOR_WERROR=ON bash ...            # warnings are errors (as CI builds)
# The tests' results, skipped tests with their reasons among them, are kept in
# build-win/test-results.xml (tools/check_skips.sh reads them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-win"
source tools/stage_time.sh
jobs=$(nproc)

# ---- packages ----
bash tools/install_deps.sh windows

# ---- TinyXML from Debian's source package ----
# apt-get source needs source entries. They are derived from the package
# sources this machine already has (the same URIs, suites, components and
# keys, with the source type) into an apt setup of the build's own, so that
# the machine's configuration stays as it is.
derive_source_entries() {
  local out=$1 etc_dir="" source_list="" source_parts=""
  eval "$(apt-config shell etc_dir Dir::Etc/d source_list Dir::Etc::SourceList/f source_parts Dir::Etc::SourceParts/d)"
  source_list=${source_list:-${etc_dir}sources.list}
  source_parts=${source_parts:-${etc_dir}sources.list.d/}
  local one_line=() deb822=() f
  [ -f "$source_list" ] && one_line+=("$source_list")
  for f in "$source_parts"*.list; do [ -f "$f" ] && one_line+=("$f"); done
  for f in "$source_parts"*.sources; do [ -f "$f" ] && deb822+=("$f"); done
  # One-line form: "deb [options] uri suite components" becomes "deb-src ...".
  if [ ${#one_line[@]} -gt 0 ]; then
    sed -n -E 's/^[[:space:]]*deb(-src)?([[:space:]]+)/deb-src\2/p' "${one_line[@]}" | sort -u >"$out/derived.list"
  fi
  # deb822 form: every enabled stanza of type deb (or deb-src), whole, with
  # "Types: deb-src"; comments dropped, continuation lines (keys) kept.
  if [ ${#deb822[@]} -gt 0 ]; then
    awk '
      function flush() {
        if (n > 0 && typed && !disabled) { if (printed++) print ""; for (i = 1; i <= n; i++) print lines[i] }
        n = 0; typed = 0; disabled = 0
      }
      FNR == 1 { flush() }
      /^#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/ {
        typed = ($0 ~ /[[:space:]]deb(-src)?([[:space:]]|$)/)
        lines[++n] = "Types: deb-src"; next
      }
      /^Enabled:[[:space:]]*[Nn]o/ { disabled = 1 }
      { lines[++n] = $0 }
      END { flush() }
    ' "${deb822[@]}" >"$out/derived.sources"
  fi
  [ -s "$out/derived.list" ] || [ -s "$out/derived.sources" ]
}

tinyxml_dir="$build/_deps/tinyxml"
if [ ! -f "$tinyxml_dir/tinyxml.h" ]; then
  apt_dir="$build/_deps/apt"
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  if ! derive_source_entries "$apt_dir/sources.list.d"; then
    echo "build_windows.sh: this machine has no package sources (no deb entries in apt's sources.list" >&2
    echo "  or sources.list.d); add the distribution's sources first, TinyXML's source package comes from them." >&2
    exit 1
  fi
  apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
  # apt's download user may not reach the build folder: download as ourselves.
  [ "$(id -u)" -eq 0 ] && apt_options+=(-o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update -qq
  download="$build/_deps/download"
  rm -rf "$download" "$tinyxml_dir"
  mkdir -p "$download"
  (cd "$download" && apt-get "${apt_options[@]}" source --download-only tinyxml >/dev/null 2>&1)
  # dpkg-source applies Debian's patches, among them the one that makes
  # tinyxml.h define TIXML_USE_STL, as the system's package has it.
  dsc=$(ls "$download"/tinyxml_*.dsc)
  dpkg-source --no-check -x "$dsc" "$tinyxml_dir" >/dev/null
fi

# ---- a Japanese locale for the code page tests ----
# Wine takes a process's code page from the locale (932 for ja_JP) and names
# files in the locale's character set, so the locale must exist: it is built
# into the build folder, where LOCPATH points those tests' runs only.
locale_dir="$build/_deps/locale"
if [ ! -f "$locale_dir/ja_JP.UTF-8/LC_CTYPE" ]; then
  mkdir -p "$locale_dir"
  # localedef exits non-zero for warnings too: what counts is the locale made.
  localedef -i ja_JP -f UTF-8 "$locale_dir/ja_JP.UTF-8" >/dev/null 2>&1 || true
  [ -f "$locale_dir/ja_JP.UTF-8/LC_CTYPE" ] || { echo "build_windows.sh: cannot build the ja_JP.UTF-8 locale" >&2; exit 1; }
fi

# ---- cross build ----
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVELMOR_TINYXML_SOURCE_DIR="$tinyxml_dir" \
  -DVELMOR_WINE_LOCALE_DIR="$locale_dir" \
  -DVELMOR_GTEST_SOURCE_DIR=/usr/src/googletest \
  -DVELMOR_WERROR="${VELMOR_WERROR:-OFF}" \
  ${VELMOR_DEBUG_INFO:+-DVELMOR_DEBUG_INFO=$VELMOR_DEBUG_INFO} >/dev/null

# Wine in a prefix of its own, no display, no dialogs, no debug chatter; the
# tests are listed and run under it only when CTest runs them, so the prefix
# is set up while the build runs.
build_only=${VELMOR_WIN_BUILD_ONLY:-0}
own_prefix=0
wine_setup=""
if [ "$build_only" != 1 ]; then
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
    [ -z "$wine_setup" ] || wait "$wine_setup" 2>/dev/null || true
    wineserver -k >/dev/null 2>&1 || true
    if [ "$own_prefix" = 1 ]; then rm -rf "$WINEPREFIX"; fi
  }
  trap cleanup EXIT
  # Wine 8's loader fails a start now and then ("failed to map the shared
  # user data", nothing else shown) where the kernel has put the loader's
  # heap, at random within a gibibyte above it, over the page that Windows
  # programs find at a fixed address. Without address randomization the heap
  # lies right after the loader. Where the system forbids that, runs go as
  # they are.
  no_randomization=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then no_randomization=(setarch "$(uname -m)" -R); fi
  # One server for the whole run, started first so that Wine's background
  # services (started by wineboot) hold /dev/null and not the pipe of a test
  # whose output CTest waits for.
  timed "wine prefix" "${no_randomization[@]}" sh -c 'exec </dev/null >/dev/null 2>&1; wineserver -p && wineboot -i' &
  wine_setup=$!
fi

timed "windows build" cmake --build "$build" -j "$jobs"
[ "$build_only" = 1 ] && exit 0

wait "$wine_setup" || { echo "build_windows.sh: setting up the Wine prefix failed" >&2; exit 1; }
wine_setup=""
rm -f "$build/test-results.xml"
timed "wine tests" "${no_randomization[@]}" ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" \
  --output-junit "$build/test-results.xml" </dev/null
