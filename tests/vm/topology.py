"""The two machines and the test network between them, and the checks that the network is as
the other phases expect it.

The client sits on a private link and dials SERVER. The server reaches an "outside" web host
that knows no route back to the VPN ranges. Two topologies (guest/outside-link):
 - direct: SERVER is on the server's own link NIC, and wan0 leads to the outside host;
 - cloud NAT: the server has one private address (PRIVATE on wan0) behind a router doing 1:1
   NAT for SERVER, as on most cloud VPS; the router holds the client's link and the outside
   host's. The outside host also runs an address-echo service, which the server reaches under
   the echo services' own names through its /etc/hosts, so the installer's real lookup finds
   the public address.
"""

import re
import socket
import time
from pathlib import Path

import images
from common import (ECHO, EGRESS, EGRESS_ADDRESS, IKEV2_POOL, L2TP_RANGE, OUTSIDE, PPTP_RANGE,
                    PRIVATE, ROUTER_INSIDE, SERVER, SERVER_UNITS)
from vm import EndOfRun, Machine, expect, free_port

# The server's NIC to a fleet's second server (link1, 192.168.101.2 in guest/vm-net), and to
# its standby hub (link2, 192.168.102.2).
MEMBER_LINK_MAC = "52:54:00:00:01:04"
STANDBY_LINK_MAC = "52:54:00:00:01:06"


# The address-echo services the installer asks, read from the header that lists them.
ECHO_SETTINGS = Path(__file__).resolve().parents[2] / "src" / "network" / "settings.h"


def echo_hosts():
    hosts = re.findall(r'"https?://([^/"]+)[^"]*"', ECHO_SETTINGS.read_text())
    if not hosts:
        raise SystemExit(f"topology.py: no echo service URLs in {ECHO_SETTINGS}")
    return hosts


def machines(release, run_dir, cloud_nat=False, load=False, member_release=None,
             standby=False):
    """The server of release and the client, not started yet; returns the server's image too.
    With load, both have room for every account online at once: a pppd for each on both sides.
    With member_release, also a fleet's second server of that release (started by its phase),
    on a link of its own to the server (returned after the client, else None); with standby,
    also a third server of the server's release for the fleet's standby hub, on a link of its
    own too (returned last, else None)."""
    server_image = images.image("server", release)
    client_image = images.image("client", images.CLIENT_RELEASE)
    key = images.ssh_key()
    port_a, port_b = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
    memory = 2048 if load else 1024
    member = standby_machine = None
    extra_links = []
    fleet_logs = [f"journalctl -b --no-pager -n 120 {SERVER_UNITS} -u wg-quick@wg-fleet",
                  "ip -brief addr; ip route; wg show", "nft list ruleset"]
    if member_release:
        port_c, port_d = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
        extra_links.append((MEMBER_LINK_MAC, port_c, port_d))
        member = Machine("member", images.image("server", member_release), run_dir, key,
                         "52:54:00:00:01:03", port_d, port_c, kernel_args="vpn.role=member")
        member.log_commands = list(fleet_logs)
    if standby:
        port_e, port_f = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
        extra_links.append((STANDBY_LINK_MAC, port_e, port_f))
        standby_machine = Machine("standby", server_image, run_dir, key, "52:54:00:00:01:05",
                                  port_f, port_e, kernel_args="vpn.role=member vpn.standby")
        standby_machine.log_commands = fleet_logs + [
            "journalctl -b --no-pager -n 80 -u freeradius -u postgresql@*"]
    kernel_args = " ".join(a for a in ["vpn.topology=cloud-nat" if cloud_nat else "",
                                       "vpn.fleet" if member_release else "",
                                       "vpn.standby" if standby else ""] if a)
    server = Machine("server", server_image, run_dir, key, "52:54:00:00:01:01", port_a, port_b,
                     memory=memory, kernel_args=kernel_args, extra_links=extra_links)
    client = Machine("client", client_image, run_dir, key, "52:54:00:00:01:02", port_b, port_a,
                     memory=memory)
    # The source address the outside host sees for the server and its masqueraded clients.
    server.seen_as = SERVER if cloud_nat else EGRESS_ADDRESS
    server.log_commands = [
        f"journalctl -b --no-pager -n 120 {SERVER_UNITS}",
        "journalctl -b --no-pager -n 40",
        "ip -brief addr; ip route; ip xfrm state",
        "ipsec leases",
        "nft list ruleset",
    ]
    if cloud_nat:
        server.log_commands.append("ip -n router -brief addr; ip -n router route; "
                                   "for d in out-r lan-r eth1; do "
                                   "ip netns exec router tc -s filter show dev $d egress; done")
    return server_image, server, client, member, standby_machine


def phase_topology(run):
    server, client, checks = run.server, run.client, run.checks
    with checks.check("boot: both machines answer ssh") as e:
        started = time.monotonic()
        server.start()
        client.start()
        server.wait_for_ssh()
        client.wait_for_ssh()
        e.append(f"after {time.monotonic() - started:.0f} s; server under {server.accel.upper()}, "
                 f"client under {client.accel.upper()}")
    if not checks.last_passed():
        raise EndOfRun("the machines did not boot")

    with checks.check("topology: the egress route, the outside host reached only by the server, "
                      "no VPN package, the release's kernel-settings files") as e:
        route = server.succeed("ip route get 8.8.8.8")
        expect(f" dev {EGRESS} " in route, "ip route get 8.8.8.8: " + route)
        e.append("server: " + route.splitlines()[0].strip())
        server.wait_for_unit("outside-web.service")
        server.wait_for_unit("outside-echo.service")
        server.wait_until_succeeds(f"ip netns exec outside ss -ltn | grep -F '{OUTSIDE}:80'", 60)
        e.append("outside host routes: " + " | ".join(
            server.succeed("ip -n outside route").strip().splitlines()))
        server.fail(f"ip -n outside route get {L2TP_RANGE}.10")
        server.fail(f"ip -n outside route get {PPTP_RANGE}.10")
        server.fail(f"ip -n outside route get {IKEV2_POOL}.1")
        e.append("client: " + client.fail(f"ping -c 1 -W 2 {OUTSIDE}").strip().splitlines()[-1])
        packages = server.succeed("dpkg -l strongswan\\* xl2tpd pptpd 2>/dev/null | grep ^ii || true")
        expect(packages.strip() == "", "VPN packages installed before the installer:\n" + packages)
        # Debian 12 links /etc/sysctl.d/99-sysctl.conf to /etc/sysctl.conf, so forwarding
        # comes back at boot from either file; Debian 13 has no such link, and the check after
        # the reboot then shows that the installer's sysctl.d file does the work.
        link = server.succeed("readlink /etc/sysctl.d/99-sysctl.conf || "
                              "{ test -e /etc/sysctl.d/99-sysctl.conf && echo file; } || echo none")
        e.append(f"server: /etc/sysctl.d/99-sysctl.conf: {link.strip()}; /etc/sysctl.conf: " +
                 server.succeed("test -e /etc/sysctl.conf && echo present || echo none").strip())
        if run.release == "13":
            expect(link.strip() == "none",
                   "Debian 13 image has /etc/sysctl.d/99-sysctl.conf: forwarding after the reboot "
                   "would no longer show that the installer's sysctl.d file works")

    if run.cloud_nat:
        cloud_nat_check(run)


def cloud_nat_check(run):
    server, client, checks = run.server, run.client, run.checks
    hosts = echo_hosts()
    with checks.check(f"cloud NAT: the server's only address is {PRIVATE}, its public address "
                      f"{SERVER} is on the router; the echo services' names lead to the outside "
                      "host's echo, which sees the public address") as e:
        addresses = server.succeed("ip -4 -o addr show | awk '{ print $2, $4 }'").split("\n")
        e.append("server: " + ", ".join(a.strip() for a in addresses if a.strip()))
        expect(not any(a.split()[1].startswith(SERVER + "/") for a in addresses if a.strip()),
               f"the server has {SERVER} on an interface")
        expect(any(a.strip() == f"{EGRESS} {PRIVATE}/24" for a in addresses),
               f"the server lacks {PRIVATE} on {EGRESS}")
        route = server.succeed("ip route get 8.8.8.8")
        expect(f"via {ROUTER_INSIDE} dev {EGRESS} " in route, "ip route get 8.8.8.8: " + route)
        e.append("router: " + " | ".join(server.succeed(
            "ip -n router -4 -o addr show | awk '{ print $2, $4 }'").split("\n")).strip(" |"))
        server.succeed("cp /etc/hosts /etc/hosts.orig && { cat /etc/hosts.orig; "
                       + "".join(f"echo '{ECHO} {h}'; " for h in hosts) + "} > /etc/hosts")
        e.append(f"server /etc/hosts: {ECHO} " + " ".join(hosts))
        seen = server.wait_until_succeeds(
            "python3 -c 'import urllib.request; print(urllib.request.urlopen("
            f"\"http://{hosts[0]}/\", timeout=10).read().decode().strip())'", timeout=60).strip()
        e.append(f"server: http://{hosts[0]}/ answers {seen}")
        expect(seen == SERVER, f"the echo saw the server as {seen}, not {SERVER}")
        client.succeed(f"ping -c 1 -W 5 {SERVER}")
        e.append(f"client: {SERVER} answers ping (through the router to {PRIVATE})")
