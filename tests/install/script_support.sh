# Sourced by the install tests once they have set TEST_NAME: a work directory removed at
# exit together with every process listed in pids, fail, and wait_for.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "$TEST_NAME: $*" >&2
  exit 1
}
# Waits up to 60 s for a line matching $2 in file $1.
wait_for() {
  for _ in $(seq 600); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  cat "$1"
  fail "no '$2' in $1 within 60 s"
}
