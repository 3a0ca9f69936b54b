#!/usr/bin/env bash
# Builds vpn-installer and runs it. Run it as root on the server that becomes the VPN server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-build-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVPN_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"
exec ./build/vpn-installer "$@"
