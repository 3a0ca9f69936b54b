"""L2TP/IPsec and PPTP as a user's client connects: L2TP refused without IPsec, the IKEv1 SA,
the main and batch accounts of each, and wrong passwords refused.
"""

import re
import time

from client import (ensure_ipsec, ipsec_up, l2tp_connect, l2tp_connect_start, l2tp_disconnect,
                    pptp_connect, pptp_disconnect, reach_checks, setup_client)
from common import CLIENT, L2TP_RANGE, LINK_NIC, PPTP_RANGE, SERVER, Account
from install import without_colours
from vm import expect, grep

# Another device on the client's network, for one account logged in twice.
SECOND_DEVICE = "192.168.100.3"

# How pppd says that a password was refused: the client's "MS-CHAP authentication failed:
# E=691 ..." and "CHAP authentication failed", the server's "Peer NAME failed CHAP
# authentication". A teardown alone ("Connection terminated") is no refusal of the password.
CLIENT_AUTH_FAILED = r"CHAP authentication failed|E=691"
SERVER_AUTH_FAILED = r"failed CHAP authentication"
# A live L2TP session whose client lost its SA must end on the server: pppd gives up after
# Debian's lcp-echo-interval 30 and lcp-echo-failure 4, xl2tpd after an unanswered hello
# (every 60 s) and its retries, and then retries its closing message before it destroys the
# tunnel. Till then a new tunnel from the same client address and port gets no data through.
SESSION_END_BOUND = 240


def server_ppp_interface(server, address):
    """The server's ppp interface whose peer is address, or "" when none is."""
    out = server.execute(f"ip -4 -o addr show | grep -F 'peer {address}/'")[1]
    return out.split()[1] if out.strip() else ""


def rx_packets(server, interface):
    """The packets interface received, or None once it is gone."""
    rc, out = server.execute(f"cat /sys/class/net/{interface}/statistics/rx_packets")
    return int(out) if rc == 0 else None


def phase_l2tp_refusal(run):
    server, client, checks = run.server, run.client, run.checks
    setup_client(client, run.credentials)
    # Before any SA exists: a decrypted L2TP flow of the same addresses and ports would still
    # be in the server's connection tracking for a few minutes and pass as established.
    with checks.check("refusal: L2TP without IPsec, from a client that never set up IPsec") as e:
        expect(not grep(server.succeed("ip xfrm state; ip xfrm policy"), re.escape(CLIENT)),
               "the server has IPsec state for the client already")
        e.append("server: no SA and no policy for the client; nft " +
                 server.succeed("nft --version").strip())
        e += ["server: " + l.strip() for l in grep(server.succeed("nft list chain inet filter input"),
                                                   r"ipsec missing", 1)]
        cursor = server.journal_cursor()
        client_cursor = client.journal_cursor()
        l2tp_connect_start(client, "main")
        refused = client.wait_for_log(client_cursor, r"Maximum retries exceeded", 180, unit="xl2tpd")
        e.append("client: " + refused[0])
        client.fail("ip link show l2tp-main 2>/dev/null")
        seen = server.journal_since(cursor, unit="xl2tpd")
        expect(not grep(seen, r"Connection established|Call established"),
               "the server's xl2tpd took the plain L2TP tunnel:\n" + seen)
        e.append("server: xl2tpd logged no tunnel or call from the client")
        client.succeed("systemctl stop xl2tpd")


def phase_ipsec(run):
    server, client, checks = run.server, run.client, run.checks
    with checks.check("IPsec: IKEv1 PSK, aes256-sha1-modp1024, transport mode for UDP 1701, ESP in UDP") as e:
        up = ipsec_up(client)
        e += grep(up, r"established successfully|IKE_SA vpn\[\d+\] established", 2)
        status = client.succeed("ipsec statusall")
        ike = grep(status, r"IKEv1 SPIs|AES_CBC_256/HMAC_SHA1_96/PRF_HMAC_SHA1/MODP_1024", 4)
        child = grep(status, r"vpn\{\d+\}:", 4)
        e += ["client: " + line.strip() for line in ike + child]
        expect(any("MODP_1024" in l for l in ike), "IKE proposal not aes256-sha1-modp1024")
        expect(any("TRANSPORT" in l for l in child), "CHILD_SA not in transport mode")
        expect(any("ESP in UDP" in l for l in child), "CHILD_SA not ESP in UDP")
        expect(any("17/1701" in l for l in child) or "[udp/l2f]" in status,
               "CHILD_SA not for UDP 1701")
        xfrm = server.succeed("ip xfrm state")
        e += ["server: " + l.strip() for l in grep(xfrm, r"mode transport|encap type espinudp", 4)]
        expect("espinudp" in xfrm, "server's SA has no UDP encapsulation")
        expect("mode transport" in xfrm, "server's SA not in transport mode")
        e += ["server: " + l for l in grep(server.succeed(
            "journalctl -b --no-pager -o cat -u ipsec -u strongswan-starter"),
            r"IKE_SA .* established|CHILD_SA .* established", 2)]


def l2tp_account_check(run, name, stay_connected=False):
    server, client = run.server, run.client
    account = run.credentials.l2tp_accounts()[name]
    with run.checks.check(f"L2TP/IPsec: {name} account {account.user} gets {account.address}, "
                          "reaches the server end and the outside host") as e:
        ensure_ipsec(client)
        e.append("client: " + l2tp_connect(client, name, account.address).strip())
        reach_checks(client, server, f"l2tp-{name}", f"{L2TP_RANGE}.1", f"l2tp-{name}", e)
        e += ["server: " + l for l in grep(server.succeed(
            "journalctl -b --no-pager -o cat -u xl2tpd"), rf"remote IP address {account.address}", 1)]
        if not stay_connected:
            l2tp_disconnect(client, name)


def l2tp_session_without_ipsec_check(run):
    """A live session whose client drops its SA: the client's L2TP then goes out as plain
    datagrams of a flow the server's connection tracking knows, which the server must drop
    all the same, so the session gets nothing more and ends."""
    server, client = run.server, run.client
    account = run.credentials.l2tp_accounts()["main"]
    with run.checks.check("L2TP only inside IPsec: once the client's SA is gone, a live session "
                          "gets no more L2TP and ends") as e:
        if client.execute("ip link show l2tp-main 2>/dev/null")[0] != 0:
            ensure_ipsec(client)
            l2tp_connect(client, "main", account.address)
        ping = client.succeed(f"ping -c 2 -W 5 -I l2tp-main {L2TP_RANGE}.1")
        e.append("client, SA up: " + grep(ping, r"packets transmitted")[0])
        interface = server_ppp_interface(server, account.address)
        expect(interface, f"the server has no ppp interface with peer {account.address}")
        sockets = server.succeed(f"ss -uan dst {CLIENT}").strip().splitlines()[1:]
        e.append(f"server: {len(sockets)} UDP sockets to the client: "
                 + " | ".join(" ".join(l.split()) for l in sockets))
        client.succeed("ipsec down vpn >/dev/null")
        client.wait_until_succeeds(f"! ip xfrm state | grep -qF {SERVER} && "
                                   f"! ip xfrm policy | grep -qF {SERVER}", timeout=30)
        server.wait_until_succeeds(f"! ip xfrm state | grep -qF {CLIENT}", timeout=60)
        e.append("client: no SA and no policy for the server left; server: no SA for the client")
        cursor = server.journal_cursor()
        before = rx_packets(server, interface)
        rc, ping = client.execute(f"ping -c 10 -i 0.5 -W 1 -I l2tp-main {L2TP_RANGE}.1", timeout=60)
        e.append("client, SA down: " + (grep(ping, r"packets transmitted") or [ping.strip()])[0])
        after = rx_packets(server, interface)
        received = None if after is None or before is None else after - before
        e.append(f"server: {interface} received {received} packets while the client pinged"
                 if received is not None else f"server: {interface} gone while the client pinged")
        expect(not received, f"the server's {interface} still receives the client's L2TP "
                             "without IPsec")
        started = time.monotonic()
        server.wait_until_succeeds(f"! test -e /sys/class/net/{interface}", SESSION_END_BOUND)
        e.append(f"server: {interface} gone {time.monotonic() - started:.0f} s after the pings")
        # The client never hears the tunnel's closing message, so xl2tpd destroys it unanswered.
        server.wait_for_log(cursor, r"Destroying anyway",
                            max(10, SESSION_END_BOUND - (time.monotonic() - started)), unit="xl2tpd")
        e.append(f"server: tunnel destroyed {time.monotonic() - started:.0f} s after the pings; "
                 f"UDP sockets to the client: "
                 f"{len(server.succeed(f'ss -uan dst {CLIENT}').strip().splitlines()[1:])}")
        journal = server.journal_since(cursor, unit="xl2tpd")
        heard = grep(journal, r"rcvd \[", 4)
        expect(not heard, "the server's pppd heard the client after its SA was gone:\n"
               + "\n".join(heard))
        e.append("server: pppd logged nothing received from the client after the SA went")
        e += ["server: " + l for l in grep(
            journal, r"No response to|Maximum retries|Connection terminated|Destroying anyway", 4)]
    # Whatever the outcome, the next checks start from no session and a fresh SA.
    client.succeed("systemctl stop xl2tpd")
    client.wait_until_succeeds("! ip link show l2tp-main 2>/dev/null", timeout=60)


def phase_l2tp_accounts(run):
    l2tp_account_check(run, "main", stay_connected=True)
    l2tp_session_without_ipsec_check(run)
    l2tp_account_check(run, "batch")


def phase_pptp(run):
    server, client = run.server, run.client
    for name in ["main", "batch"]:
        account = run.credentials.pptp_accounts()[name]
        with run.checks.check(f"PPTP: {name} account {account.user} gets {account.address} with "
                              "MPPE-128, reaches the server end and the outside host") as e:
            rc, log = pptp_connect(client, name, account)
            expect(rc == 0, f"pppd exited {rc}:\n{log}")
            mppe = grep(log, r"MPPE 128-bit", 1)
            expect(mppe, "no MPPE 128-bit line in pppd's log")
            local = grep(log, r"local  IP address", 1)
            expect(local and local[0].split()[-1] == account.address, f"address: {local}")
            e += ["client: " + l.strip() for l in mppe + local]
            reach_checks(client, server, f"pptp-{name}", f"{PPTP_RANGE}.1", f"pptp-{name}", e)
            pptp_disconnect(client, name)


def phase_one_device(run):
    """One account, two devices: the second login takes the address over and the first
    session is ended by the server (pppd's Terminate-Request), never two sessions on one
    address."""
    server, client = run.server, run.client
    account = run.credentials.pptp_accounts()["batch"]
    with run.checks.check(f"one device per account: {account.user} logs in from a second device; "
                          "the server ends the first session, the second holds "
                          f"{account.address}") as e:
        client.succeed(f"ip addr replace {SECOND_DEVICE}/24 dev {LINK_NIC}")
        rc, log = pptp_connect(client, "first", account)
        expect(rc == 0, f"the first device: pppd exited {rc}:\n{log}")
        cursor = server.journal_cursor()
        rc, log = pptp_connect(client, "second", account, localbind=SECOND_DEVICE)
        expect(rc == 0, f"the second device: pppd exited {rc}:\n{log}")
        local = grep(log, r"local  IP address", 1)
        expect(local and local[0].split()[-1] == account.address, f"address: {local}")
        e.append(f"client, second device ({SECOND_DEVICE}): " + " ".join(local[0].split()))
        client.wait_until_succeeds("! ip link show pptp-first 2>/dev/null", timeout=30)
        first = client.succeed("cat /var/log/ppp-pptp-first.log")
        ended = grep(first, r"LCP terminated by peer|Connection terminated", 2)
        expect(ended, "the first device's pppd log says nothing of its end:\n" + first[-1500:])
        e += ["client, first device: " + l.strip() for l in ended]
        e += ["server: " + l for l in server.wait_for_log(cursor, r"logged in again", 30,
                                                          identifier="vpn-one-device")]
        links = server.succeed(f"ip -4 -o addr show | grep -F 'peer {account.address}/' || true")
        expect(len(links.splitlines()) == 1, f"links with peer {account.address}:\n{links}")
        e.append("server: one link with that peer: " + " ".join(links.split()[:6]))
        ping = client.succeed(f"ping -c 2 -W 5 -I pptp-second {PPTP_RANGE}.1")
        e.append("client, second device: " + grep(ping, r"packets transmitted")[0])
    client.execute("kill $(head -n1 /var/run/ppp-pptp-first.pid 2>/dev/null) 2>/dev/null; "
                   "kill $(head -n1 /var/run/ppp-pptp-second.pid 2>/dev/null) 2>/dev/null; "
                   f"ip addr del {SECOND_DEVICE}/24 dev {LINK_NIC} 2>/dev/null", timeout=30)
    client.execute("for i in $(seq 30); do ip link show pptp-first >/dev/null 2>&1 || "
                   "ip link show pptp-second >/dev/null 2>&1 || exit 0; sleep 1; done", timeout=60)


def phase_session_is_the_account(run):
    """A session is the account that logged in. An operator's own PPTP account with "*" for its
    address gets whatever address pptpd's pool offers: here one that another account's live
    session holds. That login is refused before its link comes up and the live session goes on;
    on an address nobody is online on, the session is listed under its own name."""
    server, client = run.server, run.client
    # pptpd hands each call the first free address of its pool, whatever pppd then gives the
    # account: main's call takes .2 (pppd gives main .10), owner's .3 (pppd gives owner .2).
    # Once main hangs up, .2 is the pool's first free address while owner is online on it.
    main = run.credentials.pptp_accounts()["main"]
    owner = Account("owner", "Owner-pw-71", f"{PPTP_RANGE}.2")
    friend = Account("friend", "Friend-pw-72", "")
    server.succeed("cp -p /etc/ppp/chap-secrets /root/chap-secrets.before && "
                   f"printf '%s\\n' 'owner pptpd {owner.password} {owner.address}' "
                   f"'friend pptpd {friend.password} *' >> /etc/ppp/chap-secrets")
    client.succeed(f"ip addr replace {SECOND_DEVICE}/24 dev {LINK_NIC}")
    try:
        with run.checks.check(f"a session is its account's: friend (address *) refused on "
                              f"{owner.address}, where owner is online; owner's session goes on")\
                as e:
            rc, log = pptp_connect(client, "main", main)
            expect(rc == 0, f"main: pppd exited {rc}:\n{log}")
            rc, log = pptp_connect(client, "owner", owner, localbind=SECOND_DEVICE)
            expect(rc == 0, f"owner: pppd exited {rc}:\n{log}")
            local = grep(log, r"local  IP address", 1)
            expect(local and local[0].split()[-1] == owner.address, f"owner's address: {local}")
            pptp_disconnect(client, "main")
            cursor = server.journal_cursor()
            rc, log = pptp_connect(client, "friend", friend, wait=False)
            e += ["server: " + l for l in server.wait_for_log(
                cursor, r"held by another account", 30, identifier="vpn-one-device")]
            client.wait_until_succeeds("! ip link show pptp-friend 2>/dev/null", timeout=30)
            e.append(f"client: friend's pppd exited {rc}, its link is gone")
            links = server.succeed(
                f"ip -4 -o addr show | grep -F 'peer {owner.address}/' || true")
            expect(len(links.splitlines()) == 1, f"links with peer {owner.address}:\n{links}")
            ping = client.succeed(f"ping -c 2 -W 5 -I pptp-owner {PPTP_RANGE}.1")
            e.append("client, owner: " + grep(ping, r"packets transmitted")[0])
            expect(not grep(server.journal_since(cursor, identifier="vpn-one-device"),
                            r"logged in again"), "the hook ended a session for friend")

        with run.checks.check("-users names a session by the account that logged in: friend on "
                              f"{owner.address}, owner's address, while owner is offline") as e:
            pptp_disconnect(client, "owner")
            rc, log = pptp_connect(client, "friend", friend)
            expect(rc == 0, f"friend: pppd exited {rc}:\n{log}")
            local = grep(log, r"local  IP address", 1)
            expect(local and local[0].split()[-1] == owner.address, f"friend's address: {local}")
            # As accounts.people_command runs it (that module builds on this one).
            users = without_colours(server.succeed("/root/vpn-installer -users </dev/null 2>&1",
                                                   timeout=180))
            online = users[users.index("在线"):].splitlines()
            mine = [l for l in online if l.startswith("friend ")]
            expect(len(mine) == 1 and " PPTP " in mine[0], "-users:\n" + users)
            expect(not [l for l in online if l.startswith("owner ")], "-users:\n" + users)
            e.append("-users: " + " ".join(mine[0].split()))
    finally:
        client.execute("for n in main owner friend; do "
                       "kill $(head -n1 /var/run/ppp-pptp-$n.pid 2>/dev/null) 2>/dev/null; done; "
                       "for i in $(seq 30); do ip link show | grep -q pptp- || break; sleep 1; "
                       f"done; ip addr del {SECOND_DEVICE}/24 dev {LINK_NIC} 2>/dev/null",
                       timeout=60)
        server.execute("cp -p /root/chap-secrets.before /etc/ppp/chap-secrets", timeout=30)


def phase_refusals(run):
    server, client, checks = run.server, run.client, run.checks
    with checks.check("refusal: a wrong L2TP password") as e:
        ensure_ipsec(client)
        cursor = server.journal_cursor()
        l2tp_connect_start(client, "wrong")
        client.wait_until_succeeds(
            f"grep -E '{CLIENT_AUTH_FAILED}|Connection terminated' /var/log/ppp-l2tp-wrong.log",
            timeout=120)
        log = client.succeed("cat /var/log/ppp-l2tp-wrong.log")
        client_lines = grep(log, CLIENT_AUTH_FAILED, 3)
        e += ["client: " + l.strip() for l in client_lines]
        server_lines = server.wait_for_log(cursor, SERVER_AUTH_FAILED, 30, unit="xl2tpd")
        e += ["server: " + l for l in server_lines[:2]]
        expect(client_lines, "no authentication failure in the client's ppp log:\n" + log)
        client.fail("ip link show l2tp-wrong 2>/dev/null | grep -q UP")
        client.succeed("echo 'd wrong' > /var/run/xl2tpd/l2tp-control || true")

    with checks.check("refusal: a wrong PPTP password") as e:
        cursor = server.journal_cursor()
        rc, log = pptp_connect(client, "wrong", run.credentials.pptp_accounts()["wrong"])
        expect(rc != 0, "pppd connected with a wrong password")
        e.append(f"client: pppd exited {rc}")
        e += ["client: " + l.strip() for l in grep(log, CLIENT_AUTH_FAILED, 2)]
        expect(grep(log, CLIENT_AUTH_FAILED), "no authentication failure in pppd's log")
        e += ["server: " + l for l in grep(server.journal_since(cursor, unit="pptpd"),
                                           SERVER_AUTH_FAILED, 1)]
