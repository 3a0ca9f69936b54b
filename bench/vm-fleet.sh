#!/usr/bin/env bash
# The fleet's login times (tests/vm/login_time.py): the main PPTP account's login with its
# password in the server's own chap-secrets, through the hub's store on the hub, and on a member
# of the other release across the WireGuard link, in the same VMs, each the median of five.
# Only the phases the figures need run: boot, installation, the client's set-up, the hub and
# the member. Needs what scripts/test-vm.sh needs (root, qemu); all traffic stays between the
# VMs.
#   bench/vm-fleet.sh            the hub on Debian 12, the member on Debian 13
set -euo pipefail
cd "$(dirname "$0")/.."
export VPN_VM_BENCH=fleet
export VPN_VM_PHASES="boot,installation,refusal of L2TP,IPsec,login time,hub,fleet"
bash scripts/test-vm.sh 12
