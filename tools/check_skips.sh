#!/usr/bin/env bash
# Lists the tests that a CI lane skipped or left disabled, with the reason
# each gave, and fails when one is not expected in that lane by
# tools/expected_skips.txt. A skip for a capability (something this machine
# may lack) is accepted only when this machine, as this user, is found to
# lack it here and now; it is then printed as a test that did not run, so a
# green run still says what it left untested.
#   bash tools/check_skips.sh LANE=RESULTS.xml...
#   bash tools/check_skips.sh --probe CAPABILITY   # has / lacks / cannot tell
# RESULTS.xml is what `ctest --output-junit` wrote for the lane (run_tests.sh:
# build/ and build-asan/, build_windows.sh: build-win/).
#   VELMOR_EXPECTED_SKIPS=FILE     another list (the checker's own tests)
#   VELMOR_CAPABILITY_PROBE=PROGRAM  tools/capability_probe.cpp built already
#                                  (else it is built here, with c++)
# The capabilities are tried in the folder where the tests make their files:
# $TMPDIR, or /tmp.
set -euo pipefail
shopt -s extglob
cd "$(dirname "$0")/.."
expected_file=${VELMOR_EXPECTED_SKIPS:-tools/expected_skips.txt}
test_folder=${TMPDIR:-/tmp}
capabilities="root append-only bind-mount xattr acl huge-file address-space loop-device nobody-reach shm-tmpfs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per test that did not run: how (skipped, disabled, or hidden: a
# run CTest saw pass that skipped tests inside), a tab, its name, a tab, its
# reason (lines joined by " / "). The reason is what GTEST_SKIP printed
# between "file:line: Skipped" and the "[  SKIPPED ]" line in the test's
# output, which CTest keeps; CTest writes a disabled test with no output.
not_run_of() {
  tr -d '\r' <"$1" | awk '
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
      gsub(/&#10;/, " ", s); gsub(/&amp;/, "\\&", s)
      return s
    }
    { gsub(/&#13;/, "") }
    /<testcase / {
      name = ""; if (match($0, /name="[^"]*"/)) name = substr($0, RSTART + 6, RLENGTH - 7)
      skipped = 0; disabled = 0; reading = 0; reason = ""; inside = ""
      if ($0 ~ /status="disabled"/) disabled = 1
      if ($0 ~ /status="notrun"/) skipped = 1
    }
    /<skipped/ { skipped = 1 }
    reading && /\[  SKIPPED \]/ { reading = 0 }
    reading { line = $0; sub(/^[ \t]+/, "", line); if (line != "") reason = reason (reason == "" ? "" : " / ") line }
    /: Skipped$/ { reading = 1 }
    /^\[  SKIPPED \] [^ ]+ \(/ { inside = inside (inside == "" ? "" : ", ") $4 }
    /<\/testcase>/ {
      if (disabled) printf "disabled\t%s\t\n", unescape(name)
      else if (skipped) printf "skipped\t%s\t%s\n", unescape(name), unescape(reason)
      else if (inside != "") printf "hidden\t%s\t%s\n", unescape(name), unescape(inside)
    }
  '
}

trim() {
  local s=$1
  s=${s#"${s%%[![:space:]]*}"}
  s=${s%"${s##*[![:space:]]}"}
  printf '%s' "$s"
}

# ---- what the machine has ----
# probe_capability NAME sets probe_result to "has", "lacks" or "cannot tell",
# and probe_why to what the probe found; each is tried once per run.
declare -A probe_results=() probe_whys=()
probe_program=${VELMOR_CAPABILITY_PROBE:-}
build_probe() {
  [ "$probe_program" != failed ] || return 1
  [ -z "$probe_program" ] || return 0
  probe_program="$work/capability_probe"
  "${CXX:-c++}" -std=c++17 -O1 -o "$probe_program" tools/capability_probe.cpp >"$work/probe-build.log" 2>&1 ||
    { probe_program=failed; return 1; }
}

# Root, and an image that mount mounts on a loop device of its own (in a mount
# namespace of the probe's own). The device clears itself once unmounted, or
# once that namespace goes with a killed probe, so nothing of it stays.
probe_loop_device() {
  if [ "$(id -u)" -ne 0 ]; then probe_result=lacks probe_why="not root"; return; fi
  local tool
  for tool in mkfs.ext2 mount umount unshare; do
    command -v "$tool" >/dev/null || { probe_result=lacks probe_why="no $tool"; return; }
  done
  local image=$work/loop.img
  truncate -s 8M "$image" && mkfs.ext2 -q -F "$image" >/dev/null 2>&1 ||
    { probe_result="cannot tell" probe_why="cannot make an image in $work"; return; }
  mkdir -p "$work/mnt"
  if unshare -m --propagation private sh -c 'mount -o loop "$1" "$2" && umount "$2"' sh "$image" "$work/mnt" \
    >"$work/mount.err" 2>&1; then
    probe_result=has probe_why=""
  else
    probe_result=lacks probe_why="mount: $(head -n1 "$work/mount.err")"
  fi
}

probe_capability() {
  local name=$1 status=0
  if [ -n "${probe_results[$name]+set}" ]; then
    probe_result=${probe_results[$name]} probe_why=${probe_whys[$name]}
    return
  fi
  if [ "$name" = loop-device ]; then
    probe_loop_device
  elif ! build_probe; then
    probe_result="cannot tell" probe_why="the probe does not build: $(head -n1 "$work/probe-build.log")"
  else
    probe_why=$("$probe_program" "$name" "$test_folder" 2>&1) || status=$?
    case $status in
    0) probe_result=has ;;
    1) probe_result=lacks ;;
    *) probe_result="cannot tell" ;;
    esac
  fi
  probe_results[$name]=$probe_result probe_whys[$name]=$probe_why
}

if [ "${1:-}" = --probe ]; then
  [ $# -eq 2 ] && [[ " $capabilities " == *" $2 "* ]] || { echo "usage: $0 --probe {${capabilities// /|}}" >&2; exit 2; }
  probe_capability "$2"
  echo "$probe_result${probe_why:+: $probe_why}"
  exit 0
fi

# ---- the expected skips: lanes | test pattern | reason pattern | kind | why ----
lanes_of=() tests_of=() reasons_of=() kinds_of=() whys_of=()
while IFS= read -r line || [ -n "$line" ]; do
  line=$(trim "${line%%#*}")
  [ -n "$line" ] || continue
  # Columns are parted by a "|" with blanks on both sides; one without is a
  # pattern's own (extglob's @(a|b)).
  IFS=$'\x1f' read -r lanes test reason kind why < <(sed -E 's/[[:space:]]+\|[[:space:]]+/\x1f/g' <<<"$line")
  kind=$(trim "$kind")
  case $kind in
  platform | disabled) ;;
  capability:*)
    if [[ " $capabilities " != *" ${kind#capability:} "* ]]; then
      echo "!! $expected_file: no capability ${kind#capability:} (known: $capabilities): $line" >&2
      exit 2
    fi
    ;;
  *) echo "!! $expected_file: kind $kind is none of platform, capability:NAME, disabled: $line" >&2; exit 2 ;;
  esac
  lanes_of+=("$(trim "$lanes")") tests_of+=("$(trim "$test")") reasons_of+=("$(trim "$reason")")
  kinds_of+=("$kind") whys_of+=("$(trim "$why")")
done <"$expected_file"

# Prints the index of the first expected line that matches, or nothing. A
# disabled test matches only a line of kind disabled, and such a line only a
# disabled test; the reason pattern must match the whole reason.
match_of() {
  local lane=$1 how=$2 name=$3 reason=$4 i
  for i in "${!lanes_of[@]}"; do
    [[ ",${lanes_of[$i]}," == *",$lane,"* ]] || continue
    # shellcheck disable=SC2053 # the patterns are globs
    [[ $name == ${tests_of[$i]} ]] || continue
    if [ "$how" = disabled ]; then
      [ "${kinds_of[$i]}" = disabled ] || continue
    else
      [ "${kinds_of[$i]}" != disabled ] || continue
      # shellcheck disable=SC2053
      [[ $reason == ${reasons_of[$i]} ]] || continue
    fi
    echo "$i"
    return
  done
}

unexpected=0 missing=0
echo "== Skipped and disabled tests, with their reasons (expected ones: $expected_file):"
for pair in "$@"; do
  lane=${pair%%=*} results=${pair#*=}
  if [ ! -f "$results" ]; then
    echo "-- $lane: no results in $results: its tests did not run"
    missing=$((missing + 1))
    continue
  fi
  mapfile -t not_run < <(not_run_of "$results")
  echo "-- $lane: ${#not_run[@]} not run"
  for entry in "${not_run[@]}"; do
    IFS=$'\t' read -r how name reason <<<"$entry"
    if [ "$how" = hidden ]; then
      echo "   UNEXPECTED: $name passed, yet skipped $reason inside: make each a test of its own"
      unexpected=$((unexpected + 1))
      continue
    fi
    i=$(match_of "$lane" "$how" "$name" "$reason")
    shown=${reason:-(no reason given)}
    [ "$how" != disabled ] || shown="(disabled)"
    if [ -z "$i" ]; then
      echo "   UNEXPECTED: $name - $shown"
      unexpected=$((unexpected + 1))
    elif [[ ${kinds_of[$i]} == capability:* ]]; then
      probe_capability "${kinds_of[$i]#capability:}"
      case $probe_result in
      lacks) echo "   NOT RUN, no ${whys_of[$i]} here: $name - $reason" ;;
      has)
        echo "   UNEXPECTED: $name - $reason: this machine has ${whys_of[$i]}"
        unexpected=$((unexpected + 1))
        ;;
      *)
        echo "   UNEXPECTED: $name - $reason: cannot tell whether this machine has ${whys_of[$i]} ($probe_why)"
        unexpected=$((unexpected + 1))
        ;;
      esac
    else
      echo "   expected (${whys_of[$i]}): $name - $shown"
    fi
  done
done
status=0
if [ "$unexpected" -gt 0 ]; then
  echo "!! $unexpected test(s) not run that should have: make them run, or add them to $expected_file with their reason"
  status=1
fi
[ "$missing" -eq 0 ] || status=1
exit "$status"
