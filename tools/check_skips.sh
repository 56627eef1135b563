#!/usr/bin/env bash
# Lists the tests that a CI lane skipped, with the reason each gave, and fails
# when one is not expected in that lane by tools/expected_skips.txt. A skip of
# the kind "capability" (something this machine may lack) is printed as a test
# that did not run, so a green run still says what it left untested.
#   bash tools/check_skips.sh LANE=RESULTS.xml...
# RESULTS.xml is what `ctest --output-junit` wrote for the lane (run_tests.sh:
# build/ and build-asan/, build_windows.sh: build-win/).
set -euo pipefail
cd "$(dirname "$0")/.."
expected_file=tools/expected_skips.txt

# One line per skipped test: name, a tab, its reason (lines joined by " / ").
# The reason is what GTEST_SKIP printed between "file:line: Skipped" and the
# "[  SKIPPED ]" line in the test's output, which CTest keeps.
skips_of() {
  tr -d '\r' <"$1" | awk '
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
      gsub(/&#10;/, " ", s); gsub(/&amp;/, "\\&", s)
      return s
    }
    { gsub(/&#13;/, "") }
    /<testcase / {
      name = ""; if (match($0, /name="[^"]*"/)) name = substr($0, RSTART + 6, RLENGTH - 7)
      skipped = 0; reading = 0; reason = ""
    }
    /<skipped/ { skipped = 1 }
    reading && /\[  SKIPPED \]/ { reading = 0 }
    reading { line = $0; sub(/^[ \t]+/, "", line); if (line != "") reason = reason (reason == "" ? "" : " / ") line }
    /: Skipped$/ { reading = 1 }
    /<\/testcase>/ { if (skipped) printf "%s\t%s\n", unescape(name), unescape(reason) }
  '
}

trim() {
  local s=$1
  s=${s#"${s%%[![:space:]]*}"}
  s=${s%"${s##*[![:space:]]}"}
  printf '%s' "$s"
}

# The expected skips: lanes | test pattern | reason pattern | kind | why.
lanes_of=() tests_of=() reasons_of=() kinds_of=() whys_of=()
while IFS= read -r line || [ -n "$line" ]; do
  line=$(trim "${line%%#*}")
  [ -n "$line" ] || continue
  IFS='|' read -r lanes test reason kind why <<<"$line"
  lanes_of+=("$(trim "$lanes")") tests_of+=("$(trim "$test")") reasons_of+=("$(trim "$reason")")
  kinds_of+=("$(trim "$kind")") whys_of+=("$(trim "$why")")
done <"$expected_file"

# Prints the index of the first expected skip that matches, or nothing.
match_of() {
  local lane=$1 name=$2 reason=$3 i
  for i in "${!lanes_of[@]}"; do
    [[ ",${lanes_of[$i]}," == *",$lane,"* ]] || continue
    # shellcheck disable=SC2053 # the patterns are globs
    [[ $name == ${tests_of[$i]} && $reason == ${reasons_of[$i]} ]] || continue
    echo "$i"
    return
  done
}

unexpected=0 missing=0
echo "== Skipped tests, with their reasons (expected ones: $expected_file):"
for pair in "$@"; do
  lane=${pair%%=*} results=${pair#*=}
  if [ ! -f "$results" ]; then
    echo "-- $lane: no results in $results: its tests did not run"
    missing=$((missing + 1))
    continue
  fi
  mapfile -t skips < <(skips_of "$results")
  echo "-- $lane: ${#skips[@]} skipped"
  for skip in "${skips[@]}"; do
    name=${skip%%$'\t'*} reason=${skip#*$'\t'}
    i=$(match_of "$lane" "$name" "$reason")
    if [ -z "$i" ]; then
      echo "   UNEXPECTED: $name - ${reason:-(no reason given)}"
      unexpected=$((unexpected + 1))
    elif [ "${kinds_of[$i]}" = capability ]; then
      echo "   NOT RUN, no ${whys_of[$i]} here: $name - $reason"
    else
      echo "   expected (${whys_of[$i]}): $name - $reason"
    fi
  done
done
status=0
if [ "$unexpected" -gt 0 ]; then
  echo "!! $unexpected skip(s) not expected: make the test run, or add it to $expected_file with its reason"
  status=1
fi
[ "$missing" -eq 0 ] || status=1
exit "$status"
