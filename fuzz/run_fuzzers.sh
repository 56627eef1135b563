#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer over the whole library) and runs each for a
# bounded time from its seed corpus in fuzz/corpus/<target>/, on inputs of up
# to 64 KiB. Any crash, leak, sanitizer report, failed check (each target
# aborts when its property does not hold), timeout or memory blow-up fails
# the script. A target's time is wall time on a core of its own, so targets
# run side by side only up to the number of cores.
#   FUZZ_SECONDS   time unit (default 60): each target runs for its share of
#                  it below, in percent; the shares add up to 500, so a full
#                  run takes 5 x FUZZ_SECONDS of core time however many
#                  targets there are
#   FUZZ_TARGETS   targets to run (default: every fuzz/*_fuzz.cpp)
#   FUZZ_BUILD_DIR build folder (default build-fuzz)
#   FUZZ_BUILD_ONLY=1  only build the targets
#   FUZZ_JOBS      targets run at once, each on a core of its own (default:
#                  the cores this process may use); the longest start first
#   VELMOR_WERROR=ON  warnings are errors (as CI builds)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/stage_time.sh

seconds=${FUZZ_SECONDS:-60}
max_len=65536

# Share of FUZZ_SECONDS per target, in percent: the archive targets lay out
# files on every run and are slower, the pure parsers need less time. A new
# target takes its share from the others, so that CI's time stays the same.
share_of() {
  case "$1" in
    PeVersion_fuzz) echo 40 ;;
    UtilsZlib_fuzz) echo 70 ;;
    RnkFileLoad_fuzz) echo 70 ;;
    RdbExtract_fuzz) echo 100 ;;
    RdbFileLoad_fuzz) echo 110 ;;
    RdbExtractToFolder_fuzz) echo 110 ;;
    *) echo 0 ;;
  esac
}

# Tokens of the archive formats, for the targets that read archives.
dict_of() {
  case "$1" in
    RdbExtract_fuzz | RdbFileLoad_fuzz | RdbExtractToFolder_fuzz | RnkFileLoad_fuzz) echo fuzz/archive.dict ;;
  esac
}

build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for source in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

total_share=0
for target in "${targets[@]}"; do
  share=$(share_of "$target")
  if [ "$share" -eq 0 ]; then
    echo "No share of FUZZ_SECONDS for $target: give it one in $0" >&2
    exit 1
  fi
  total_share=$((total_share + share))
done
if [ -z "${FUZZ_TARGETS:-}" ] && [ "$total_share" -ne 500 ]; then
  echo "The shares of FUZZ_SECONDS add up to $total_share, not 500" >&2
  exit 1
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMOR_FUZZ=ON -DVELMOR_TESTS=OFF -DVELMOR_WERROR="${VELMOR_WERROR:-OFF}" >/dev/null
timed "fuzz build" cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one target in its own scratch folder; its log and status stay there.
run_target() {
  local target=$1 seeds="fuzz/corpus/$1"
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts" "$work/$target/tmp"
  local corpora=("$work/$target/corpus")
  [ -d "$seeds" ] && corpora+=("$seeds")
  local target_seconds=$(( seconds * $(share_of "$target") / 100 ))
  [ "$target_seconds" -ge 1 ] || target_seconds=1
  local options=(-max_total_time="$target_seconds" -timeout=20 -rss_limit_mb=2560 -max_len=$max_len)
  local dict
  dict=$(dict_of "$target")
  [ -n "$dict" ] && options+=(-dict="$dict")
  echo "== $target: ${target_seconds}s"
  # New inputs go to the scratch corpus; the committed seeds are only read.
  # The target's workspaces go to its scratch folder too, so that one a crash
  # leaves is removed.
  local status=0
  TMPDIR="$work/$target/tmp" ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build_dir/fuzz/$target" "${corpora[@]}" \
      "${options[@]}" \
      -artifact_prefix="$work/$target/artifacts/" -print_final_stats=1 \
      >"$work/$target/log" 2>&1 || status=$?
  echo "$status" >"$work/$target/status"
}

# Reports a finished target; a fault's input is kept in fuzz/findings/.
report_target() {
  local target=$1
  if [ "$(cat "$work/$target/status" 2>/dev/null)" != 0 ]; then
    echo "!! $target found a fault:"
    tail -n 60 "$work/$target/log"
    mkdir -p fuzz/findings
    cp -r "$work/$target/artifacts/." fuzz/findings/ 2>/dev/null || true
    failed+=("$target")
  else
    echo "== $target done:"
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$target/log" || true
  fi
}

jobs=${FUZZ_JOBS:-$(nproc)}
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le ${#targets[@]} ] || jobs=${#targets[@]}
# Longest share first, so that the last to finish are the short ones.
mapfile -t queue < <(for target in "${targets[@]}"; do echo "$(share_of "$target") $target"; done |
  sort -k1,1nr -k2,2 | cut -d' ' -f2)
failed=()
declare -A running=() # pid -> target
fuzz_start=$SECONDS
for target in "${queue[@]}"; do
  while [ ${#running[@]} -ge "$jobs" ]; do
    wait -n -p finished || true
    report_target "${running[$finished]}"
    unset "running[$finished]"
  done
  run_target "$target" &
  running[$!]=$target
done
while [ ${#running[@]} -gt 0 ]; do
  wait -n -p finished || true
  report_target "${running[$finished]}"
  unset "running[$finished]"
done
echo "Fuzzing took $((SECONDS - fuzz_start)) s, $jobs at a time"

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing failed: ${failed[*]} (inputs copied to fuzz/findings/)"
  exit 1
fi
echo "Fuzzing passed: ${targets[*]}"
