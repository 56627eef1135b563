#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer over the whole library) and runs each for a
# bounded time from its seed corpus in fuzz/corpus/<target>/. Any crash, leak,
# sanitizer report, timeout or memory blow-up fails the script.
#   FUZZ_SECONDS   time per target (default 60)
#   FUZZ_TARGETS   targets to run (default: every fuzz/*_fuzz.cpp)
#   FUZZ_BUILD_DIR build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for source in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMOR_FUZZ=ON -DVELMOR_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=()
for target in "${targets[@]}"; do
  seeds="fuzz/corpus/$target"
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  corpora=("$work/$target/corpus")
  [ -d "$seeds" ] && corpora+=("$seeds")
  echo "== $target: ${seconds}s"
  # New inputs go to the scratch corpus; the committed seeds are only read.
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$build_dir/fuzz/$target" "${corpora[@]}" \
         -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=8192 \
         -artifact_prefix="$work/$target/artifacts/" -print_final_stats=1 \
         >"$work/$target/log" 2>&1; then
    echo "!! $target found a fault:"
    tail -n 60 "$work/$target/log"
    mkdir -p fuzz/findings
    cp -r "$work/$target/artifacts/." fuzz/findings/ 2>/dev/null || true
    failed+=("$target")
  else
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$target/log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing failed: ${failed[*]} (inputs copied to fuzz/findings/)"
  exit 1
fi
echo "Fuzzing passed: ${targets[*]}"
