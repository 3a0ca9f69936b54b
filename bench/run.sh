#!/usr/bin/env bash
# Builds the benchmarks and runs them as root (whole runs go through the test sandbox). The
# figures go to the terminal and to bench/results/<build dir>-<commit>.json.
# Usage: bench/run.sh [build dir, default build-bench] [benchmark options...]
#   bench/run.sh build-static        the self-contained program (configured by build-static.sh)
#   bench/run.sh build-bench --benchmark_filter=Lookup
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build-bench}
shift || true
cmake -S . -B "$dir" -DVPN_BUILD_TESTS=ON -DVPN_BUILD_BENCH=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" --target vpn_bench vpn-installer
mkdir -p bench/results
out=bench/results/$(basename "$dir")-$(git rev-parse --short HEAD).json
"$dir/bench/vpn_bench" --benchmark_out="$out" --benchmark_out_format=json "$@"
echo "figures: $out"
