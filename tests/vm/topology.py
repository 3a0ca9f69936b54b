"""The two machines and the test network between them: a server with an egress NIC and an
"outside" web host behind it that knows no route back to the VPN ranges, and a client on a
private link to the server. Boots them and checks that the network is as the other phases
expect it.
"""

import socket
import time

import images
from common import EGRESS, IKEV2_POOL, L2TP_RANGE, OUTSIDE, PPTP_RANGE, SERVER_UNITS
from vm import EndOfRun, Machine, expect, free_port


def machines(release, run_dir):
    """The server of release and the client, not started yet; returns the server's image too."""
    server_image = images.image("server", release)
    client_image = images.image("client", images.CLIENT_RELEASE)
    key = images.ssh_key()
    port_a, port_b = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
    server = Machine("server", server_image, run_dir, key, "52:54:00:00:01:01", port_a, port_b)
    client = Machine("client", client_image, run_dir, key, "52:54:00:00:01:02", port_b, port_a)
    server.log_commands = [
        f"journalctl -b --no-pager -n 120 {SERVER_UNITS}",
        "journalctl -b --no-pager -n 40",
        "ip -brief addr; ip route; ip xfrm state",
        "ipsec leases",
        "nft list ruleset",
    ]
    return server_image, server, client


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
