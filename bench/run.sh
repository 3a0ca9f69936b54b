#!/usr/bin/env bash
# Builds the figures program and runs it as root (whole installations go through the test
# sandbox). Usage: bench/run.sh [build dir, default build-bench] [--runs N]
#   bench/run.sh build-static        the self-contained program (configured by build-static.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build-bench}
shift || true
cmake -S . -B "$dir" -DVPN_BUILD_TESTS=ON -DVPN_BUILD_BENCH=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" --target vpn_figures
"$dir/bench/vpn_figures" "$@"
