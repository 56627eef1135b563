#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: a normal build, then
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
#   VELMOR_DEBUG_INFO=OFF   the normal build without debug information: the
#                           same code, built faster (the sanitizer build keeps
#                           it for its reports)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/stage_time.sh
bash tools/install_deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  ${VELMOR_DEBUG_INFO:+-DVELMOR_DEBUG_INFO=$VELMOR_DEBUG_INFO} >/dev/null
timed "native build" cmake --build build -j "$jobs"
timed "native tests" ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMOR_SANITIZE=ON >/dev/null
timed "sanitizer build" cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  timed "sanitizer tests" ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"
