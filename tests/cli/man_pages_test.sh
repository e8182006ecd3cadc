#!/usr/bin/env bash
# Every option a program's --help lists is in its man page.
#   man_pages_test.sh MAN_DIR PROGRAM...
set -uo pipefail
man_dir=$1
shift
failures=0
for program in "$@"; do
  name=$(basename "$program")
  page="$man_dir/$name.1"
  if [ ! -f "$page" ]; then
    echo "FAILED: $name has no man page $page" >&2
    failures=$((failures + 1))
    continue
  fi
  # A page that only sources another (.so man1/BusTalk.1) is that page.
  if so=$(sed -n 's|^\.so man1/||p' "$page") && [ -n "$so" ]; then page="$man_dir/$so"; fi
  # The page as text: roff's escaped dashes and font changes taken out.
  text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")
  # Option lines of the usage: indented, starting with a dash, up to two spaces.
  options=$("$program" --help | grep -E '^ +-' | sed -E 's/^ +//; s/  .*//' |
    grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[ ,]//' | sort -u)
  for option in $options; do
    if ! grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|\$)" <<<"$text"; then
      echo "FAILED: $name --help lists $option, its man page does not" >&2
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] && echo "man pages: $# programs list every option of their --help"
