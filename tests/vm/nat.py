"""The server behind a cloud's 1:1 NAT (topology.py): what shows that the earlier phases went
through the NAT, and the MSS clamp where path-MTU discovery is broken.
"""

import hashlib

import images
from common import OUTSIDE, SERVER
from ikev2 import ikev2_connected, ikev2_sa
from vm import expect, grep

# The router's link to the outside host, and its link to the server.
ROUTER_OUTSIDE = "out-r"
ROUTER_INSIDE_LINK = "lan-r"
# ICMP destination unreachable (3), fragmentation needed (4), with a 20-byte IP header.
FRAG_NEEDED = "match ip protocol 1 0xff match u8 3 0xff at 20 match u8 4 0xff at 21"
CLAMP_RULES = "nft -a list chain inet filter forward | awk '/maxseg/ { print $NF }'"


def phase_cloud_nat(run):
    server, client, checks = run.server, run.client, run.checks
    with checks.check(f"cloud NAT: the IPsec identity is the public address {SERVER}; charon "
                      "on both ends saw the NAT; L2TP/IPsec, PPTP and IKEv2 went through the "
                      "router") as e:
        leftids = grep(server.succeed("cat /etc/ipsec.conf"), r"^\s*leftid=", 4)
        e.append("server /etc/ipsec.conf: " + ", ".join(l.strip() for l in leftids))
        expect(leftids and all(l.strip() == f"leftid={SERVER}" for l in leftids),
               f"leftid is not {SERVER} everywhere")
        behind = grep(server.succeed("journalctl -b --no-pager -o cat -t charon"),
                      r"local host is behind NAT", 2)
        seen = grep(client.succeed("journalctl -b --no-pager -o cat -t charon"),
                    r"remote host is behind NAT", 2)
        e += ["server: " + l for l in behind] + ["client: " + l for l in seen]
        expect(behind and seen, "charon did not detect the NAT on both ends")
        stats = server.succeed(f"ip netns exec router tc -s filter show dev {ROUTER_OUTSIDE} "
                               f"egress; ip netns exec router tc -s filter show dev "
                               f"{ROUTER_INSIDE_LINK} egress")
        e += ["router: " + " ".join(l.split()) for l in grep(stats, r"nat (egress|ingress)|Sent \d+", 4)]


def download(client, seconds):
    """Fetches the outside host's /1m.bin; returns (curl's status, bytes, sha256 matches)."""
    out = client.succeed(
        f"curl -s --max-time {seconds} -o /tmp/mss.bin -w '%{{size_download}}' "
        f"http://{OUTSIDE}/1m.bin 2>/dev/null; echo \" $?\"; sha256sum < /tmp/mss.bin",
        timeout=seconds + 30)
    size, status, digest = out.split()[:3]
    return int(status), int(size), digest == hashlib.sha256(images.ONE_MIB).hexdigest()


def pmtu_black_hole(server, on):
    """The router's outside link at MTU 1400 (the outside host's end stays at 1500) and ICMP
    fragmentation-needed dropped on the router's way out, as on many networks; or undone."""
    router = "ip netns exec router "
    for dev in (ROUTER_OUTSIDE, ROUTER_INSIDE_LINK):
        if on:
            # The link to the server has no NAT, so no filters yet either.
            server.execute(router + f"tc qdisc add dev {dev} clsact 2>/dev/null")
            server.succeed(router + f"tc filter add dev {dev} egress prio 1 protocol ip u32 "
                                    f"{FRAG_NEEDED} action drop")
        else:
            server.execute(router + f"tc filter del dev {dev} egress prio 1")
    server.succeed(router + f"ip link set {ROUTER_OUTSIDE} mtu {1400 if on else 1500}")
    server.execute("ip -n outside route flush cache")


def phase_mss_clamp(run):
    server, client, checks = run.server, run.client, run.checks
    with checks.check("MSS clamp: the router's outside link at MTU 1400 and ICMP fragmentation-"
                      "needed dropped; a 1 MiB download through IKEv2 completes, and stalls "
                      "once the clamp is removed") as e:
        pmtu_black_hole(server, on=True)
        try:
            e.append("router: " + " ".join(server.succeed(
                f"ip -n router -o link show {ROUTER_OUTSIDE}").split()[1:5]) +
                     "; fragmentation-needed dropped on its way out")
            with ikev2_connected(client, "ikev2-main") as (_, sa):
                status, size, intact = download(client, 90)
                e.append(f"with the clamp: curl {status}, {size} bytes, "
                         f"{'as served' if intact else 'damaged'}; CHILD_SA in "
                         f"{ikev2_sa(client, 'ikev2-main').bytes_in} bytes")
                expect(status == 0 and size == len(images.ONE_MIB) and intact,
                       "the download through the clamped tunnel did not complete")
                handles = server.succeed(CLAMP_RULES).split()
                expect(handles, "no MSS clamp rule in the server's forward chain")
                for handle in handles:
                    server.succeed(f"nft delete rule inet filter forward handle {handle}")
                e.append(f"server: {len(handles)} clamp rules removed")
                status, size, intact = download(client, 30)
                e.append(f"without the clamp: curl {status}, {size} bytes")
                expect(status != 0 and size < len(images.ONE_MIB),
                       "the download completed without the clamp: the test shows nothing")
        finally:
            server.execute("nft -f /etc/nftables.conf")
            pmtu_black_hole(server, on=False)
        expect(server.succeed(CLAMP_RULES).split(), "the clamp did not come back from "
                                                    "/etc/nftables.conf")
        e.append("server: ruleset loaded again from /etc/nftables.conf, clamp back")
