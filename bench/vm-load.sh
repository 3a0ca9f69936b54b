#!/usr/bin/env bash
# Every account online at once, on each release (tests/vm/load.py), with the figures its checks
# print: the time until all sessions of a protocol are up and the sessions a second, the
# server's memory and each daemon's processes and resident size with every session up
# (charon's with the IKEv2 SAs beside them), and what a burst of every PPTP device at once
# costs, and one 10 MiB download through each protocol beside the same without VPN. Only the
# phases the load needs run: boot, installation, the client's set-up (with the refusal of
# L2TP without IPsec), load.
# Needs what scripts/test-vm.sh needs (root, qemu); all traffic stays between the two VMs.
#   bench/vm-load.sh [RELEASE...]     releases 12 and 13 by default
set -euo pipefail
cd "$(dirname "$0")/.."
releases=("$@")
if [ ${#releases[@]} = 0 ]; then releases=(12 13); fi
export VPN_VM_LOAD=all
export VPN_VM_PHASES="boot,installation,refusal of L2TP,load"
bash scripts/test-vm.sh "${releases[@]}"
