#!/usr/bin/env bash
# Installs what the demo needs, builds only the library, kodr-sim, the transport library and
# the demo program (build-demo/), starts the simulated hardware and runs the demo against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
echo "demo: building the library, kodr-sim and kodr-demo in build-demo/"
cmake --preset demo >/dev/null
cmake --build --preset demo -j "$(nproc)" >build-demo/demo-build.log 2>&1 ||
  { tail -n 40 build-demo/demo-build.log; echo "demo: the build failed (log: build-demo/demo-build.log)" >&2; exit 1; }
run=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$run"' EXIT
build-demo/bin/kodr-sim --registry "$run/registry.reg" --run-dir "$run" >"$run/sim.out" 2>&1 &
sim=$!
for _ in $(seq 100); do grep -q "kodr-sim ready" "$run/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -q "kodr-sim ready" "$run/sim.out" || { cat "$run/sim.out"; echo "kodr-sim did not start"; exit 1; }
KODR_REGISTRY="$run/registry.reg" build-demo/bin/kodr-demo CAN000 NET000
