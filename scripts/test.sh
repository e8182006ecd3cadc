#!/usr/bin/env bash
# Sets up, then builds and runs the whole test suite three times: plain, under
# AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer; then the
# Windows build's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
for preset in ${KODR_PRESETS:-default asan tsan}; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
scripts/wine-test.sh
