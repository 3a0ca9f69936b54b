#!/usr/bin/env bash
# Installs everything the tests need, builds with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole suite with that build, then builds the self-contained program (optimised,
# as shipped), runs its release tests and the VM test (scripts/test-vm.sh). One build of the
# whole suite, not a plain one besides: the sanitizer build runs the same tests with more
# checks, and CI's hour on two cores has no room for a second. Needs
# root: the system tests run the installer inside private mount and network namespaces.
#
# Nothing may pass by being skipped: a test that cannot run here, a self-contained build that
# cannot fetch its sources and a VM test that cannot run all fail the run. VPN_TEST_ALLOW_SKIPS=1
# lets them skip instead (a machine without the package registry, KVM-less laptops short of
# time); CI sets nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

allow_skips=${VPN_TEST_ALLOW_SKIPS:-0}
if [ "$allow_skips" != 1 ]; then export VPN_TEST_NO_SKIPS=1; fi

# Keep package post-install scripts from starting the VPN daemons on this machine.
created_policy=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  created_policy=1
fi
cleanup() { if [ "$created_policy" = 1 ]; then rm -f /usr/sbin/policy-rc.d; fi; }
trap cleanup EXIT

# Bounded: a stuck mirror fails the run instead of eating CI's time.
timeout --kill-after=30 600 apt-get update -q
DEBIAN_FRONTEND=noninteractive timeout --kill-after=30 1800 apt-get install -y -q \
  g++ cmake make pkg-config libcurl4-openssl-dev libssl-dev libfmt-dev \
  googletest libgtest-dev libgmock-dev \
  iproute2 nftables iptables kmod \
  strongswan-starter strongswan-charon libcharon-extauth-plugins libcharon-extra-plugins \
  xl2tpd pptpd ppp freeradius freeradius-utils sqlite3 wireguard-tools \
  debootstrap openssl ccache \
  qemu-system-x86 qemu-utils dpkg-dev e2fsprogs openssh-client python3

skipped() {
  if [ "$allow_skips" = 1 ]; then
    echo "$1 skipped (VPN_TEST_ALLOW_SKIPS=1)"
  else
    echo "FAIL: $1 could not run, and skipping is not allowed (VPN_TEST_ALLOW_SKIPS=1 allows it)"
    status=1
  fi
}

jobs=$(nproc)
status=0
# Compiled objects are kept beside the VM images, so that a fresh clone compiles only what
# changed: both builds take about seven of CI's minutes from nothing. Clones live at different
# paths, so the cache ignores the build directory (only the debug info's compilation directory
# would name it) and rewrites paths under the clone to relative ones.
export CCACHE_DIR=/var/tmp/vpn-installer-ccache CCACHE_MAXSIZE=2G CCACHE_NOHASHDIR=1
export CCACHE_BASEDIR="$PWD" CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
dir=build-test-sanitize
cmake -S . -B "$dir" -DVPN_WERROR=ON -DVPN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build "$dir" -j"$jobs"
echo "== tests (sanitizer build) =="
if ! (cd "$dir" && ctest --output-on-failure --timeout 600 -j"$jobs"); then
  status=1
fi

echo "== self-contained build and its release tests =="
static_rc=0
# Only the program and its release tests: the other tests ran above. Its static libcurl is
# kept beside the VM images, so that a fresh clone does not spend minutes building it again.
CURL_CACHE=/var/tmp/vpn-installer-curl TARGETS="vpn-installer release_tests" \
  bash scripts/build-static.sh -DVPN_WERROR=ON || static_rc=$?
if [ "$static_rc" = 3 ]; then
  skipped "the self-contained build (the package registry has no curl source package for us)"
elif [ "$static_rc" != 0 ]; then
  status=1
elif ! (cd build-static && ctest -L release --output-on-failure --timeout 1800); then
  status=1
fi

echo "== VM test: real clients against fresh Debian 12 and 13 servers =="
if [ "$static_rc" = 0 ]; then
  bash scripts/test-vm.sh || status=1
else
  skipped "the VM test (it installs the self-contained program, which was not built)"
fi
exit $status
