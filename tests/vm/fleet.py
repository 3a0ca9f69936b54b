"""The fleet's hub, made of the installed server with -hub: its accounts move into FreeRADIUS's
store, its own pppd and charon ask it over loopback, and people added on it log in on
L2TP/IPsec, PPTP and IKEv2 with an address of the pool per session; the PPTP password is the
PPTP login's only, and a removal ends the person's sessions and their logins. Runs last: the
accounts leave chap-secrets, whose fixed addresses the other phases count on.

Then, on the release that has it, a second server of the other release joins the hub as a
member, on a link of its own to the hub (the client reaches it through the hub), with an IKEv2
certificate from the hub's CA: a person added on the hub logs in on both servers over all three
protocols (on the member's IKEv2 with the profile their folder on the hub has for it) while no
RADIUS crosses the member's network outside WireGuard, the hub lists the sessions and counts the
usage, the hub's daily timer renews the member's 30-day IKEv2 certificate while a session is up,
a second device on PPTP is refused anywhere in the fleet, the hub's FreeRADIUS stops
(live sessions go on, new logins fail with a log line naming the hub) and comes back, -deluser
ends the person's sessions on both servers, the member reboots, and -removeserver cuts it off
(and ends its renewal). Both servers have host names that do not resolve.
"""

import json
import re
import time

from accounts import (ENDED_WITHIN, add_person, connect_everywhere, disconnect_everywhere,
                      l2tp_refused, no_stale_tunnel, people_command)
from client import (PersonClient, ensure_ipsec, l2tp_connect, l2tp_disconnect, l2tp_ipsec_conn,
                    l2tp_lac, pptp_connect, pptp_disconnect, setup_client)
from common import CLIENT, L2TP_RANGE, SERVER, Account
from ikev2 import ikev2_sa, ikev2_up
from install import CLIENT_FILES_DIR, run_installer, without_colours
from l2tp_pptp import CLIENT_AUTH_FAILED
from vm import CheckFailed, expect, grep

HUB_PERSON = "erin"

# The hub's store: its own PostgreSQL, read as its superuser.
STORE_SQL = "cd / && runuser -u postgres -- psql -X -q -A -t -d radius -c"


def store_rows(server, sql):
    return server.succeed(f"{STORE_SQL} \"{sql}\"").strip()


def unresolved_hostname(machine, name, evidence):
    """Gives the machine a host name that nothing resolves, as cloud images and hand-made
    servers may have it: every login through RADIUS must work all the same."""
    machine.succeed(f"hostname {name} && echo {name} > /etc/hostname")
    machine.fail(f"getent hosts {name}")
    evidence.append(f"host name {name}, which does not resolve")


def expect_session_clients(machine, lines, server):
    """-users names where each device connects from: for PPTP always, and for L2TP/IPsec the
    tunnel's peer, which xl2tpd hands pppd, where the release's radius plugin reports it: Debian
    12's (pppd 2.4.9) does; Debian 13's (2.5.2) never sends it (it tests the pointer to the
    caller's number, never empty, where it meant the number), and the listing shows "-"."""
    clients = {l.split()[2]: l.split()[-1] for l in lines}
    expect("PPTP" in clients and clients["PPTP"] != "-",
           f"{server}'s PPTP session names no client: {clients}")
    if machine.succeed(". /etc/os-release; echo $VERSION_ID").strip() == "12":
        expect(clients.get("L2TP") == clients["PPTP"],
               f"{server}'s L2TP/IPsec session names another client: {clients}")
    else:
        expect(clients.get("L2TP") == "-", f"{server}'s L2TP/IPsec session: {clients}")


def phase_hub(run):
    server, client, checks = run.server, run.client, run.checks
    credentials = run.credentials
    with checks.check("-hub over the installed server: the accounts move into the store as NT "
                      "hashes, FreeRADIUS listens on loopback and the fleet's link only") as e:
        unresolved_hostname(server, "vpn-hub-unresolved", e)
        out = run_installer(server, credentials.answers(), "-ikev2 -hub")
        moved = grep(out, r"已把 \d+ 个账号移入账号库", 1)
        expect(moved, "no line about the accounts moved:\n" + out[-2000:])
        e.append("installer: " + moved[0].strip())
        # The hub keeps the key of its CA, to sign its members' certificates: a new one.
        renewed = grep(out, r"已生成新的 CA 证书", 1)
        expect(renewed, "no new CA announced:\n" + out[-2000:])
        e.append("installer: " + renewed[0].strip() + "; CA key " +
                 server.succeed("stat -c '%a %n' /etc/ipsec.d/private/vpn-ca.key").strip())
        chap = server.succeed("grep -cvE '^\\s*(#|$)' /etc/ppp/chap-secrets || true").strip()
        expect(chap == "0", f"chap-secrets still holds {chap} account lines")
        count = store_rows(server, "SELECT COUNT(*) FROM radcheck WHERE attribute LIKE '%NT-Password'")
        e.append(f"store: {count} logins; chap-secrets: no account left")
        expect(store_rows(server, "SELECT COUNT(*) FROM radcheck WHERE value LIKE "
                          f"'%{credentials.l2tp_password}%'") == "0", "a password in the clear")
        server.wait_until_succeeds("systemctl is-active freeradius", timeout=60)
        sockets = server.succeed("ss -Huln | awk '{print $4}' | grep -E ':181[2-5]$' | sort").split()
        e.append("FreeRADIUS: " + " ".join(sockets))
        expect(sorted(sockets) == sorted(f"{a}:{p}" for a in ("10.77.0.1", "127.0.0.1")
                                         for p in (1812, 1813, 1814, 1815)),
               f"FreeRADIUS listens on {sockets}")
    if not checks.last_passed():
        return

    with checks.check("hub: the main L2TP/IPsec and PPTP accounts log in through the store, "
                      "each with an address of its daemon's pool") as e:
        ensure_ipsec(client)
        no_stale_tunnel(server)
        link = l2tp_connect(client, "main", L2TP_RANGE + ".")
        e.append("client: " + " ".join(link.split()[1:6]))
        l2tp_disconnect(client, "main")
        rc, log = pptp_connect(client, "main", credentials.pptp_accounts()["main"])
        expect(rc == 0, f"PPTP: pppd exited {rc}:\n{log}")
        e += ["client: " + l.strip() for l in grep(log, r"local  IP address|MPPE 128-bit", 2)]
        pptp_disconnect(client, "main")
        time.sleep(2)
        rows = store_rows(server, "SELECT username || ' ' || nasporttype || ' ' || "
                          "(acctstoptime IS NOT NULL) FROM radacct")
        e.append("store, radacct: " + " | ".join(rows.splitlines()))
        for user in (credentials.l2tp_user, credentials.pptp_user):
            expect(re.search(rf"^{re.escape(user)} ", rows, re.M),
                   f"no accounting row of {user} in the store")

    person = None
    with checks.check(f"hub: -adduser {HUB_PERSON} puts them in the store; they log in on "
                      "L2TP/IPsec, PPTP and IKEv2 at once") as e:
        person = add_person(run, HUB_PERSON, e)
        expect(not person.l2tp.address and not person.pptp.address,
               "the block names an address of the person's own")
        connect_everywhere(run, person, e)
        # Each daemon reports the session's start once it is up.
        server.wait_until_succeeds(f"/root/vpn-installer -users </dev/null 2>&1 | grep -E "
                                   f"'^中心 +{HUB_PERSON} +(L2TP|PPTP) ' | wc -l | grep -qx 2",
                                   timeout=30)
        users = people_command(server, "-users")
        expect(re.search(rf"^{HUB_PERSON} +L2TP/IKEv2 PPTP$", users, re.M),
               "-users does not list them with their protocols:\n" + users[-1500:])
        e += ["-users: " + l for l in grep(users, rf"^{HUB_PERSON} ", 2)]
        sessions = grep(users, rf"^中心 +{HUB_PERSON} +(L2TP|PPTP) ", 2)
        e += ["-users: " + l for l in sessions]
        expect_session_clients(server, sessions, "中心")
        disconnect_everywhere(run, person)
    if not person:
        return

    with checks.check(f"hub: {HUB_PERSON}'s PPTP password is no L2TP/IPsec login, and their "
                      "L2TP/IPsec password no PPTP login") as e:
        cross = PersonClient(f"{HUB_PERSON}x", Account(HUB_PERSON, person.pptp.password, ""),
                             person.ikev2_user, person.ikev2_server)
        setup_client(client, credentials, [p.client() for p in run.people.values()] + [cross])
        client.succeed("systemctl stop xl2tpd")
        ensure_ipsec(client)
        no_stale_tunnel(server)
        e.append("L2TP/IPsec with the PPTP password, client: " + l2tp_refused(client, cross.name))
        rc, log = pptp_connect(client, "cross", Account(HUB_PERSON, person.l2tp.password, ""))
        refused = grep(log, CLIENT_AUTH_FAILED, 1)
        expect(rc != 0 and refused, f"PPTP with the L2TP password: pppd exited {rc}:\n{log}")
        e.append(f"PPTP with the L2TP/IPsec password, client: pppd exited {rc}; "
                 + refused[0].strip())

    with checks.check(f"hub: -deluser {HUB_PERSON} while connected ends their sessions within "
                      f"{ENDED_WITHIN} s, and their L2TP/IPsec login is refused") as e:
        setup_client(client, credentials, [p.client() for p in run.people.values()])
        client.succeed("systemctl stop xl2tpd")
        connect_everywhere(run, person, e)
        started = time.monotonic()
        out = people_command(server, f"-deluser {HUB_PERSON}")
        e += [l.strip() for l in grep(out, r"已删除用户|已断开", 2)]
        client.wait_until_succeeds(f"! ip link show l2tp-{HUB_PERSON} 2>/dev/null && "
                                   f"! ip link show pptp-{HUB_PERSON} 2>/dev/null && "
                                   f"! ipsec status ikev2-{HUB_PERSON} | grep -q ESTABLISHED",
                                   timeout=ENDED_WITHIN)
        e.append(f"client: no link nor SA {time.monotonic() - started:.0f} s after -deluser began")
        disconnect_everywhere(run, person)
        no_stale_tunnel(server)
        e.append("L2TP/IPsec after -deluser, client: " + l2tp_refused(client, HUB_PERSON))
        run.people.pop(HUB_PERSON, None)


# ---- the fleet's second server

MEMBER = "192.168.101.1"     # the member's address on its link (guest/vm-net)
HUB_ON_MEMBER_LINK = "192.168.101.2"
MEMBER_NAME = "lyon"
FLEET_PERSON = "frank"
JOIN_ON_MEMBER = "/root/lyon.join"
# Counts the member's link0 packets for the next SECONDS: RADIUS (UDP 1812-1815 and the
# disconnect port 3799, either direction) and the fleet's WireGuard (UDP 51820). No tcpdump in
# the image: a raw socket reads every frame, and the IPv4/UDP headers tell the ports.
SNIFFER = r"""
import signal, socket, struct, sys, time
end = time.monotonic() + float(sys.argv[1])
def stop(*_):
    global end
    end = 0
signal.signal(signal.SIGTERM, stop)
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.ntohs(3))
s.bind(("link0", 0))
s.settimeout(1)
radius = wireguard = 0
while time.monotonic() < end:
    try:
        frame = s.recv(65535)
    except socket.timeout:
        continue
    if frame[12:14] != b"\x08\x00" or frame[23] != 17:
        continue
    ihl = (frame[14] & 15) * 4
    ports = struct.unpack("!HH", frame[14 + ihl:18 + ihl])
    if any(1812 <= p <= 1815 or p == 3799 for p in ports):
        radius += 1
    if 51820 in ports:
        wireguard += 1
print(f"radius={radius} wireguard={wireguard}", flush=True)
"""


TEN_MIB = 10 * 1024 * 1024


def ensure_member_ipsec(client):
    if client.execute("ipsec status member 2>/dev/null | grep -q INSTALLED")[0] != 0:
        out = client.execute("ipsec up member", timeout=90)[1]
        expect("established successfully" in out, "ipsec up member:\n" + out)


MEMBER_IKEV2 = "ikev2-lyon"   # the client's conn for a person's IKEv2 on the member


def member_client_files(client, psk, person, profile):
    """The client's IKEv1 conn and lac for the member: the fleet's one PSK, which the client's
    secrets already hold for any peer, and the person's L2TP/IPsec account; and their IKEv2
    conn to it as `profile` (the member's strongSwan profile in their folder on the hub) gives
    it, checked against the CA they already trust, the hub's."""
    client.succeed("cat >> /etc/ipsec.conf", stdin=(
        "\n" + l2tp_ipsec_conn("member", MEMBER) +
        f"\nconn {MEMBER_IKEV2}\n"
        "    also=ikev2\n"
        f"    right={profile['remote']['addr']}\n"
        f"    rightid={profile['remote']['addr']}\n"
        f"    eap_identity={profile['local']['eap_id']}\n"
        "    auto=add\n"))
    lac = l2tp_lac(client, "member", person.l2tp, server=MEMBER)
    client.succeed("cat >> /etc/xl2tpd/xl2tpd.conf", stdin="\n" + lac)
    client.succeed("systemctl stop xl2tpd; ipsec reload; sleep 1")
    expect(psk and f'PSK "{psk}"' in client.succeed("cat /etc/ipsec.secrets"),
           "the client's secrets lack the fleet's PSK")


MEMBER_CERT_DAYS = 30


def member_certificates(member):
    """The serials of the certificates the member's charon holds (an earlier one stays loaded
    beside a renewed one until charon restarts), and the fewest days any has left."""
    certs = member.succeed("ipsec listcerts")
    serials = re.findall(r"serial:\s*(\S+)", certs)
    left = [int(d) for d in re.findall(r"expires in (\d+) days", certs)]
    expect(serials and left, "ipsec listcerts on the member:\n" + certs)
    return serials, min(left)


def renew_members(server):
    """The hub's daily renewal, run now as its timer runs it; what it said."""
    server.succeed("systemctl start vpn-installer-renew.service", timeout=180)
    run = server.succeed("systemctl show -p InvocationID --value vpn-installer-renew.service")
    return server.succeed(f"journalctl _SYSTEMD_INVOCATION_ID={run.strip()} -o cat --no-pager")


def member_ikev2_up(client, evidence):
    log, sa = ikev2_up(client, MEMBER_IKEV2)
    expect(sa.state and sa.child.startswith("INSTALLED, TUNNEL"),
           f"{MEMBER_IKEV2} not established; ipsec up:\n{log}\nipsec statusall: {sa}")
    evidence.append(f"client, IKEv2 to the member: {sa.state.split(',')[0]}, virtual IP "
                    f"{sa.virtual_ip}; " + " ".join(grep(log, r"authentication of '.*' with "
                                                          r"RSA.* successful", 1)).strip())


def expect_pptp_member_up(client, member, since):
    """The client's PPTP session to the member still up; if not, what both ends logged of its
    end (the member's pppd after cursor since, the client's pppd log)."""
    if client.execute("ip -4 -o addr show dev pptp-member | grep -q 'inet '")[0] == 0:
        return
    ours = client.execute("tail -n 15 /var/log/ppp-pptp-member.log")[1]
    theirs = grep(member.journal_since(since, identifier="pppd") + "\n" +
                  member.journal_since(since, identifier="vpn-one-device"),
                  r"pptp|PPTP|Terminat|terminat|hangup|Disconnect|signal|one-device|held|again", 30)
    raise CheckFailed("the client's PPTP session to the member ended:\n---- client:\n" + ours +
                      "\n---- member:\n" + "\n".join(theirs))


def boot_member(run, evidence):
    """Starts the second server unless an earlier phase did, and checks the way between the
    three machines: it reaches the server, the client reaches it through the server."""
    client, member = run.client, run.member
    if not run.member_up:
        started = time.monotonic()
        member.start()
        member.wait_for_ssh()
        run.member_up = True
        release = member.succeed(". /etc/os-release; echo $VERSION_ID").strip()
        evidence.append(f"second server: Debian {release}, up after "
                        f"{time.monotonic() - started:.0f} s under {member.accel.upper()}")
    member.succeed(f"ping -c 1 -W 5 {SERVER}")
    client.succeed(f"ip route replace 192.168.101.0/24 via {SERVER} dev link0")
    client.succeed(f"ping -c 1 -W 5 {MEMBER}")
    evidence.append(f"second server reaches {SERVER}, the client reaches {MEMBER}, through "
                    f"{SERVER}")


def addserver(server, name, ikev2_name):
    """-addserver NAME on the hub as an operator's script runs it, the name devices reach the
    member at given on standard input; its output without colours."""
    return without_colours(server.succeed(f"/root/vpn-installer -addserver {name} 2>&1",
                                          timeout=180, stdin=ikev2_name + "\n"))


def phase_member(run):
    server, client, member, checks = run.server, run.client, run.member, run.checks
    credentials = run.credentials
    with checks.check("fleet: a second server, of the other release, boots on its own link to "
                      "the hub") as e:
        boot_member(run, e)
    if not checks.last_passed():
        return

    with checks.check(f"fleet: -addserver {MEMBER_NAME} on the hub writes a join file (0600) with "
                      "an IKEv2 certificate from the hub's CA; -join installs the member, whose "
                      "link to the hub comes up") as e:
        out = addserver(server, MEMBER_NAME, MEMBER)
        e += [l.strip() for l in grep(out, r"已添加集群成员|IKEv2: 成员证书", 2)]
        path = f"/root/vpn-fleet-{MEMBER_NAME}.join"
        mode = server.succeed(f"stat -c %a {path}").strip()
        expect(mode == "600", f"{path} is {mode}")
        join = server.succeed(f"cat {path}")
        expect(re.search(rf"^ikev2-name {re.escape(MEMBER)}$", join, re.M),
               "the join file names no IKEv2 certificate for the member")
        run.fleet_servers = [MEMBER_NAME]
        # This network gives the installation no public address to find (the closing block's
        # server is 127.0.0.1), and -addserver says so: the operator writes on the file's "hub"
        # line the address the member reaches the hub at.
        warned = grep(out, r"加入文件中 hub 一行是", 1)
        if credentials.server_ip.startswith("127."):
            expect(warned, "no warning about the hub's unknown address:\n" + out)
            join = re.sub(r"^hub \S+$", f"hub {SERVER}:51820", join, flags=re.M)
            e.append(f"join file's hub line set to {SERVER}:51820 after: " + warned[0].strip())
        member.write_file(JOIN_ON_MEMBER, join, "0600")
        member.copy_in(run.installer, "/root/vpn-installer")
        started = time.monotonic()
        # After the move phase the second server has accounts of its own: -join asks first.
        installed = member.execute("grep -qvE '^\\s*(#|$)' /etc/ppp/chap-secrets")[0] == 0
        out = run_installer(member, ("y\n" if installed else "") + credentials.answers(),
                            f"-join {JOIN_ON_MEMBER}")
        if installed:
            e += [l.strip() for l in grep(out, r"本服务器的文件中有 \d+ 个账号", 1)]
        expect("VPN 安装完成 (集群成员)" in out, "no member's closing block:\n" + out[-1500:])
        e.append(f"member: -join took {time.monotonic() - started:.0f} s; " +
                 " ".join(l.strip() for l in grep(out, r"^账号: |^IKEv2 服务器地址: ", 2)))
        member.wait_until_succeeds("ping -c 1 -W 2 10.77.0.1", timeout=60)
        shake = member.succeed("wg show wg-fleet latest-handshakes").split()
        expect(len(shake) == 2 and shake[1] != "0", f"no handshake with the hub: {shake}")
        e.append("member: wg-fleet has a handshake with the hub; 10.77.0.1 answers ping")
        chap = member.succeed("grep -cvE '^\\s*(#|$)' /etc/ppp/chap-secrets || true").strip()
        expect(chap == "0", f"the member's chap-secrets holds {chap} account lines")
        unresolved_hostname(member, "vpn-member-unresolved", e)
        member.fail("test -e /etc/ipsec.d/private/vpn-ca.key")
        e.append("member: no CA key; hub: /etc/ipsec.d/private/vpn-ca.key " +
                 server.succeed("stat -c %a /etc/ipsec.d/private/vpn-ca.key").strip())
    if not checks.last_passed():
        return

    person = None
    with checks.check(f"fleet: {FLEET_PERSON}, added on the hub, logs in on the hub and on the "
                      "member over L2TP/IPsec, PPTP and IKEv2 (on the member with the profile "
                      "their folder has for it); no RADIUS packet crosses the member's link "
                      "outside WireGuard") as e:
        person = add_person(run, FLEET_PERSON, e)
        connect_everywhere(run, person, e)
        disconnect_everywhere(run, person)
        profile = json.loads(server.succeed(
            f"cat {CLIENT_FILES_DIR}/{FLEET_PERSON}/ikev2-{MEMBER_NAME}.sswan"))
        e.append(f"hub: {FLEET_PERSON}/ikev2-{MEMBER_NAME}.sswan: remote.addr "
                 f"{profile['remote']['addr']}, local.eap_id {profile['local']['eap_id']}")
        expect(profile["remote"]["addr"] == MEMBER, "the member's profile names another server")
        member_client_files(client, credentials.psk, person, profile)
        member.write_file("/root/sniff.py", SNIFFER)
        member.succeed("nohup python3 /root/sniff.py 200 > /root/sniff.out 2>&1 &")
        time.sleep(2)
        ensure_member_ipsec(client)
        link = l2tp_connect(client, "member", L2TP_RANGE + ".")
        e.append("client, L2TP/IPsec to the member: " + " ".join(link.split()[1:6]))
        l2tp_disconnect(client, "member")
        rc, log = pptp_connect(client, "member", person.pptp, server=MEMBER)
        expect(rc == 0, f"PPTP to the member: pppd exited {rc}:\n{log}")
        e += ["client, PPTP to the member: " + l.strip()
              for l in grep(log, r"local  IP address|MPPE 128-bit", 2)]
        pptp_disconnect(client, "member")
        member_ikev2_up(client, e)
        client.execute(f"ipsec down {MEMBER_IKEV2} >/dev/null 2>&1", timeout=60)
        # The pattern must not match the shell that runs pkill.
        member.succeed("pkill -TERM -f 'python3 /root/[s]niff.py' || true")
        counted = member.wait_until_succeeds("grep -E '^radius=' /root/sniff.out", timeout=20)
        e.append("member's link0 while they logged in: " + counted.strip())
        expect(counted.startswith("radius=0 ") and "wireguard=0" not in counted,
               "RADIUS outside the link, or no WireGuard: " + counted)
        rows = store_rows(server, "SELECT username || ' ' || host(nasipaddress) || ' ' || nasportid "
                          f"FROM radacct WHERE username = '{FLEET_PERSON}'")
        e.append("hub's store, radacct: " + " | ".join(rows.splitlines()))
        for daemon in ("l2tp", "pptp", "ikev2"):
            expect(f"10.77.0.2 {daemon}" in rows, f"no {daemon} accounting row from the member")
    if not person:
        return

    with checks.check(f"fleet: the member's IKEv2 certificate lasts {MEMBER_CERT_DAYS} days and "
                      "the hub's daily timer renews it over the link: the member's live IKEv2 "
                      "session goes on, and a new login gets the new certificate") as e:
        server.succeed("systemctl is-enabled vpn-installer-renew.timer")
        before, left = member_certificates(member)
        e.append(f"member's certificate: serial {before[0]}, expires in {left} days; hub: "
                 "vpn-installer-renew.timer enabled")
        expect(left <= MEMBER_CERT_DAYS, f"the member's certificate lasts {left} days")
        try:
            # charon reloads every connection: the L2TP/IPsec one's SA must live through it too.
            ensure_member_ipsec(client)
            l2tp_connect(client, "member", L2TP_RANGE + ".")
            member_ikev2_up(client, e)
            out = renew_members(server)
            e += ["hub's renewal: " + l.strip() for l in grep(out, r"续期至|已换用", 2)]
            after, _ = member_certificates(member)
            new = [s for s in after if s not in before]
            expect(new, "the member's charon holds no new certificate:\n" + out)
            sa = ikev2_sa(client, MEMBER_IKEV2)
            expect(sa.state.startswith("ESTABLISHED"),
                   f"the live session ended with the renewal: {sa}")
            e.append(f"member's charon now holds serial {new[0]} too; the IKEv2 session before "
                     "it: " + sa.state.split(",")[0])
            l2tp_sa = member.succeed("ipsec status L2TP-PSK")
            expect("INSTALLED" in l2tp_sa, "the member's L2TP/IPsec SA ended with the renewal:\n"
                   + l2tp_sa)
            client.succeed("ip link show l2tp-member")
            e.append("the L2TP/IPsec session before it: the member's SA installed, l2tp-member up")
        finally:
            client.execute(f"ipsec down {MEMBER_IKEV2} >/dev/null 2>&1", timeout=60)
            if client.execute("ip link show l2tp-member >/dev/null 2>&1")[0] == 0:
                l2tp_disconnect(client, "member")
        # A new login is served the new certificate: the client has now seen it.
        member_ikev2_up(client, e)
        client.execute(f"ipsec down {MEMBER_IKEV2} >/dev/null 2>&1", timeout=60)
        seen = re.findall(r"serial:\s*(\S+)", client.succeed("ipsec listcerts"))
        expect(new[0] in seen, f"the client never received the new certificate {new[0]}: {seen}")
        e.append(f"client: received the new certificate {new[0]} with its new login")

    with checks.check(f"fleet: -users on the hub lists {FLEET_PERSON}'s sessions on both servers; "
                      "after a 10 MiB download the month's usage matches the client's count "
                      "within 5 %") as e:
        member.succeed(f"mkdir -p /root/www && head -c {TEN_MIB} /dev/urandom > /root/www/10m.bin")
        member.succeed("nohup python3 -m http.server 8080 --bind 0.0.0.0 --directory /root/www "
                       "> /root/www.log 2>&1 &")
        client.succeed("systemctl stop xl2tpd")
        ensure_member_ipsec(client)
        l2tp_connect(client, "member", L2TP_RANGE + ".")
        since = member.journal_cursor()
        rc, log = pptp_connect(client, "member", person.pptp, server=MEMBER)
        expect(rc == 0, f"PPTP to the member: pppd exited {rc}:\n{log}")
        log, sa = ikev2_up(client, f"ikev2-{FLEET_PERSON}")
        expect(sa.state.startswith("ESTABLISHED"), f"ikev2-{FLEET_PERSON} to the hub:\n{log}")
        # charon reports the session's start once the SA is up.
        server.wait_until_succeeds(f"/root/vpn-installer -users </dev/null 2>&1 | "
                                   f"grep -qE '^中心 +{FLEET_PERSON} +IKEv2 '", timeout=30)
        users = people_command(server, "-users")
        client.execute(f"ipsec down ikev2-{FLEET_PERSON} >/dev/null 2>&1", timeout=60)
        mine = grep(users, rf"^({MEMBER_NAME}|中心) +{FLEET_PERSON} ", 4)
        e += ["hub -users: " + l for l in mine]
        expect(any(l.startswith(MEMBER_NAME) and " L2TP " in l for l in mine) and
               any(l.startswith(MEMBER_NAME) and " PPTP " in l for l in mine) and
               any(l.startswith("中心") and " IKEv2 " in l and l.endswith(" " + CLIENT)
                   for l in mine),
               "-users on the hub does not show the sessions on both servers:\n" + users[-2000:])
        expect_session_clients(member, [l for l in mine if l.startswith(MEMBER_NAME)], MEMBER_NAME)
        before = int(client.succeed("cat /sys/class/net/l2tp-member/statistics/rx_bytes"))
        client.succeed(f"curl -sS --max-time 120 -o /dev/null --interface l2tp-member "
                       f"http://{L2TP_RANGE}.1:8080/10m.bin", timeout=150)
        received = int(client.succeed("cat /sys/class/net/l2tp-member/statistics/rx_bytes"))
        l2tp_disconnect(client, "member")
        time.sleep(3)
        row = store_rows(server, "SELECT acctoutputoctets FROM radacct WHERE username = "
                         f"'{FLEET_PERSON}' AND nasportid = 'l2tp' ORDER BY radacctid DESC LIMIT 1")
        counted = int(row or 0)
        e.append(f"client: l2tp-member received {received} bytes in all ({received - before} "
                 f"during the download); the store's Stop: {counted} octets out")
        expect(abs(counted - received) <= 0.05 * received,
               f"the store counts {counted} octets, the client {received}")
        usage = grep(people_command(server, "-users"), rf"^{FLEET_PERSON} +\d", 1)
        e += ["hub -users, this month: " + l for l in usage]
        expect(usage, "no usage line for " + FLEET_PERSON)
        # The next check ends this session on purpose: it must have lived through this one.
        expect_pptp_member_up(client, member, since)

    with checks.check(f"fleet: one device per person: with {FLEET_PERSON}'s PPTP session live on "
                      "the member, a second PPTP login of theirs is refused on the hub; once it "
                      "has ended, the hub takes it") as e:
        client.succeed("ip -4 -o addr show dev pptp-member | grep -q 'inet '")
        rc, log = pptp_connect(client, FLEET_PERSON, person.pptp)
        refused = grep(log, CLIENT_AUTH_FAILED, 1)
        expect(rc != 0 and refused, f"a second PPTP device on the hub: pppd exited {rc}:\n{log}")
        e.append(f"client, PPTP to the hub: pppd exited {rc}; " + refused[0].strip())
        client.succeed("ip -4 -o addr show dev pptp-member | grep -q 'inet '")
        e.append("client: pptp-member still up")
        pptp_disconnect(client, "member")
        # The member's pppd reports the end to the store as it goes.
        server.wait_until_succeeds(
            f"test $({STORE_SQL} \"SELECT COUNT(*) FROM radacct WHERE username = "
            f"'{FLEET_PERSON}' AND nasportid = 'pptp' AND acctstoptime IS NULL\") = 0", timeout=30)
        rc, log = pptp_connect(client, FLEET_PERSON, person.pptp)
        expect(rc == 0, f"PPTP to the hub once the member's session ended: pppd exited {rc}:\n{log}")
        e += ["client, PPTP to the hub after the member's session: " + l.strip()
              for l in grep(log, r"local  IP address", 1)]
        pptp_disconnect(client, FLEET_PERSON)
        rc, log = pptp_connect(client, "member", person.pptp, server=MEMBER)
        expect(rc == 0, f"PPTP to the member again: pppd exited {rc}:\n{log}")

    with checks.check(f"fleet: the hub's FreeRADIUS stopped: {FLEET_PERSON}'s PPTP and IKEv2 "
                      "sessions on the member go on, a new L2TP/IPsec login there fails with a "
                      "log line naming the hub; the hub back, the login works") as e:
        member_ikev2_up(client, e)
        ensure_member_ipsec(client)
        cursor = member.journal_cursor()
        server.succeed("systemctl stop freeradius")
        try:
            e.append("L2TP/IPsec to the member with the hub down, client: " +
                     l2tp_refused(client, "member"))
            said = member.wait_for_log(cursor, r"no reply from RADIUS server vpn-fleet-hub", 30,
                                       identifier="pppd")
            e.append("member's pppd: " + said[0])
            client.succeed("ip -4 -o addr show dev pptp-member | grep -q 'inet '")
            sa = ikev2_sa(client, MEMBER_IKEV2)
            expect(sa.state.startswith("ESTABLISHED"), f"{MEMBER_IKEV2} went down: {sa}")
            e.append(f"client: pptp-member still up; {MEMBER_IKEV2} {sa.state.split(',')[0]}")
        finally:
            server.succeed("systemctl start freeradius")
        server.wait_until_succeeds("ss -Huln | grep -qF '10.77.0.1:1812'", timeout=60)
        started = time.monotonic()
        ensure_member_ipsec(client)
        l2tp_connect(client, "member", L2TP_RANGE + ".")
        e.append(f"hub back: L2TP/IPsec to the member up {time.monotonic() - started:.0f} s later")
        l2tp_disconnect(client, "member")

    with checks.check(f"fleet: -deluser {FLEET_PERSON} on the hub ends their sessions on both "
                      f"servers within {ENDED_WITHIN} s (L2TP/IPsec on the hub, PPTP and IKEv2 on "
                      "the member), and both refuse their login") as e:
        client.succeed("systemctl stop xl2tpd")
        ensure_ipsec(client)
        no_stale_tunnel(server)
        link = l2tp_connect(client, FLEET_PERSON, L2TP_RANGE + ".")
        e.append("client, L2TP/IPsec to the hub: " + " ".join(link.split()[1:6]))
        expect(ikev2_sa(client, MEMBER_IKEV2).state.startswith("ESTABLISHED"),
               f"{MEMBER_IKEV2} is not up")
        started = time.monotonic()
        out = people_command(server, f"-deluser {FLEET_PERSON}")
        e += [l.strip() for l in grep(out, r"已删除用户|成员 ", 3)]
        client.wait_until_succeeds(f"! ip link show pptp-member 2>/dev/null && "
                                   f"! ip link show l2tp-{FLEET_PERSON} 2>/dev/null && "
                                   f"! ipsec status {MEMBER_IKEV2} | grep -q ESTABLISHED",
                                   timeout=ENDED_WITHIN)
        e.append(f"client: pptp-member, l2tp-{FLEET_PERSON} and {MEMBER_IKEV2} gone "
                 f"{time.monotonic() - started:.0f} s after -deluser began")
        run.people.pop(FLEET_PERSON, None)
        hang_up = f"ipsec down {MEMBER_IKEV2} >/dev/null 2>&1; systemctl stop xl2tpd"
        client.execute(hang_up, timeout=60)
        ensure_member_ipsec(client)
        e.append("L2TP/IPsec to the member after -deluser, client: " +
                 l2tp_refused(client, "member"))
        rc, log = pptp_connect(client, FLEET_PERSON, person.pptp)
        refused = grep(log, CLIENT_AUTH_FAILED, 1)
        expect(rc != 0 and refused, f"PPTP to the hub after -deluser: pppd exited {rc}:\n{log}")
        e.append(f"PPTP to the hub after -deluser, client: pppd exited {rc}; " + refused[0].strip())

    with checks.check("fleet: the member rebooted is still a member: its link comes back by "
                      "itself and the hub's main account logs in on it over PPTP") as e:
        started = time.monotonic()
        member.reboot()
        member.wait_until_succeeds("wg show wg-fleet latest-handshakes | "
                                   "awk '{ exit !($2 > 0) }'", timeout=120)
        e.append(f"member: back and its link shaken hands {time.monotonic() - started:.0f} s "
                 "after the reboot began")
        main = Account(credentials.pptp_user, credentials.pptp_password, "")
        # Interface names have 15 characters at most: pptp-lyonmain.
        rc, log = pptp_connect(client, "lyonmain", main, server=MEMBER)
        expect(rc == 0, f"PPTP to the rebooted member: pppd exited {rc}:\n{log}")
        e += ["client: " + l.strip() for l in grep(log, r"local  IP address", 1)]
        pptp_disconnect(client, "lyonmain")



def phase_member_removal(run):
    client, checks, credentials = run.client, run.checks, run.credentials
    server = run.hub or run.server
    if not run.fleet_servers:
        return  # the member never joined
    with checks.check(f"fleet: -removeserver {MEMBER_NAME} cuts the member off, and its profiles "
                      "leave the hub's folders") as e:
        out = people_command(server, f"-removeserver {MEMBER_NAME}")
        e += [l.strip() for l in grep(out, r"已移除集群成员", 1)]
        run.fleet_servers = []
        server.fail(f"ls {CLIENT_FILES_DIR}/ikev2-{MEMBER_NAME}.sswan "
                    f"{CLIENT_FILES_DIR}/*/ikev2-{MEMBER_NAME}.sswan 2>/dev/null")
        main = Account(credentials.pptp_user, credentials.pptp_password, "")
        rc, log = pptp_connect(client, "lyonmain", main, server=MEMBER)
        refused = grep(log, CLIENT_AUTH_FAILED, 1)
        expect(rc != 0 and refused, f"PPTP to the removed member: pppd exited {rc}:\n{log}")
        e.append(f"PPTP with the main account to the removed member: pppd exited {rc}; "
                 + refused[0].strip())
        # Its certificate is renewed no more: it ends within the days it had left.
        out = renew_members(server)
        expect(MEMBER_NAME not in out, "the hub's renewal still asks the removed member:\n" + out)
        e.append(f"hub's renewal after the removal: no word of {MEMBER_NAME} ("
                 + (out.strip().replace("\n", " | ") or "nothing to renew") + ")")
