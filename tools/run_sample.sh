#!/usr/bin/env bash
# Installs what is needed, builds the tool, generates a small sample archive in
# sample/ and runs the tool on it with scripted answers: extract everything,
# extract one file by name, then reimport an edited file; a second run
# extracts the reimported file again. Each run ends at the end of the scripted
# input (exit status 255, as the tool does when its input is closed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target velmor_rdb make_sample_archive -j "$(nproc)"

rm -rf sample
rdb=$(build/make_sample_archive sample)
echo "== Sample archive written: $rdb"
ls -l sample sample/data

# One answer per line: main menu 1 (extract), 1 (all); Enter; 1, 3 (one file),
# the name "face"; Enter; 2 (reimport), the path of an edited file.
mkdir -p sample/edited
printf 'edited body, reimported by run_sample.sh\n' > sample/edited/body.g1m
answers=$'1\n1\n\n1\n3\nface\n\n2\nsample/edited/body.g1m\n'

echo "== Running: build/velmor_rdb $rdb"
echo "== Answers typed in:"
printf '%s' "$answers" | sed 's/^/   > /'
echo "== Tool output:"
status=0
printf '%s' "$answers" | build/velmor_rdb "$rdb" || status=$?
echo
echo "== The tool ended with status $status (255: its input ended)."
[ "$status" -eq 255 ] || exit 1

echo "== Extracted files:"
ls -l sample/sample sample/face.g1t
echo "== The write container sample/sample.rdb.bin_9 now holds the reimported body.g1m:"
ls -l sample/sample.rdb.bin_9

echo "== A second run extracts body by name, now from the reimported data:"
status=0
printf '1\n3\nbody\n' | build/velmor_rdb "$rdb" >/dev/null || status=$?
[ "$status" -eq 255 ] || exit 1
cmp sample/body.g1m sample/edited/body.g1m
echo "   sample/body.g1m: $(cat sample/body.g1m)"
