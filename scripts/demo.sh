#!/usr/bin/env bash
# Sets up, builds, starts the simulated hardware and runs the demo against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
run=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$run"' EXIT
build/bin/kodr-sim --registry "$run/registry.reg" --run-dir "$run" >"$run/sim.out" &
sim=$!
for _ in $(seq 100); do grep -q "kodr-sim ready" "$run/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -q "kodr-sim ready" "$run/sim.out" || { echo "kodr-sim did not start"; exit 1; }
KODR_REGISTRY="$run/registry.reg" build/bin/kodr-demo CAN000 NET000
