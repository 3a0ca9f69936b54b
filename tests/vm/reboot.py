"""After a reboot of the server: the ruleset loaded before the egress NIC exists and equal to
/etc/nftables.conf, forwarding, the daemons, and new L2TP, PPTP and IKEv2 connections.
"""

import difflib

from client import (ipsec_up, l2tp_connect, l2tp_disconnect, pptp_connect, pptp_disconnect,
                    reach_checks)
from common import EGRESS, L2TP_RANGE, PPTP_RANGE
from ikev2 import ikev2_connected, ikev2_reach_checks
from vm import expect, grep


def monotonic_us(server, unit, prop):
    return int(server.succeed(f"systemctl show -p {prop} --value {unit}").strip() or 0)


def phase_reboot(run):
    server, client, checks = run.server, run.client, run.checks
    with checks.check("reboot: the ruleset loads before the egress NIC exists; no ordering cycle") as e:
        server.reboot()
        server.wait_for_unit("nftables", timeout=180)
        server.wait_for_unit("outside-link", timeout=180)
        after = server.succeed("systemctl show -p After --value outside-link.service").split()
        expect("nftables.service" in after, "outside-link.service is not ordered after "
                                            "nftables.service: " + " ".join(after))
        loaded = monotonic_us(server, "nftables.service", "ActiveEnterTimestampMonotonic")
        link = monotonic_us(server, "outside-link.service", "InactiveExitTimestampMonotonic")
        e.append(f"server: nftables active {loaded / 1e6:.2f} s after boot, outside-link "
                 f"(which makes {EGRESS}) started at {link / 1e6:.2f} s")
        unit = server.succeed("systemctl show -p DefaultDependencies -p Before -p WantedBy "
                              "nftables.service").split("\n")
        e.append("server: nftables.service " + "; ".join(l.strip() for l in unit if l.strip()))
        expect(0 < loaded <= link, "the ruleset was not loaded before the egress NIC was made")
        cycles = grep(server.succeed("journalctl -b --no-pager -o cat"), r"(?i)ordering cycle", 4)
        expect(not cycles, "ordering cycles at boot:\n" + "\n".join(cycles))
        verify = server.execute("systemd-analyze verify outside-link.service nftables.service "
                                "2>&1", timeout=120)[1]
        expect(not grep(verify, r"(?i)cycle"), "systemd-analyze verify:\n" + verify)
        e.append("server: no ordering cycle in this boot's journal nor from "
                 "`systemd-analyze verify outside-link.service nftables.service`")

    with checks.check("reboot: nftables active; the loaded ruleset is /etc/nftables.conf, "
                      "with the masquerade by name and the L2TP drop") as e:
        server.wait_for_unit("nftables", timeout=180)
        loaded = server.succeed("nft list ruleset")
        # The installed file as nft itself lists it: loaded into an empty network namespace.
        installed = server.succeed(
            "ip netns add installed-ruleset && ip netns exec installed-ruleset sh -ec "
            "'nft -f /etc/nftables.conf; nft list ruleset'; rc=$?; "
            "ip netns del installed-ruleset; exit $rc")
        diff = list(difflib.unified_diff(installed.splitlines(), loaded.splitlines(),
                                         "/etc/nftables.conf", "loaded", lineterm=""))
        expect(not diff, "the loaded ruleset differs from /etc/nftables.conf:\n" + "\n".join(diff))
        e.append(f"server: `nft list ruleset` ({len(loaded.splitlines())} lines) is "
                 "/etc/nftables.conf as nft lists it in an empty network namespace")
        nat = server.succeed("nft list chain ip nat postrouting")
        masquerade = grep(nat, rf'^\s*oifname "{EGRESS}" masquerade\s*$', 1)
        expect(masquerade, f"no `oifname \"{EGRESS}\" masquerade` in nat postrouting:\n" + nat)
        chain = server.succeed("nft list chain inet filter input")
        drop = grep(chain, r"^\s*udp dport 1701 meta ipsec missing drop\s*$", 1)
        expect(drop, "no `udp dport 1701 meta ipsec missing drop` in the input chain:\n" + chain)
        e.append("nat postrouting: " + masquerade[0].strip())
        e.append("filter input: " + drop[0].strip())

    with checks.check("reboot: forwarding on; IPsec unit, xl2tpd and pptpd active") as e:
        e.append("server: " + server.succeed("sysctl net.ipv4.ip_forward").strip())
        expect(server.succeed("sysctl -n net.ipv4.ip_forward").strip() == "1", "forwarding off")
        for unit in ["ipsec", "xl2tpd", "pptpd"]:
            server.wait_for_unit(unit, timeout=180)
        e.append("active: ipsec xl2tpd pptpd")

    with checks.check("reboot: L2TP/IPsec connects again and reaches the outside host") as e:
        client.succeed("ipsec down vpn >/dev/null 2>&1 || true")
        ipsec_up(client)
        e.append("client: " + l2tp_connect(client, "main", f"{L2TP_RANGE}.10").strip())
        reach_checks(client, server, "l2tp-main", f"{L2TP_RANGE}.1", "after-reboot-l2tp", e)
        l2tp_disconnect(client, "main")

    with checks.check("reboot: PPTP connects again and reaches the outside host") as e:
        rc, log = pptp_connect(client, "main", run.credentials.pptp_accounts()["main"])
        expect(rc == 0, f"pppd exited {rc}:\n{log}")
        e += ["client: " + l.strip() for l in grep(log, r"MPPE 128-bit|local  IP address", 2)]
        reach_checks(client, server, "pptp-main", f"{PPTP_RANGE}.1", "after-reboot-pptp", e)
        pptp_disconnect(client, "main")

    with checks.check("reboot: IKEv2 connects again and reaches the outside host") as e:
        main = run.credentials.ikev2_accounts()["main"]
        with ikev2_connected(client, "ikev2-main") as (log, sa):
            e.append(f"client: ikev2-main {sa.state}")
            ikev2_reach_checks(client, server, "ikev2-main", main.user, sa, "after-reboot-ikev2", e)
