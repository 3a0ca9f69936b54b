"""The VPN as an operator and its users see it, on one Debian release.

A fresh server VM runs the self-contained installer with -ikev2 and only its local package
repository; a client VM connects over a private link with real strongSwan (IKEv1 for L2TP, and
IKEv2 with EAP-MSCHAPv2 as the built-in clients of phones and laptops do), xl2tpd and pptp
clients, and reaches an "outside" web server that sits behind the server and knows no route
back to the VPN ranges. People are added, given new passwords and removed by name while
connected. Then the installer runs a second time with -ikev2 -out, and the server reboots.

On Debian 13 the server is a cloud VPS behind a 1:1 NAT router, whose public address is on none
of its interfaces (topology.py); on Debian 12 its address is its own. Every phase runs on
both, and two more show the NAT itself and the MSS clamp where path-MTU discovery is broken;
the Debian 12 run has several devices behind one home router (home.py).

The phases live in modules by topic: topology.py (the machines and their network), install.py,
l2tp_pptp.py, ikev2.py, nat.py (the cloud NAT), home.py (the home router), accounts.py (people
added by name: -adduser, -passwd, -deluser, -users), diversion.py (the second run with -out),
reboot.py, journal.py, load.py (every account online at once, by hand and in the bench),
move.py (on Debian 12's run, -export here and -import on a third VM, a Debian 13 server) and
fleet.py (the installed server made the fleet's hub, last, and on Debian 12's run that third VM
joined to it as a member); client.py holds what a user's client does, common.py the addresses, ranges and
Credentials they all share. This file is the list of phases for one release.

    scenario.py RELEASE [--installer PATH]     (RELEASE: 12 or 13)
    VPN_VM_TOPOLOGY=direct|cloud-nat           overrides the release's topology
    VPN_VM_HOME=all                            the home router on every release
    VPN_VM_LOAD=all                            the bench's load phases on every release
    VPN_VM_LOAD=ci                             the short load phases on every release
    VPN_VM_BENCH=fleet                         the bench's login times (bench/vm-fleet.sh)
    VPN_VM_PHASES=NAME,...                     only the phases whose names begin so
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
from fleet import phase_hub, phase_member, phase_member_removal
from standby import phase_standby
from move import phase_move
from login_time import (phase_login_time_hub, phase_login_time_local,
                        phase_login_time_member)
from home import phase_home_router
from journal import phase_journal
from load import (phase_load_burst, phase_load_l2tp, phase_load_pptp, phase_load_pptp_in_ci,
                  phase_load_throughput)
from limits import phase_limits
from l2tp_pptp import (phase_ipsec, phase_l2tp_accounts, phase_l2tp_refusal, phase_one_device,
                       phase_pptp, phase_refusals, phase_session_is_the_account)
from nat import phase_cloud_nat, phase_mss_clamp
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
    ("a session is the account that logged in", phase_session_is_the_account),
    ("refused passwords", phase_refusals),
    ("IKEv2", phase_ikev2),
    ("IKEv2 refusals", phase_ikev2_refusals),
    ("cloud NAT", phase_cloud_nat),
    ("MSS clamp", phase_mss_clamp),
    ("people: -adduser, -users, -passwd and -deluser while connected", phase_people),
    ("people: a batch account removed, a person added", phase_people_before_second_run),
    ("second run with -ikev2 -out", phase_second_run),
    ("people after the second run", phase_people_after_second_run),
    ("reboot", phase_reboot),
    ("people after the reboot", phase_people_after_reboot),
    ("journal", phase_journal),
    # Last: two L2TP/IPsec devices behind one NAT leave the server a tunnel that only its
    # timeouts end, and xl2tpd's complaints about the other device's packets in its journal.
    ("home router", phase_home_router),
]
# Phases that only the cloud NAT topology has.
CLOUD_NAT_PHASES = {phase_cloud_nat, phase_mss_clamp}
CLOUD_NAT_RELEASES = {"13"}
# Devices behind one home router need no second run: the release without the cloud NAT has them.
HOME_ROUTER_RELEASES = {"12"}
# Every account online at once takes a quarter of an hour under TCG. CI's hour has no room for
# it beside the fleet's hub, and the namespace system test proves 254 sessions per daemon in
# every run, so the load runs by hand: VPN_VM_LOAD=ci its short form (LOAD_PHASES: every
# L2TP/IPsec account, then 110 PPTP accounts, past pptpd's default limit, beside them with the
# IKEv2 clients; 12 to 15 minutes), and the bench (VPN_VM_LOAD=all, bench/vm-load.sh) every
# account of both protocols on both releases, with a throughput ratio and a burst of every PPTP
# device at once.
LOAD_RELEASES = set()
# The fleet's second server joins the hub of this release's run, and is of the other release;
# a standby hub of the hub's release joins it too.
FLEET_MEMBER_RELEASES = {"12": "13"}
LOAD_PHASES = [("load L2TP", phase_load_l2tp), ("load PPTP and IKEv2", phase_load_pptp_in_ci)]
BENCH_PHASES = [("load: throughput", phase_load_throughput), ("load L2TP", phase_load_l2tp),
                ("load PPTP and IKEv2", phase_load_pptp), ("load burst", phase_load_burst)]


def phases(release, cloud_nat):
    """The phases of release's run; VPN_VM_PHASES (names or their beginnings, separated by
    commas) picks some of them, for a look by hand; VPN_VM_LOAD=all runs the bench's load on
    every release."""
    chosen = [p for p in PHASES if (cloud_nat or p[1] not in CLOUD_NAT_PHASES) and
              (p[1] != phase_home_router or release in HOME_ROUTER_RELEASES
               or os.environ.get("VPN_VM_HOME") == "all")]
    load = os.environ.get("VPN_VM_LOAD", "")
    if load == "all":
        chosen += BENCH_PHASES
    elif release in LOAD_RELEASES or load == "ci":
        chosen += LOAD_PHASES
    wanted = [w.strip() for w in os.environ.get("VPN_VM_PHASES", "").split(",") if w.strip()]
    # The bench's login times: from local files, then through the store on the hub and on the
    # member, with the same VMs.
    login_times = os.environ.get("VPN_VM_BENCH") == "fleet"
    if login_times:
        chosen.append(("login time: local files", phase_login_time_local))
    # The move goes to the fleet's second server, before it joins; it needs the accounts in
    # chap-secrets, which the hub takes out.
    if release in FLEET_MEMBER_RELEASES:
        chosen.append(("move to a new server", phase_move))
    # The hub takes the accounts out of chap-secrets, whose fixed addresses the others use.
    chosen.append(("hub", phase_hub))
    if login_times:
        chosen.append(("login time: the hub", phase_login_time_hub))
    if release in FLEET_MEMBER_RELEASES:
        chosen.append(("fleet member", phase_member))
        if login_times:
            chosen.append(("login time: the member", phase_login_time_member))
        chosen.append(("fleet limits", phase_limits))
        chosen.append(("fleet standby", phase_standby))
        chosen.append(("fleet member removed", phase_member_removal))
    if wanted:
        chosen = [p for p in chosen if any(p[0].startswith(w) for w in wanted)]
    return chosen


def cloud_nat_for(release):
    chosen = os.environ.get("VPN_VM_TOPOLOGY", "")
    if chosen not in ("", "direct", "cloud-nat"):
        raise SystemExit(f"VPN_VM_TOPOLOGY={chosen!r}: direct or cloud-nat")
    return chosen == "cloud-nat" if chosen else release in CLOUD_NAT_RELEASES


def scenario(release, installer, run_dir):
    cloud_nat = cloud_nat_for(release)
    chosen = phases(release, cloud_nat)
    member_release = (FLEET_MEMBER_RELEASES.get(release)
                      if any(p[1] in (phase_member, phase_move, phase_standby) for p in chosen) else None)
    standby = any(p[1] == phase_standby for p in chosen)
    server_image, server, client, member, standby_machine = machines(
        release, run_dir, cloud_nat, load=any(p in LOAD_PHASES + BENCH_PHASES for p in chosen),
        member_release=member_release, standby=standby)
    topology = "behind a cloud NAT" if cloud_nat else "with its own public address"
    checks = Checks(f"Debian {release}, server {topology}",
                    [server, client] + [m for m in (member, standby_machine) if m])
    started = time.monotonic()
    try:
        checks.run_phases(chosen, Run(release, checks, server, client, installer, cloud_nat,
                                      member=member, standby=standby_machine))
    finally:
        for machine in (client, server, member, standby_machine):
            if machine:
                machine.kill()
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
