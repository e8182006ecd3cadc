#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the library, platform, simulator and program sources
# as the default build compiles them; fails on any finding. Needs that build configured
# (and built, for the Qt sources' generated files): cmake --preset default.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "clang-tidy: no $build/compile_commands.json; run cmake --preset default first" >&2
  exit 2
fi
# The build's flags are the compiler's; a warning option only GCC knows is not a finding.
run-clang-tidy-14 -quiet -p "$build" -j "${KODR_TIDY_JOBS:-$(nproc)}" \
  -extra-arg=-Wno-unknown-warning-option "^$PWD/(cli|diag|dll|examples|platform|protocol|Sample|sim|tools)/"
