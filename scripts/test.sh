#!/usr/bin/env bash
# Installs everything the tests need, builds twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole suite with each build. Needs root: the
# system tests run the installer inside private mount and network namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."

# Keep package post-install scripts from starting the VPN daemons on this machine.
created_policy=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  created_policy=1
fi
cleanup() { if [ "$created_policy" = 1 ]; then rm -f /usr/sbin/policy-rc.d; fi; }
trap cleanup EXIT

apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
  g++ cmake make pkg-config libcurl4-openssl-dev libssl-dev libfmt-dev \
  googletest libgtest-dev libgmock-dev \
  iproute2 nftables iptables kmod \
  strongswan-starter strongswan-charon xl2tpd pptpd ppp

jobs=$(nproc)
status=0
for variant in plain sanitize; do
  dir=build-test-$variant
  opts=(-DVPN_WERROR=ON)
  if [ "$variant" = sanitize ]; then opts+=(-DVPN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug); fi
  cmake -S . -B "$dir" "${opts[@]}"
  cmake --build "$dir" -j"$jobs"
  echo "== tests ($variant build) =="
  if ! (cd "$dir" && ctest --output-on-failure --timeout 600 -j"$jobs"); then
    status=1
  fi
done
exit $status
