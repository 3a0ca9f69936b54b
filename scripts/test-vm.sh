#!/usr/bin/env bash
# The real-client VM test (tests/vm): for each Debian release, a fresh server VM runs the
# self-contained installer with -ikev2 offline and a client VM connects with real strongSwan
# (IKEv1 for L2TP, and IKEv2), xl2tpd and pptp clients. Needs root, qemu, debootstrap and the
# Debian package registry for the first image build; images are kept in
# /var/tmp/vpn-installer-vm and rebuilt only when their recipe changes.
#   scripts/test-vm.sh [RELEASE...]     releases 12 and 13 by default
#   VPN_VM_INSTALLER        program to install (default build-static/vpn-installer, built if
#                           missing)
#   VPN_VM_CACHE            image directory (default /var/tmp/vpn-installer-vm)
#   VPN_VM_MIRROR           Debian mirror for the images (default http://deb.debian.org/debian)
#   VPN_VM_SECURITY_MIRROR  its security twin (default http://deb.debian.org/debian-security)
#   VPN_VM_RUN_DIR          keeps the serial logs and disks of the last run (default: a
#                           temporary directory, removed at the end)
#   VPN_VM_SIDE_BY_SIDE     1: the releases run side by side; 0: one after the other (default:
#                           side by side when 7 GiB of memory are free)
set -euo pipefail
cd "$(dirname "$0")/.."

python=/usr/bin/python3
export PYTHONDONTWRITEBYTECODE=1
releases=("$@")
if [ ${#releases[@]} = 0 ]; then releases=(12 13); fi
installer=${VPN_VM_INSTALLER:-build-static/vpn-installer}

if [ ! -x "$installer" ]; then
  if [ -n "${VPN_VM_INSTALLER:-}" ]; then
    echo "test-vm.sh: no program at $installer" >&2
    exit 1
  fi
  bash scripts/build-static.sh -DVPN_BUILD_TESTS=OFF
fi

elapsed() { echo $(($(date +%s) - $1)); }

# Each step has a bound, so a hung build or VM fails the run instead of eating CI's time.
start=$(date +%s)
image_args=(client 12)
for r in "${releases[@]}"; do image_args+=(server "$r"); done
timeout --kill-after=60 2400 "$python" tests/vm/images.py "${image_args[@]}"
echo "images ready after $(elapsed "$start") s"

# One release's run, bounded: a hung build or VM fails the run instead of eating CI's time.
run_release() {
  local r=$1 begin rc=0
  begin=$(date +%s)
  echo "== VM test: Debian $r =="
  timeout --kill-after=60 3600 "$python" tests/vm/scenario.py "$r" --installer "$installer" || rc=$?
  if [ "$rc" = 124 ]; then echo "VM test for Debian $r ran out of its 60 minutes"; fi
  echo "== VM test: Debian $r: $([ "$rc" = 0 ] && echo PASS || echo FAIL) in $(elapsed "$begin") s"
  return "$rc"
}

# Each run is one client and one to three servers under TCG. They are busy in turn and mostly
# wait (logins, timeouts, reboots), so the releases run side by side, each into a log of its
# own, printed whole in turn, even on two cores, when the memory holds all six VMs (1 GiB each).
status=0
memory_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
side_by_side=${VPN_VM_SIDE_BY_SIDE:-$([ "${memory_kb:-0}" -ge $((7 * 1024 * 1024)) ] && echo 1 || echo 0)}
if [ "$side_by_side" = 1 ] && [ ${#releases[@]} -gt 1 ]; then
  logs=$(mktemp -d)
  trap 'rm -rf "$logs"' EXIT
  pids=()
  for r in "${releases[@]}"; do
    run_release "$r" > "$logs/$r.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!releases[@]}"; do
    wait "${pids[$i]}" || status=1
    cat "$logs/${releases[$i]}.log"
  done
  echo "VM tests done after $(elapsed "$start") s in all"
else
  for r in "${releases[@]}"; do run_release "$r" || status=1; done
fi
exit $status
