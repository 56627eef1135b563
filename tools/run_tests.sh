#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the Release build that
# users make, then the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer. Each run's results, skipped tests with their
# reasons among them, are kept in build*/test-results.xml
# (tools/check_skips.sh reads them).
#   VELMOR_DEBUG_INFO=OFF   passed on to the normal build, which has none in
#                           Release anyway (the sanitizer build keeps it for
#                           its reports)
#   VELMOR_WERROR=ON        warnings are errors (as CI builds)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/stage_time.sh
bash tools/install_deps.sh
jobs=$(nproc)
werror=-DVELMOR_WERROR=${VELMOR_WERROR:-OFF}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "$werror" \
  ${VELMOR_DEBUG_INFO:+-DVELMOR_DEBUG_INFO=$VELMOR_DEBUG_INFO} >/dev/null
timed "native build" cmake --build build -j "$jobs"
rm -f build/test-results.xml
timed "native tests" ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs" \
  --output-junit "$PWD/build/test-results.xml"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMOR_SANITIZE=ON "$werror" >/dev/null
timed "sanitizer build" cmake --build build-asan -j "$jobs"
rm -f build-asan/test-results.xml
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  timed "sanitizer tests" ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" \
  --output-junit "$PWD/build-asan/test-results.xml"
