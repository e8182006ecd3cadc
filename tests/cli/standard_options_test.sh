#!/usr/bin/env bash
# Every program answers --help and -h with its usage and --version with its version, on
# standard output with exit status 0, without a display (the Qt programs must answer
# before they start Qt); a version that cannot be written fails.
#   standard_options_test.sh VERSION PROGRAM...
set -uo pipefail
version=$1
shift
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

for program in "$@"; do
  name=$(basename "$program")
  for option in --help -h; do
    "$program" "$option" >"$out" 2>"$err"
    status=$?
    [ "$status" -eq 0 ] || fail "$name $option: exit status $status"
    [ ! -s "$err" ] || fail "$name $option wrote on standard error: $(cat "$err")"
    grep -q "^usage: $name " "$out" || fail "$name $option: no usage on standard output"
    grep -q -- "--version" "$out" || fail "$name $option: the usage does not mention --version"
  done
  "$program" --version >"$out" 2>"$err"
  status=$?
  [ "$status" -eq 0 ] || fail "$name --version: exit status $status"
  [ "$(cat "$out")" = "$name $version" ] || fail "$name --version printed '$(cat "$out")'"
  [ ! -s "$err" ] || fail "$name --version wrote on standard error: $(cat "$err")"
  if [ -w /dev/full ]; then
    "$program" --version >/dev/full 2>/dev/null && fail "$name --version >/dev/full: exit status 0"
  fi
done
[ "$failures" -eq 0 ] && echo "help and version: $# programs passed"
