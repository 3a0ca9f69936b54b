"""The fleet's standby hub: a third server, of the hub's release, made with -addserver NAME
-standby on the hub and -join on itself, follows the hub's store as a streaming replica
(PostgreSQL's own), answers logins from its copy with FreeRADIUS as the hub's, and is asked by
the member (told by the hub) and by the hub's own daemons when the hub does not answer.

The harness's network runs through the hub's VM (the member and the standby each reach the
rest through it), so "the hub paused" here is its FreeRADIUS and PostgreSQL stopped with SIGSTOP:
packets to them are taken and never answered, as from a hub that hangs, while the kernel goes
on forwarding between the other machines. With the hub paused, a person added on it before logs
in on the member over L2TP/IPsec, PPTP and IKEv2 within 10 s of the first try, a session that was
up goes on, and the accounting of that time (kept by the standby while no store took writes)
reaches the hub's store once it runs again, the usage within 5 % of the client's count.

Then the hub is lost: -promote on the standby makes it the hub (its copy of the store takes
writes, the member is told and drops the old hub's key); -deluser there ends the person's
session on the member; and the old hub, resumed, hears from the standby's PostgreSQL that it was
promoted, stops its FreeRADIUS and lets no login through, not even of the person removed after
the promotion, whom its own copy of the store still holds.

The old hub then comes back as the new hub's standby with one -join, its copy streaming from
the new hub; and each hub is rebooted in turn: while the new hub reboots, the member's logins go
through the old one, and each comes back in its role. (The old hub's VM is also the harness's
router: while it reboots nothing reaches the member, so its part is the role it comes back in
and the login through it once it is up.)
"""

import json
import re
import time

from accounts import ENDED_WITHIN, add_person, disconnect_everywhere, people_command
from client import l2tp_connect, l2tp_disconnect, pptp_connect, pptp_disconnect
from common import L2TP_RANGE, LINK_NIC, SERVER, Account
from fleet import (MEMBER, MEMBER_IKEV2, MEMBER_NAME, STORE_SQL, TEN_MIB,
                   ensure_member_ipsec, member_client_files, store_rows)
from ikev2 import ikev2_up
from install import CLIENT_FILES_DIR, run_installer, without_colours
from l2tp_pptp import CLIENT_AUTH_FAILED, SECOND_DEVICE
from vm import expect, grep

STANDBY = "192.168.102.1"     # the standby's address on its link (guest/vm-net)
STANDBY_NAME = "backup"
STANDBY_PERSON = "gina"
REJOINED_NAME = "paris"
REJOINED = "10.77.0.4"        # the old hub's link address as the new hub's standby
NEW_HUB = "10.77.0.3"
REJOIN_PERSON = "hana"
JOIN_ON_STANDBY = "/root/backup.join"
# The member's login through the standby alone, from the first try.
WITHIN = 10
WEB_PORT = 8081


def hub_units(server):
    version = server.succeed("pg_lsclusters -h | awk '$2 == \"main\" { print $1 }'").strip()
    return f"freeradius postgresql@{version}-main"


def pause_hub(server):
    server.succeed(f"systemctl kill -s SIGSTOP {hub_units(server)}")


def resume_hub(server):
    # A unit stopped meanwhile is left so: the old hub's fence, which runs beside the paused
    # daemons, stops its FreeRADIUS once it hears of the promotion.
    server.succeed(f"for u in {hub_units(server)}; do ! systemctl is-active -q $u || "
                   "systemctl kill -s SIGCONT $u; done")


def boot_standby(run, evidence):
    server, client, standby = run.server, run.client, run.standby
    started = time.monotonic()
    standby.start()
    standby.wait_for_ssh()
    release = standby.succeed(". /etc/os-release; echo $VERSION_ID").strip()
    evidence.append(f"standby: Debian {release}, up after {time.monotonic() - started:.0f} s "
                    f"under {standby.accel.upper()}")
    standby.succeed(f"ping -c 1 -W 5 {SERVER} && ping -c 1 -W 5 {MEMBER}")
    client.succeed(f"ip route replace 192.168.102.0/24 via {SERVER} dev link0")
    evidence.append(f"standby reaches {SERVER} and the member {MEMBER}, through the hub")


def join_standby(run, evidence):
    server, member, standby = run.server, run.member, run.standby
    # No IKEv2 name (the standby serves no IKEv2 of its own here); where the members reach it.
    out = without_colours(server.succeed(
        f"/root/vpn-installer -addserver {STANDBY_NAME} -standby 2>&1", timeout=300,
        stdin=f"\n{STANDBY}\n"))
    evidence += [l.strip() for l in grep(out, r"已添加集群成员|成员 lyon: ", 2)]
    expect(f"成员 {MEMBER_NAME}: " in out and "已按集群中心的消息更新 (standby)" in out,
           "the member was not told of the standby:\n" + out[-1500:])
    path = f"/root/vpn-fleet-{STANDBY_NAME}.join"
    join = server.succeed(f"cat {path}")
    expect("\nrole standby\n" in join, "the join file is not a standby's")
    if "\nhub 127." in join:
        join = "\n".join(f"hub {SERVER}:51820" if l.startswith("hub ") else l
                         for l in join.split("\n"))
    standby.write_file(JOIN_ON_STANDBY, join, "0600")
    standby.copy_in(run.installer, "/root/vpn-installer")
    started = time.monotonic()
    out = run_installer(standby, run.credentials.answers(), f"-join {JOIN_ON_STANDBY}")
    expect("VPN 安装完成" in out, "no closing block:\n" + out[-1500:])
    evidence.append(f"standby: -join took {time.monotonic() - started:.0f} s; " +
                    " ".join(l.strip() for l in grep(out, r"复制账号库", 1)))
    recovery = standby.succeed(f"{STORE_SQL} 'SELECT pg_is_in_recovery()'").strip()
    streaming = store_rows(server, "SELECT state FROM pg_stat_replication")
    evidence.append(f"standby: pg_is_in_recovery() {recovery}; hub: pg_stat_replication "
                    f"{streaming or 'empty'}")
    expect(recovery == "t" and streaming == "streaming", "the standby does not stream the store")
    standby.wait_until_succeeds("ss -Huln | grep -qF '10.77.0.3:1812'", timeout=60)
    member.wait_until_succeeds("wg show wg-fleet latest-handshakes | awk '$2 > 0' | wc -l | "
                               "grep -qx 2", timeout=90)
    evidence.append("standby: FreeRADIUS on 10.77.0.3:1812; member: handshakes with the hub "
                    "and the standby")


def timed(action):
    started = time.monotonic()
    result = action()
    return result, time.monotonic() - started


def phase_standby(run):
    server, client, member, standby, checks = (run.server, run.client, run.member, run.standby,
                                               run.checks)
    with checks.check(f"standby: a third server of the hub's release joins as the standby "
                      f"({STANDBY_NAME}): a streaming replica of the store, FreeRADIUS on its "
                      "link address, and the member told to ask it") as e:
        boot_standby(run, e)
        join_standby(run, e)
    if not checks.last_passed():
        return

    person = None
    with checks.check(f"standby: with the hub paused, {STANDBY_PERSON} (added on the hub before) "
                      f"logs in on the member over L2TP/IPsec, PPTP and IKEv2 within {WITHIN} s "
                      "of the first try; a session that was up goes on; the accounting of that "
                      "time reaches the hub's store once it runs again, the usage within 5 % of "
                      "the client's count") as e:
        person = add_person(run, STANDBY_PERSON, e)
        profile = json.loads(server.succeed(
            f"cat {CLIENT_FILES_DIR}/{STANDBY_PERSON}/ikev2-{MEMBER_NAME}.sswan"))
        member_client_files(client, run.credentials.psk, person, profile)
        standby.wait_until_succeeds(
            f"{STORE_SQL} \"SELECT COUNT(*) FROM radcheck WHERE username = '{STANDBY_PERSON}'\" "
            "| grep -qv '^0$'", timeout=30)
        e.append(f"standby: {STANDBY_PERSON} in its copy of the store")
        main = Account(run.credentials.pptp_user, run.credentials.pptp_password, "")
        # From another device's address: two PPTP calls from one address end each other.
        client.succeed(f"ip addr replace {SECOND_DEVICE}/24 dev {LINK_NIC}")
        rc, log = pptp_connect(client, "lyonmain", main, localbind=SECOND_DEVICE, server=MEMBER)
        expect(rc == 0, f"PPTP of the main account to the member: pppd exited {rc}:\n{log}")
        # The member's reboot ended the web server of its own phase.
        member.succeed(f"mkdir -p /root/www && head -c {TEN_MIB} /dev/urandom > /root/www/10m.bin")
        member.succeed(f"nohup python3 -m http.server {WEB_PORT} --bind 0.0.0.0 "
                       "--directory /root/www > /root/www-standby.log 2>&1 &")
        client.succeed("systemctl stop xl2tpd")
        ensure_member_ipsec(client)
        cursor = member.journal_cursor()
        pause_hub(server)
        try:
            _, took = timed(lambda: l2tp_connect(client, "member", L2TP_RANGE + "."))
            e.append(f"L2TP/IPsec to the member, the hub paused: up in {took:.1f} s")
            expect(took <= WITHIN, f"L2TP/IPsec took {took:.1f} s")
            (rc, log), took = timed(lambda: pptp_connect(client, "member", person.pptp,
                                                                  server=MEMBER))
            expect(rc == 0, f"PPTP to the member: pppd exited {rc}:\n{log}")
            e.append(f"PPTP to the member, the hub paused: up in {took:.1f} s")
            expect(took <= WITHIN, f"PPTP took {took:.1f} s")
            # One EAP exchange stays with the server it began with: the first try goes to the
            # paused hub and fails, the device's next goes to the standby.
            started = time.monotonic()
            tries = 0
            while tries < 3:
                tries += 1
                log, sa = ikev2_up(client, MEMBER_IKEV2)
                if sa.state.startswith("ESTABLISHED"):
                    break
                client.execute(f"ipsec down {MEMBER_IKEV2} >/dev/null 2>&1", timeout=60)
            took = time.monotonic() - started
            expect(sa.state.startswith("ESTABLISHED"), f"IKEv2 to the member:\n{log}")
            e.append(f"IKEv2 to the member, the hub paused: up in {took:.1f} s, try {tries}")
            expect(took <= WITHIN, f"IKEv2 took {took:.1f} s")
            said = member.execute(f"journalctl --after-cursor='{cursor}' -t pppd -o cat "
                                  "--no-pager | grep -i radius | tail -n 3")[1]
            e += ["member's pppd: " + l for l in said.splitlines()]
            before = int(client.succeed("cat /sys/class/net/l2tp-member/statistics/rx_bytes"))
            client.succeed(f"curl -sS --max-time 120 -o /dev/null --interface l2tp-member "
                           f"http://{L2TP_RANGE}.1:{WEB_PORT}/10m.bin", timeout=150)
            received = int(client.succeed("cat /sys/class/net/l2tp-member/statistics/rx_bytes"))
            l2tp_disconnect(client, "member")
            pptp_disconnect(client, "member")
            client.execute(f"ipsec down {MEMBER_IKEV2} >/dev/null 2>&1", timeout=60)
            client.succeed("ip -4 -o addr show dev pptp-lyonmain | grep -q 'inet '")
            e.append("client: the main account's PPTP session on the member, up before the "
                     "pause, is up")
            # The member's Stop goes to the standby after the hub's silence; the standby keeps
            # it until a store takes writes.
            time.sleep(8)
        finally:
            resume_hub(server)
        e.append(f"client: l2tp-member received {received} bytes ({received - before} in the "
                 "download)")
        row = server.wait_until_succeeds(
            f"{STORE_SQL} \"SELECT acctoutputoctets FROM radacct WHERE username = "
            f"'{STANDBY_PERSON}' AND nasportid = 'l2tp' AND acctstoptime IS NOT NULL\" | "
            "grep .", timeout=60)
        counted = int(row.split()[0])
        e.append(f"hub's store after the pause: {STANDBY_PERSON}'s L2TP Stop, {counted} octets out")
        expect(abs(counted - received) <= 0.05 * received,
               f"the store counts {counted} octets, the client {received}")
        # The queue reads its records in order, a few seconds apart on a slow machine.
        rows = server.wait_until_succeeds(
            f"{STORE_SQL} \"SELECT string_agg(DISTINCT nasportid, ' ' ORDER BY nasportid) FROM "
            f"radacct WHERE username = '{STANDBY_PERSON}'\" | grep -x 'ikev2 l2tp pptp'",
            timeout=60)
        e.append(f"hub's store: {STANDBY_PERSON}'s sessions of {rows.strip()}")
        users = people_command(standby, "-users")
        mine = grep(users, rf"^{MEMBER_NAME} +{run.credentials.pptp_user} +PPTP ", 1)
        e += ["standby -users: " + l for l in mine]
        expect(mine, "-users on the standby lists no live PPTP session on the member:\n" +
               users[-1500:])
        pptp_disconnect(client, "lyonmain")
        client.succeed(f"ip addr del {SECOND_DEVICE}/24 dev {LINK_NIC}")
    if person:
        disconnect_everywhere(run, person)
    if person and checks.last_passed():
        phase_promotion(run, person)
        if checks.last_passed():
            phase_rejoin(run)


def phase_promotion(run, person):
    server, client, member, standby, checks = (run.server, run.client, run.member, run.standby,
                                               run.checks)
    with checks.check(f"standby: the hub lost, -promote makes {STANDBY_NAME} the hub: the member "
                      f"is told and asks it alone; -deluser {STANDBY_PERSON} there ends their "
                      "session on the member; the old hub, resumed, stops its FreeRADIUS within "
                      f"a minute and refuses {STANDBY_PERSON}, whom its own store still holds") as e:
        pause_hub(server)
        try:
            rc, log = pptp_connect(client, "member", person.pptp, server=MEMBER)
            expect(rc == 0, f"PPTP to the member, the hub paused: pppd exited {rc}:\n{log}")
            out = without_colours(standby.succeed("/root/vpn-installer -promote 2>&1",
                                                  timeout=300, stdin="y\n"))
            e += [l.strip() for l in grep(out, r"已是集群中心|成员 lyon: ", 2)]
            expect("已是集群中心" in out and "已按集群中心的消息更新 (promoted)" in out,
                   "-promote:\n" + out[-1500:])
            run.hub = standby
            recovery = standby.succeed(f"{STORE_SQL} 'SELECT pg_is_in_recovery()'").strip()
            e.append(f"new hub: pg_is_in_recovery() {recovery}")
            expect(recovery == "f", "the new hub's store still follows")
            peers = member.succeed("wg show wg-fleet peers").split()
            e.append(f"member: {len(peers)} link peer(s), the old hub's key gone")
            expect(len(peers) == 1, f"the member's link peers: {peers}")
            started = time.monotonic()
            out = people_command(standby, f"-deluser {STANDBY_PERSON}")
            e += [l.strip() for l in grep(out, r"已删除用户|成员 ", 2)]
            client.wait_until_succeeds("! ip link show pptp-member 2>/dev/null",
                                       timeout=ENDED_WITHIN)
            e.append(f"client: pptp-member gone {time.monotonic() - started:.0f} s after -deluser "
                     "began on the new hub")
            run.people.pop(STANDBY_PERSON, None)
        finally:
            resume_hub(server)
        server.wait_until_succeeds("test -e /etc/vpn-installer/fleet-replaced && "
                                   "! systemctl is-active -q freeradius", timeout=90)
        said = server.succeed("journalctl -b --no-pager -o cat -u vpn-installer-fence.service "
                              "-u freeradius | grep -m1 '已被提升为中心' || true").strip()
        e.append("old hub: FreeRADIUS stopped; " + (said or "(no journal line)"))
        rows = store_rows(server, "SELECT COUNT(*) FROM radcheck WHERE username = "
                          f"'{STANDBY_PERSON}'")
        e.append(f"old hub's own store: {rows} row(s) of {STANDBY_PERSON}")
        rc, log = pptp_connect(client, STANDBY_PERSON, person.pptp)
        refused = grep(log, CLIENT_AUTH_FAILED, 1)
        expect(rc != 0, f"PPTP to the old hub after the promotion: pppd exited {rc}:\n{log}")
        e.append(f"PPTP of {STANDBY_PERSON} to the old hub: pppd exited {rc}; " +
                 (refused[0].strip() if refused else "no answer"))
        main = Account(run.credentials.pptp_user, run.credentials.pptp_password, "")
        rc, log = pptp_connect(client, "lyonmain", main, server=MEMBER)
        expect(rc == 0, f"PPTP of the main account to the member, through the new hub: "
                        f"pppd exited {rc}:\n{log}")
        e.append("PPTP of the main account to the member, through the new hub: up")
        pptp_disconnect(client, "lyonmain")


def member_pptp_within(run, account, evidence, what, limit=WITHIN):
    """account's PPTP login on the member, up within limit s of the first try, then ended; its
    Stop left for the store (the next login of theirs waits for it)."""
    client = run.client
    (rc, log), took = timed(lambda: pptp_connect(client, "member", account, server=MEMBER))
    expect(rc == 0, f"PPTP of {account.user} to the member, {what}: pppd exited {rc}:\n{log}")
    evidence.append(f"PPTP of {account.user} to the member, {what}: up in {took:.1f} s")
    expect(took <= limit, f"PPTP took {took:.1f} s")
    pptp_disconnect(client, "member")


def sessions_closed(hub, name, timeout=120):
    """The writable store holds no open session of name's: every Stop reached it."""
    hub.wait_until_succeeds(
        f"test $({STORE_SQL} \"SELECT COUNT(*) FROM radacct WHERE username = '{name}' AND "
        "acctstoptime IS NULL\") = 0", timeout=timeout)


def through_standby(run, hub, account, evidence, what, limit=WITHIN):
    """account's PPTP login on the member with hub paused, so through the standby; once the hub
    runs again, the session's Stop reaches its store."""
    pause_hub(hub)
    try:
        member_pptp_within(run, account, evidence, what, limit)
    finally:
        resume_hub(hub)
    sessions_closed(hub, account.user)


def follows(hub, standby, evidence, who):
    hub.wait_until_succeeds(f"{STORE_SQL} 'SELECT state FROM pg_stat_replication' | "
                            "grep -qx streaming", timeout=120)
    recovery = standby.succeed(f"{STORE_SQL} 'SELECT pg_is_in_recovery()'").strip()
    expect(recovery == "t", f"{who}: pg_is_in_recovery() {recovery}")
    evidence.append(f"{who}: pg_is_in_recovery() t; the new hub's pg_stat_replication streaming")


def phase_rejoin(run):
    server, client, member, checks = run.server, run.client, run.member, run.checks
    new_hub = run.standby
    person = None
    with checks.check(f"standby: the old hub made the new hub's standby again ({REJOINED_NAME}): "
                      "-addserver on the new hub, one -join on the old; its copy streams from the "
                      f"new hub, and with the new hub paused a person added there logs in on the "
                      f"member through it within {WITHIN} s") as e:
        out = without_colours(new_hub.succeed(
            f"/root/vpn-installer -addserver {REJOINED_NAME} -standby 2>&1", timeout=300,
            stdin=f"{SERVER}\n"))
        expect(f"成员 {MEMBER_NAME}: " in out and "已按集群中心的消息更新 (standby)" in out,
               "the member was not told of the old hub as the standby:\n" + out[-1500:])
        join = new_hub.succeed(f"cat /root/vpn-fleet-{REJOINED_NAME}.join")
        if "\nhub 127." in join:
            join = "\n".join(f"hub {STANDBY}:51820" if l.startswith("hub ") else l
                             for l in join.split("\n"))
        server.write_file(JOIN_ON_STANDBY, join, "0600")
        started = time.monotonic()
        out = run_installer(server, run.credentials.answers(), f"-join {JOIN_ON_STANDBY}")
        expect("VPN 安装完成" in out, "no closing block:\n" + out[-1500:])
        e.append(f"old hub: -join took {time.monotonic() - started:.0f} s")
        expect(server.execute("test -e /etc/vpn-installer/fleet-replaced")[0] != 0,
               "the old hub is still fenced")
        follows(new_hub, server, e, "old hub")
        server.wait_until_succeeds(f"ss -Huln | grep -qF '{REJOINED}:1812'", timeout=60)
        member.wait_until_succeeds("wg show wg-fleet latest-handshakes | awk '$2 > 0' | wc -l | "
                                   "grep -qx 2", timeout=90)
        e.append(f"old hub: FreeRADIUS on {REJOINED}:1812; member: handshakes with both hubs")
        out = people_command(new_hub, f"-adduser {REJOIN_PERSON}")
        # (the new hub serves no IKEv2 of its own here: the PPTP account is the one used)
        said = re.search(rf"^PPTP 账号: {REJOIN_PERSON} / 密码: (\S+)", out, re.M)
        expect(said, "-adduser on the new hub printed no PPTP account:\n" + out[-1500:])
        person = Account(REJOIN_PERSON, said.group(1), "")
        server.wait_until_succeeds(
            f"{STORE_SQL} \"SELECT COUNT(*) FROM radcheck WHERE username = '{REJOIN_PERSON}'\" "
            "| grep -qv '^0$'", timeout=30)
        e.append(f"old hub: {REJOIN_PERSON}, added on the new hub, in its copy")
        through_standby(run, new_hub, person, e, "the new hub paused")
        e.append("new hub's store: the session's Stop, kept by the old hub while it was paused")
    if not person or not checks.last_passed():
        return

    with checks.check("standby: a reboot of each hub in turn costs no login: while the new hub "
                      "reboots the member's login goes through the old one; each comes back in "
                      "its role, and the member's login through the old hub works once it is "
                      "up") as e:
        def login_while_down():
            member.wait_until_succeeds(f"! ping -c 1 -W 1 {NEW_HUB} >/dev/null", timeout=120)
            member_pptp_within(run, person, e, "the new hub rebooting")
        new_hub.reboot(meanwhile=login_while_down)
        new_hub.wait_until_succeeds(f"ss -Huln | grep -qF '{NEW_HUB}:1812'", timeout=120)
        recovery = new_hub.succeed(f"{STORE_SQL} 'SELECT pg_is_in_recovery()'").strip()
        expect(recovery == "f", f"the new hub after its reboot: pg_is_in_recovery() {recovery}")
        follows(new_hub, server, e, "new hub rebooted, old hub")
        sessions_closed(new_hub, REJOIN_PERSON)
        e.append("new hub's store: the Stop of the login during its reboot")
        server.reboot()
        client.succeed(f"ping -c 1 -W 5 {MEMBER}")
        server.wait_until_succeeds(f"ss -Huln | grep -qF '{REJOINED}:1812'", timeout=120)
        follows(new_hub, server, e, "old hub rebooted")
        # A handshake of before the reboot counts in latest-handshakes: a packet makes a new one.
        member.wait_until_succeeds(f"ping -c 1 -W 2 {REJOINED} >/dev/null", timeout=120)
        # Its FreeRADIUS has just started: this login shows the reboot cost none, not how fast.
        through_standby(run, new_hub, person, e, "the old hub rebooted, the new one paused",
                        limit=2 * WITHIN)
        member_pptp_within(run, person, e, "both hubs up")
        people_command(new_hub, f"-deluser {REJOIN_PERSON}")
