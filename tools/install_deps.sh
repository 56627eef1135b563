#!/usr/bin/env bash
# Installs the Debian packages that the builds named need and that are missing
# (as root or via sudo), with one update of the package lists for them all.
#   bash tools/install_deps.sh                  # the native build and its tests
#   bash tools/install_deps.sh fuzz windows     # clang; the MinGW-w64 cross build and Wine
# Groups: native, fuzz, windows.
set -euo pipefail

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(native)
# Each group's packages, and whether their recommended packages come too (the
# cross build and Wine need none; clang's sanitizer runtimes are recommended).
with_recommends=()
without_recommends=()
for group in "${groups[@]}"; do
  case "$group" in
    native) with_recommends+=(cmake ninja-build g++ pkg-config zlib1g-dev libtinyxml-dev libgtest-dev) ;;
    fuzz) with_recommends+=(cmake ninja-build clang pkg-config zlib1g-dev libtinyxml-dev) ;;
    # dpkg-dev unpacks TinyXML's source package; googletest brings /usr/src/googletest;
    # locales has the sources of the Japanese locale that the code page tests build.
    windows) without_recommends+=(cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev googletest locales) ;;
    *)
      echo "install_deps.sh: unknown group '$group' (native, fuzz, windows)" >&2
      exit 2
      ;;
  esac
done

# Prints the packages of the list given that are not installed yet.
missing_of() {
  local p
  for p in $(printf '%s\n' "$@" | sort -u); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
missing=($(missing_of "${with_recommends[@]}"))
missing_bare=($(missing_of "${without_recommends[@]}"))
[ $((${#missing[@]} + ${#missing_bare[@]})) -gt 0 ] || exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
if [ ${#missing_bare[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing_bare[@]}" >/dev/null
fi
