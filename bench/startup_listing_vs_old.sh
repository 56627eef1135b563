#!/usr/bin/env bash
# Start-up of two built tools side by side in a crowded folder: before it loads
# the index, the tool looks for what a cut-off rewrite left (copies and
# temporaries beside the index and in the per-user copy folders), and each
# listing of the index's folder costs time in proportion to the files in it.
# Makes the sample archive (make_sample_archive), puts FILES empty files beside
# its index and times two kinds of start, the tools alternating round by round:
# a plain start (load, menu, end of input: status 255) and an undoing start,
# where an empty leftover temporary <index>.tmp<pid>_<n> is planted before each
# run for the start to remove. Prints the best and median wall times, the
# getdents64 calls of one start (through strace) and the ratios new/old.
# Usage: bench/startup_listing_vs_old.sh OLD_TOOL NEW_TOOL
# Environment: FILES (default 100000) beside the index, ROUNDS (20),
# VELMOR_BENCH_DIR (default: the temporary folder) for the scratch folder,
# MAKE_SAMPLE (default: make_sample_archive beside NEW_TOOL or OLD_TOOL, or in
# build/) for the generator.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [[ $# -ne 2 ]]; then
    echo "Usage: $0 OLD_TOOL NEW_TOOL (two built velmor_rdb)" >&2
    exit 2
fi
files=${FILES:-100000}
rounds=${ROUNDS:-20}
if ! [[ $files =~ ^[0-9]+$ && $rounds =~ ^[1-9][0-9]*$ ]]; then
    echo "FILES must be a count and ROUNDS at least 1" >&2
    exit 2
fi
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
for t in "$1" "$2"; do
    if [[ ! -x $t ]]; then
        echo "velmor_rdb not found at $t" >&2
        exit 1
    fi
done
old=$(absolute "$1")
new=$(absolute "$2")

maker=${MAKE_SAMPLE:-}
if [[ -z $maker ]]; then
    for m in "$(dirname "$new")/make_sample_archive" "$(dirname "$old")/make_sample_archive" \
        "$here/../build/make_sample_archive"; do
        if [[ -x $m ]]; then
            maker=$m
            break
        fi
    done
fi
if [[ -z $maker || ! -x $maker ]]; then
    echo "make_sample_archive not found (cmake --build build --target make_sample_archive, or set MAKE_SAMPLE)" >&2
    exit 1
fi

work=$(mktemp -d "${VELMOR_BENCH_DIR:-${TMPDIR:-/tmp}}/velmor_startup_XXXXXX")
trap 'rm -rf "$work"' EXIT

# Copies of the tools: a rebuild in their build folders while this runs must
# not change what is measured, nor fail a start half way.
mkdir "$work/old" "$work/new"
cp "$old" "$work/old/velmor_rdb"
cp "$new" "$work/new/velmor_rdb"
declare -A run=([old]=$work/old/velmor_rdb [new]=$work/new/velmor_rdb)

index=$("$maker" "$work/archive")
folder=$(dirname "$index")
echo "filling $folder with $files empty files ..." >&2
# Named in one stream and made in batches: a touch per file would take minutes.
awk -v folder="$folder" -v count="$files" 'BEGIN { for (i = 0; i < count; i++) printf "%s/filler_%07d\n", folder, i }' |
    xargs -r -d '\n' touch

# A name the tool takes for a temporary of a cut-off replacement of the index.
leftover=$index.tmp99999_0
plant_plain() { :; }
plant_undo() { : >"$leftover"; }
check_plain() { :; }
check_undo() {
    if [[ -e $leftover ]]; then
        echo "$1 left $leftover in place" >&2
        exit 1
    fi
}

# One start: status 255 is the end of its (empty) input.
start() {
    local status=0
    "$1" "$index" </dev/null >"$work/out" 2>&1 || status=$?
    if [[ $status -ne 255 ]]; then
        echo "$1 ended with status $status (expected 255):" >&2
        tail -5 "$work/out" >&2
        exit 1
    fi
}
now_us() {
    if [[ -n ${EPOCHREALTIME:-} ]]; then
        local t=${EPOCHREALTIME/[.,]/}
        echo "$((10#$t))"
    else
        echo $(($(date +%s%N) / 1000))
    fi
}

# Unmeasured starts: each tool loads the sample and undoes a planted
# temporary; they also bring the folder into the cache.
for tool in "${run[old]}" "${run[new]}"; do
    for mode in plain undo; do
        plant_$mode
        start "$tool"
        check_$mode "$tool"
    done
    if ! grep -q 'Loading rdb file... done' "$work/out"; then
        echo "$tool did not load the sample:" >&2
        tail -5 "$work/out" >&2
        exit 1
    fi
done

# getdents64 calls of one start of each kind.
declare -A calls
strace_ok=
if ! command -v strace >/dev/null && [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    echo "installing strace ..." >&2
    apt-get install -y strace >/dev/null 2>&1 ||
        { apt-get update >/dev/null 2>&1 && apt-get install -y strace >/dev/null 2>&1; } || true
fi
if command -v strace >/dev/null; then
    strace_ok=1
    for side in old new; do
        tool=${run[$side]}
        for mode in plain undo; do
            plant_$mode
            status=0
            strace -f -c -e trace=getdents64 -o "$work/strace" "$tool" "$index" </dev/null >/dev/null 2>&1 || status=$?
            check_$mode "$tool"
            if [[ $status -ne 255 ]]; then
                echo "strace of $tool failed (status $status); the counts are skipped" >&2
                strace_ok=
                break 2
            fi
            calls[$side.$mode]=$(awk '$NF == "getdents64" { n = $4 } END { print n + 0 }' "$work/strace")
        done
    done
else
    echo "strace not found (and not installable here): the getdents64 counts are skipped" >&2
fi

# Timed starts; the order of the tools flips every round so neither always
# runs on the cache the other warmed.
declare -A times
for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then order="old new"; else order="new old"; fi
    for side in $order; do
        tool=${run[$side]}
        for mode in plain undo; do
            plant_$mode
            t0=$(now_us)
            start "$tool"
            t1=$(now_us)
            check_$mode "$tool"
            times[$side.$mode]+="$((t1 - t0)) "
        done
    done
    echo "round $((r + 1))/$rounds done" >&2
done

# Best and median of the times (microseconds) given, in milliseconds.
stats() {
    tr ' ' '\n' <<<"$1" | grep . | sort -n |
        awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%.2f %.2f\n", v[1] / 1000, m / 1000 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else printf "n/a" }'; }

echo "old: $old"
echo "new: $new"
echo "$files files beside the index, $rounds rounds, nproc: $(nproc)"
printf '%-6s %-5s %10s %12s %11s\n' start tool "best (ms)" "median (ms)" getdents64
for mode in plain undo; do
    for side in old new; do
        read -r best median < <(stats "${times[$side.$mode]}")
        declare "best_${side}=$best" "median_${side}=$median"
        count=skipped
        if [[ -n $strace_ok ]]; then count=${calls[$side.$mode]}; fi
        printf '%-6s %-5s %10s %12s %11s\n' "$mode" "$side" "$best" "$median" "$count"
    done
    line="$mode start, new/old: best $(ratio "$best_new" "$best_old"), median $(ratio "$median_new" "$median_old")"
    if [[ -n $strace_ok ]]; then
        line+=", getdents64 calls $(ratio "${calls[new.$mode]}" "${calls[old.$mode]}")"
    fi
    echo "$line"
done
