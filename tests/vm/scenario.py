"""The VPN as an operator and its users see it, on one Debian release.

A fresh server VM runs the self-contained installer with -ikev2 and only its local package
repository; a client VM connects over a private link with real strongSwan (IKEv1 for L2TP, and
IKEv2 with EAP-MSCHAPv2 as the built-in clients of phones and laptops do), xl2tpd and pptp
clients, and reaches an "outside" web server that sits behind the server and knows no route
back to the VPN ranges. People are added, given new passwords and removed by name while
connected. Then the installer runs a second time with -ikev2 -out, and the server reboots.

The phases live in modules by topic: topology.py (the machines and their network), install.py,
l2tp_pptp.py, ikev2.py, accounts.py (people added by name: -adduser, -passwd, -deluser, -users),
diversion.py (the second run with -out), reboot.py and journal.py;
client.py holds what a user's client does, common.py the addresses, ranges and Credentials
they all share. This file is the list of phases for one release.

    scenario.py RELEASE [--installer PATH]     (RELEASE: 12 or 13)
"""

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

import images
from accounts import (phase_people, phase_people_after_reboot, phase_people_after_second_run,
                      phase_people_before_second_run)
from common import Run
from diversion import phase_second_run
from ikev2 import phase_ikev2, phase_ikev2_refusals
from install import phase_installation
from journal import phase_journal
from l2tp_pptp import (phase_ipsec, phase_l2tp_accounts, phase_l2tp_refusal, phase_one_device,
                       phase_pptp, phase_refusals)
from reboot import phase_reboot
from topology import machines, phase_topology
from vm import Checks

PHASES = [
    ("boot and topology", phase_topology),
    ("installation", phase_installation),
    ("refusal of L2TP without IPsec", phase_l2tp_refusal),
    ("IPsec", phase_ipsec),
    ("L2TP/IPsec accounts", phase_l2tp_accounts),
    ("PPTP accounts", phase_pptp),
    ("one device per account", phase_one_device),
    ("refused passwords", phase_refusals),
    ("IKEv2", phase_ikev2),
    ("IKEv2 refusals", phase_ikev2_refusals),
    ("people: -adduser, -users, -passwd and -deluser while connected", phase_people),
    ("people: a batch account removed, a person added", phase_people_before_second_run),
    ("second run with -ikev2 -out", phase_second_run),
    ("people after the second run", phase_people_after_second_run),
    ("reboot", phase_reboot),
    ("people after the reboot", phase_people_after_reboot),
    ("journal", phase_journal),
]


def scenario(release, installer, run_dir):
    server_image, server, client = machines(release, run_dir)
    checks = Checks(f"Debian {release}", [server, client])
    started = time.monotonic()
    try:
        checks.run_phases(PHASES, Run(release, checks, server, client, installer))
    finally:
        for machine in (client, server):
            machine.shutdown()
    checks.print_summary(f" (server image {server_image.name}, "
                         f"{time.monotonic() - started:.0f} s in all)")
    return checks.passed()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release", choices=sorted(images.CODENAMES))
    parser.add_argument("--installer", default=str(Path(__file__).resolve().parents[2]
                                                   / "build-static" / "vpn-installer"))
    args = parser.parse_args()
    if not Path(args.installer).exists():
        print(f"no installer at {args.installer}", file=sys.stderr)
        return 2
    keep = os.environ.get("VPN_VM_RUN_DIR")  # keeps serial logs and disks for a look by hand
    if keep:
        Path(keep).mkdir(parents=True, exist_ok=True)
        return 0 if scenario(args.release, args.installer, keep) else 1
    with tempfile.TemporaryDirectory(prefix=f"vpn-vm-{args.release}-") as run_dir:
        return 0 if scenario(args.release, args.installer, run_dir) else 1


if __name__ == "__main__":
    sys.exit(main())
