#!/usr/bin/env bash
# Tests of tools/check_skips.sh, fed with small results files as CTest writes
# them: which skips and disabled tests it lets pass, on this machine. A
# capability skip must fail where the machine has the capability; where this
# run can take it away (user nobody, a ramfs, a lower limit), it must pass
# there and be listed as not run.
#   bash tools/check_skips_test.sh
set -euo pipefail
shopt -s extglob
cd "$(dirname "$0")/.."

# The checker and its list in a folder of their own that user nobody can
# read, wherever this tree lies.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/tools" "$work/results"
cp tools/check_skips.sh tools/expected_skips.txt tools/capability_probe.cpp "$work/tools/"
chmod -R a+rX "$work"
checker="$work/tools/check_skips.sh"
# Built once for the cases below; the first probe builds its own.
first_probe=$(bash "$checker" --probe root)
[[ $first_probe == @(has|lacks)* ]] || { echo "FAIL: the checker's own probe: $first_probe"; exit 1; }
"${CXX:-c++}" -std=c++17 -O1 -o "$work/capability_probe" tools/capability_probe.cpp
export VELMOR_CAPABILITY_PROBE="$work/capability_probe"

failures=0 shown=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A results file with one test case: NAME, how CTest ended it (passed,
# skipped, disabled), and what the test printed.
results() {
  local file="$work/results/$1" name=$2 how=$3 output=${4:-}
  local status=passed skipped=""
  case $how in
  skipped) status=notrun skipped='<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>' ;;
  disabled) status=disabled output=Disabled ;;
  esac
  cat >"$file" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="1" failures="0" disabled="0" skipped="0" hostname="" time="0" timestamp="">
	<testcase name="$name" classname="$name" time="0.01" status="$status">
		$skipped
		<system-out>$output</system-out>
	</testcase>
</testsuite>
EOF
  chmod a+r "$file"
  echo "$file"
}

# The output of a test that GTEST_SKIP ended with REASON.
skip_output() {
  printf '[ RUN      ] %s\n/src/tests/x_test.cpp:12: Skipped\n%s\n\n[  SKIPPED ] %s (0 ms)\n' "$1" "$2" "$1"
}

# expect VERDICT(pass|fail) WHAT TEXT COMMAND...: runs the checker command
# and compares its status, and that its output holds TEXT.
expect() {
  local verdict=$1 what=$2 text=$3 status=0 out
  shift 3
  out=$("$@" 2>&1) || status=$?
  if [ "$verdict" = pass ] && [ "$status" -ne 0 ]; then
    fail "$what: the checker failed"$'\n'"$out"
  elif [ "$verdict" = fail ] && [ "$status" -ne 1 ]; then
    fail "$what: the checker did not fail (status $status)"$'\n'"$out"
  elif [[ $out != *"$text"* ]]; then
    fail "$what: no \"$text\" in"$'\n'"$out"
  else
    echo "ok: $what"
  fi
}

skipped_with() { # LANE NAME REASON: the results file of one test skipped for REASON
  results "$1.$RANDOM.xml" "$2" skipped "$(skip_output "$2" "$3")"
}

# ---- disabled tests ----
disabled=$(results disabled.xml Stream.ReadsPastTheEnd disabled)
expect fail "a DISABLED_ test that the list does not expect" "UNEXPECTED: Stream.ReadsPastTheEnd - (disabled)" \
  bash "$checker" native="$disabled"
printf 'native | Stream.ReadsPastTheEnd | - | disabled | waits for the new reader\n' >"$work/disabled-list.txt"
expect pass "a DISABLED_ test that the list expects" "expected (waits for the new reader)" \
  env VELMOR_EXPECTED_SKIPS="$work/disabled-list.txt" bash "$checker" native="$disabled"
expect fail "a skip is not taken for a disabled test of that name" "UNEXPECTED" \
  env VELMOR_EXPECTED_SKIPS="$work/disabled-list.txt" bash "$checker" \
  native="$(skipped_with native Stream.ReadsPastTheEnd "waits")"

# ---- skips inside a run that CTest saw pass (a bare add_test) ----
hidden=$(results hidden.xml UtilsFile_test.CodePage932 passed \
  "$(skip_output CodePage932.PathsAreSplitByCharacter "Wine keeps its files under UTF-8 names, so")
[  PASSED  ] 0 tests.")
expect fail "a GTEST_SKIP in a run of several tests that CTest saw pass" \
  "passed, yet skipped CodePage932.PathsAreSplitByCharacter inside" bash "$checker" wine="$hidden"
expect pass "the same skip in a test of its own, for a reason the lane expects" "expected (Windows file system names)" \
  bash "$checker" wine="$(skipped_with wine CodePage932.PathsAreSplitByCharacter/InCodePage932 \
    "Wine keeps its files under UTF-8 names, so")"

# ---- platform skips, whole reasons ----
expect pass "a Windows-only test in a native lane" "expected (Windows only)" \
  bash "$checker" native="$(skipped_with native AppData.UncFolder "Windows only: UNC folders")"
expect fail "a Windows-only test under Wine" "UNEXPECTED" \
  bash "$checker" wine="$(skipped_with wine AppData.UncFolder "Windows only: UNC folders")"
expect fail "a skip with no reason" "(no reason given)" \
  bash "$checker" native="$(skipped_with native A.B "")"
expect fail "lanes whose results are missing" "no results in" bash "$checker" native="$work/none.xml"
expect fail "a reason that only contains an expected one" "UNEXPECTED" \
  bash "$checker" native="$(skipped_with native A.B "lsattr missing, so we cannot make a folder append-only")"
expect fail "a reason that only starts like an expected one" "UNEXPECTED" \
  bash "$checker" native="$(skipped_with native A.B "the file system here keeps no room for the copy: bug")"
expect fail "an expected reason with more after it" "UNEXPECTED" \
  bash "$checker" native="$(skipped_with native A.B "this file system takes no 8 TiB file, nor a small one")"
expect fail "an expected reason with an error that is no lack of the capability" "UNEXPECTED" \
  bash "$checker" native="$(skipped_with native A.B "mount --bind refused: No such file or directory")"

# ---- capabilities: each reason fails where the machine has it ----
# capability name | a reason the tests give for lacking it
cases=(
  "root|needs root: a second user (nobody) on the first one's archive"
  "root|only root can drop a child to an unprivileged user"
  "root|needs root"
  "append-only|this file system or user cannot make a folder append-only: Operation not permitted"
  "append-only|needs CAP_LINUX_IMMUTABLE: this file system or user cannot make a folder append-only: Operation not permitted"
  "bind-mount|no mount namespace of our own: Operation not permitted"
  "bind-mount|mount --bind refused: Permission denied"
  "xattr|the file system here keeps no user attributes: Operation not supported"
  "acl|the file system here keeps no POSIX ACLs; the user attribute was kept"
  "huge-file|this file system takes no 8 TiB file"
  "address-space|cannot map 4 GiB of address space"
  "loop-device|needs a loop device: no /dev/loop-control: Permission denied"
  "nobody-reach|user nobody cannot reach the temporary folder /tmp"
)
for entry in "${cases[@]}"; do
  capability=${entry%%|*} reason=${entry#*|}
  file=$(skipped_with native Some.Test "$reason")
  case $(bash "$checker" --probe "$capability") in
  has*) expect fail "\"$reason\" where the machine has $capability" "this machine has" bash "$checker" native="$file" ;;
  lacks*) expect pass "\"$reason\" where the machine lacks $capability" "NOT RUN" bash "$checker" native="$file" ;;
  *) fail "cannot tell whether this machine has $capability: $(bash "$checker" --probe "$capability")" ;;
  esac
done

# ---- capabilities: accepted where this run takes them away ----
# lacking CAPABILITY REASON WHERE COMMAND...: the checker, run through COMMAND,
# must find the capability missing and pass the skip.
lacking() {
  local capability=$1 reason=$2 where=$3 file
  shift 3
  file=$(skipped_with native Some.Test "$reason")
  if ! "$@" bash "$checker" --probe "$capability" 2>/dev/null | grep -q '^lacks'; then
    echo "-- not shown here: $capability taken away ($where)"
    return
  fi
  shown=$((shown + 1))
  expect pass "\"$reason\" $where" "NOT RUN" "$@" bash "$checker" native="$file"
}
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/)
in_ramfs=(unshare -m --propagation private sh -c 'mount -t ramfs none "$0" && TMPDIR=$0 exec "$@"' "$work/ramfs")
mkdir -p "$work/ramfs"
lacking root "needs root: a second user (nobody) on the first one's archive" "as user nobody" "${as_nobody[@]}"
lacking append-only "needs CAP_LINUX_IMMUTABLE: this file system or user cannot make a folder append-only: Operation not permitted" \
  "as user nobody" "${as_nobody[@]}"
lacking bind-mount "no mount namespace of our own: Operation not permitted" "as user nobody" "${as_nobody[@]}"
lacking loop-device "needs a loop device: no /dev/loop-control: Permission denied" "as user nobody" "${as_nobody[@]}"
lacking append-only "this file system or user cannot make a folder append-only: Inappropriate ioctl for device" \
  "in a ramfs" "${in_ramfs[@]}"
lacking xattr "the file system here keeps no user attributes: Operation not supported" "in a ramfs" "${in_ramfs[@]}"
lacking acl "the file system here keeps no POSIX ACLs; the user attribute was kept" "in a ramfs" "${in_ramfs[@]}"
mkdir -m 700 "$work/private" && mkdir "$work/private/tmp"
lacking nobody-reach "user nobody cannot reach the temporary folder $work/private/tmp" \
  "with the temporary folder in a folder only root may enter" env TMPDIR="$work/private/tmp"
lacking huge-file "this file system takes no 8 TiB file" "under a 1 GiB cap on file sizes" \
  sh -c 'trap "" XFSZ; ulimit -f 1048576 && exec "$@"' sh
lacking address-space "cannot map 4 GiB of address space" "under a 3 GiB cap on address space" \
  sh -c 'ulimit -v 3000000 && exec "$@"' sh

# Where the machine lacks what the words name, a reason that only contains
# or starts like an expected one still fails, as not expected at all.
# refused CAPABILITY REASON WHERE COMMAND...
refused() {
  local capability=$1 reason=$2 where=$3
  shift 3
  if ! "$@" bash "$checker" --probe "$capability" 2>/dev/null | grep -q '^lacks'; then
    echo "-- not shown here: \"$reason\" refused $where"
    return
  fi
  expect fail "\"$reason\" $where" "UNEXPECTED: Some.Test - $reason"$'\n' \
    "$@" bash "$checker" native="$(skipped_with native Some.Test "$reason")"
}
refused append-only "lsattr missing, so we cannot make a folder append-only" "as user nobody" "${as_nobody[@]}"
refused xattr "the file system here keeps no room for the copy: bug" "in a ramfs" "${in_ramfs[@]}"
refused root "needs rooting out: bug" "as user nobody" "${as_nobody[@]}"

echo "== check_skips.sh: $failures failure(s); $shown capability skip(s) shown accepted where taken away"
[ "$failures" -eq 0 ]
