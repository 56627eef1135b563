# Sourced by the build scripts: `timed NAME COMMAND...` runs COMMAND and then
# prints "== NAME: W s wall, C s CPU (U user, S sys)", C being the CPU time of
# COMMAND and everything it started. With VELMOR_STAGE_TIMES naming a file,
# the line is appended there too (CI prints them all at the end).
timed() {
  local name=$1
  shift
  local TIMEFORMAT="%R %U %S" times status=0
  { times=$({ time "$@" 1>&3 2>&4 3>&- 4>&-; } 2>&1); } 3>&1 4>&2 || status=$?
  local line
  line=$(awk -v name="$name" -v status="$status" '{
    printf "== %s: %.0f s wall, %.0f s CPU (%.0f user, %.0f sys)%s\n", name, $1, $2 + $3, $2, $3,
      status == 0 ? "" : ", failed (" status ")"
  }' <<<"${times##*$'\n'}")
  echo "$line" >&2
  if [ -n "${VELMOR_STAGE_TIMES:-}" ]; then echo "$line" >>"$VELMOR_STAGE_TIMES"; fi
  return "$status"
}
