#!/usr/bin/env bash
# The main job: builds Tarnwick with the demo settings. The local services and
# the window's check run are wired in step by step; until they are, this says
# what it cannot show yet.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset demo >/dev/null
cmake --build --preset demo -j "$(nproc)"
echo "Built everything in build/demo. The demo with the local services is not wired up yet:"
echo "this build cannot show a check run."
