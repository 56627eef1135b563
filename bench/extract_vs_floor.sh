#!/usr/bin/env bash
# "Extract all" through the whole tool (velmor_rdb with its menu answers on
# standard input) beside the floor: a plain C program that inflates and writes
# the same files under the same names (bench/extract_floor.c). Both run as
# processes, in alternation, on one generated archive (1 GiB in 20,000 files
# plus a name table: 20,001 files); prints the best times, peak memories and
# the ratios.
# Usage: bench/extract_vs_floor.sh [path/to/velmor_rdb]
# Environment: ROUNDS (default 5), FILES (20000), MIB (1024) to scale down,
# VELMOR_BENCH_DIR (default: the temporary folder) for the scratch folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-$here/../build-bench/velmor_rdb}
rounds=${ROUNDS:-5}
files=${FILES:-20000}
mib=${MIB:-1024}
if [[ ! -x $tool ]]; then
    echo "velmor_rdb not found at $tool (build it, or give its path)" >&2
    exit 1
fi
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")

work=$(mktemp -d "${VELMOR_BENCH_DIR:-${TMPDIR:-/tmp}}/velmor_extract_XXXXXX")
trap 'rm -rf "$work"' EXIT

helper=$work/extract_floor
cc -O2 -o "$helper" "$here/extract_floor.c" -lz -lm
mkdir "$work/archive"
echo "generating $files files, $mib MiB ..." >&2
"$helper" gen "$work/archive" "$files" "$mib"
# Menu answers: 1) Extract, 1) Extract all; the end of input then ends the run.
printf '1\n1\n' >"$work/answers"
: >"$work/empty"

# The tool writes into the folder beside the index named after it.
out=$work/archive/big
run_floor() { "$helper" time "$work/empty" "$work/floor.log" "$helper" floor "$work/archive" "$out"; }
run_tool() { "$helper" time "$work/answers" "$work/tool.log" "$tool" "$work/archive/big.rdb"; }

# One unmeasured run of each checks that both write the same files.
run_floor >/dev/null
(cd "$out" && find . -type f | sort | xargs md5sum) >"$work/floor.sums"
rm -rf "$out"
run_tool >/dev/null
(cd "$out" && find . -type f | sort | xargs md5sum) >"$work/tool.sums"
rm -rf "$out"
if ! cmp -s "$work/floor.sums" "$work/tool.sums"; then
    echo "the tool and the floor wrote different files" >&2
    diff "$work/floor.sums" "$work/tool.sums" | head >&2
    exit 1
fi
echo "both wrote the same $(wc -l <"$work/tool.sums") files" >&2

best_floor= best_tool= rss_floor= rss_tool=
for ((r = 0; r < rounds; r++)); do
    for side in floor tool; do
        sync
        read -r seconds rss _ < <(run_$side)
        rm -rf "$out"
        echo "round $((r + 1)) $side: ${seconds}s, ${rss} KiB" >&2
        if [[ $side == floor ]]; then
            if [[ -z $best_floor ]] || awk -v a="$seconds" -v b="$best_floor" 'BEGIN { exit !(a < b) }'; then
                best_floor=$seconds
            fi
            rss_floor=$rss
        else
            if [[ -z $best_tool ]] || awk -v a="$seconds" -v b="$best_tool" 'BEGIN { exit !(a < b) }'; then
                best_tool=$seconds
            fi
            rss_tool=$rss
        fi
    done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf '%-8s %10s %12s\n' "" "best (s)" "peak (KiB)" floor "$best_floor" "$rss_floor" velmor_rdb "$best_tool" "$rss_tool"
echo "time ratio: $(ratio "$best_tool" "$best_floor") (goal: at most 1.15); memory ratio: $(ratio "$rss_tool" "$rss_floor"); nproc: $(nproc)"
