#!/usr/bin/env bash
# Runs the built test suite twice as root and fails where it changed the
# machine outside the build and the tests' temporary folders: first where
# /var/tmp/velmor_rdb-65534 (user nobody's folder for copies) is missing, which
# the suite must not make; then with that folder and a file in it of user
# nobody's, which the suite must pass beside and leave as they were (where the
# folder is there already, only the second run, with the folder as it is).
# Both times the mount table, the loop devices and /dev/shm must be as before.
# Without root it only says so: only root's tests reach other users' folders.
#   bash tools/check_machine_untouched.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if [ "$(id -u)" -ne 0 ]; then
  echo "check_machine_untouched.sh: not root, nothing to check"
  exit 0
fi

folder=/var/tmp/velmor_rdb-65534
planted=""
log=$(mktemp)
trap 'rm -f "$log"; [ -z "$planted" ] || rm -rf "$folder"' EXIT

# What the suite must leave as it is.
machine_state() {
  cat /proc/self/mountinfo
  echo "== loop devices"
  losetup -a 2>/dev/null || true
  echo "== /dev/shm"
  ls -la --time-style=+ /dev/shm 2>/dev/null | awk 'NR > 1 && $NF != "." && $NF != ".." { print $1, $3, $4, $NF }'
  # A folder made and removed again in /var/tmp still changes its time.
  echo "== /var/tmp changed at $(stat -c %y /var/tmp)"
  echo "== $folder"
  if [ -e "$folder" ] || [ -L "$folder" ]; then
    stat -c '%F %U:%G %a %n' "$folder" "$folder"/* 2>&1
    sha1sum "$folder"/* 2>&1
  fi
}

suite() {
  ctest --test-dir "$build" --no-tests=error -j "$(nproc)" >"$1" 2>&1 || {
    tail -n 40 "$1"
    echo "check_machine_untouched.sh: the suite failed ($2)" >&2
    exit 1
  }
}

status=0
# Compares the machine before and after one run of the suite.
checked_run() {
  local before after
  before=$(machine_state)
  suite "$log" "$1"
  after=$(machine_state)
  if [ "$before" != "$after" ]; then
    echo "check_machine_untouched.sh: the suite changed the machine ($1):" >&2
    diff <(echo "$before") <(echo "$after") >&2 || true
    status=1
  fi
}

if [ -e "$folder" ] || [ -L "$folder" ]; then
  # Someone's own: only left as it is.
  echo "check_machine_untouched.sh: $folder is there already; the run without it is left out"
  checked_run "$folder as it was"
else
  checked_run "no $folder"
  planted=1
  mkdir -m 0700 "$folder"
  echo "user nobody's own" >"$folder/nobodys_file"
  chown -R 65534:65534 "$folder"
  checked_run "a file of user nobody's in $folder"
fi

[ "$status" -ne 0 ] || echo "check_machine_untouched.sh: the suite left the machine as it found it"
exit "$status"
