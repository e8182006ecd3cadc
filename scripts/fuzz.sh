#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs every target (or the ones named) for SECONDS
# each, all at the same time, starting from the checked-in corpora.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]      (default: 600 seconds, every target)
#
# New inputs go to $KODR_FUZZ_BUILD/corpus/<target> (the checked-in corpora stay small:
# copy an input into fuzz/corpus/<target> only when it shows something new), crashes to
# $KODR_FUZZ_BUILD/artifacts, each target's log to $KODR_FUZZ_BUILD/<target>.log. Prints
# the executions each target reached; fails when a target found a crash, a leak, a
# broken property or an input that hangs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(registry_fuzzer driver_reply_fuzzer stream_answer_fuzzer transmit_answer_fuzzer
           stream_start_answer_fuzzer rnx_answer_fuzzer sim_config_fuzzer frame_fuzzer
           socketcand_fuzzer)
fi
build=${KODR_FUZZ_BUILD:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKODR_FUZZ=ON -DKODR_SANITIZE=address -DKODR_BUILD_PROGRAMS=OFF \
  "-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link" \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link ${KODR_FUZZ_CXXFLAGS:-}" >/dev/null
cmake --build "$build" --target "${targets[@]}"

mkdir -p "$build/artifacts" "$build/runtime"
# A library mutex of the fuzzers' own: other users of the library on this machine must
# not hold a target up.
export XDG_RUNTIME_DIR=$(cd "$build/runtime" && pwd)
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  # These two answer as a board driver on threads of their own; libFuzzer's leak check
  # in the middle of a run takes what such a thread holds at that instant for a leak.
  # Leaks are still looked for when the run ends.
  leaks=1
  case $t in registry_fuzzer | driver_reply_fuzzer) leaks=0 ;; esac
  (
    set +e
    "$build/bin/$t" -max_total_time="$seconds" -timeout=30 -max_len=12000 -detect_leaks=$leaks \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
      "$build/corpus/$t" "fuzz/corpus/$t" >"$build/$t.log" 2>&1
    echo $? >"$build/$t.rc"
  ) &
done
wait

failed=0
for t in "${targets[@]}"; do
  rc=$(cat "$build/$t.rc")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -1)
  printf '%-28s %12s executions  %s\n' "$t" "${runs:-?}" "$([ "$rc" = 0 ] && echo clean || echo "FAILED (see $build/$t.log)")"
  [ "$rc" = 0 ] || failed=1
done
exit $failed
