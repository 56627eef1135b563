#!/usr/bin/env bash
# Times sha1sum/md5sum and Utils::Sha1/Md5 (digest_bench) over the same
# 256 MiB of bytes, side by side in one run, and prints the ratios.
# Usage: bench/digest_vs_coreutils.sh [path/to/digest_bench]
set -euo pipefail

bench=${1:-build/bench/digest_bench}
if [[ ! -x $bench ]]; then
    echo "digest_bench not found at $bench (configure with -DVELMOR_BENCH=ON and build it)" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$work/data.bin
head -c $((256 << 20)) /dev/urandom >"$data"

# Best of five wall-clock runs, in milliseconds; the file stays in the page cache.
best_ms() {
    local best=
    for _ in 1 2 3 4 5; do
        local start end elapsed
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        elapsed=$(((end - start) / 1000000))
        if [[ -z $best || $elapsed -lt $best ]]; then best=$elapsed; fi
    done
    echo "$best"
}

sha1sum_ms=$(best_ms sha1sum "$data")
md5sum_ms=$(best_ms md5sum "$data")

csv=$(DIGEST_BENCH_FILE=$data "$bench" --benchmark_filter='^BM_(Sha1|Md5|FileSha1|FileMd5)' \
    --benchmark_format=csv 2>/dev/null)
# real_time (column 3) in milliseconds, as the benchmarks report it.
bench_ms() { echo "$csv" | awk -F, -v name="\"$1" 'index($1, name) == 1 { printf "%.0f\n", $3; exit }'; }

sha1_ms=$(bench_ms BM_Sha1)
md5_ms=$(bench_ms BM_Md5)
file_sha1_ms=$(bench_ms BM_FileSha1)
file_md5_ms=$(bench_ms BM_FileMd5)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-24s %8s ms\n' "sha1sum" "$sha1sum_ms" "Utils::Sha1" "$sha1_ms" "Utils::FileSha1" "$file_sha1_ms" \
    "md5sum" "$md5sum_ms" "Utils::Md5" "$md5_ms" "Utils::FileMd5" "$file_md5_ms"
echo "Utils::Sha1 / sha1sum:     $(ratio "$sha1_ms" "$sha1sum_ms") (goal: at most 1.30)"
echo "Utils::FileSha1 / sha1sum: $(ratio "$file_sha1_ms" "$sha1sum_ms")"
echo "Utils::Md5 / md5sum:       $(ratio "$md5_ms" "$md5sum_ms") (goal: at most 1.30)"
echo "Utils::FileMd5 / md5sum:   $(ratio "$file_md5_ms" "$md5sum_ms")"
