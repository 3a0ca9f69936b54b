"""People with limits, on the fleet's hub and its member: kim, with an allowance of a few MiB,
downloads past it through the member and is cut off within one report interval (and the hub's
timer), then refused on every protocol; lena's end, set a minute or two ahead, passes while she
is connected on L2TP/IPsec, PPTP and IKEv2, and each session ends at it; she is refused
afterwards. FreeRADIUS's log on the hub says why each was refused. The hub's main account,
without limits, stays connected on the member throughout.
"""

import time

from accounts import (add_person, client_refused_everywhere, connect_everywhere,
                      disconnect_everywhere, people_command)
from client import pptp_connect, pptp_disconnect
from common import LINK_NIC, PPTP_RANGE, Account
from fleet import MEMBER, MEMBER_NAME
from l2tp_pptp import CLIENT_AUTH_FAILED, SECOND_DEVICE
from vm import expect, grep

ALLOWANCE_PERSON = "kim"
ALLOWANCE_MIB = 4
END_PERSON = "lena"
# pppd reports a live session every minute (the hub's Acct-Interim-Interval), the hub's timer
# looks every 15 s, and ending it over the link takes a few seconds more.
ALLOWANCE_CUT_WITHIN = 60 + 15 + 25
# Each daemon ends the session at its end itself (Session-Timeout); the timer is behind it.
END_CUT_WITHIN = 15 + 15
RADIUS_LOG = "/var/log/freeradius/radius.log"


def refused_by_limit(run, person, reason, evidence):
    """person's logins refused on each protocol on the hub, with reason in FreeRADIUS's log."""
    client_refused_everywhere(run, person, evidence)
    name = person.name
    said = grep(run.server.succeed(f"cat {RADIUS_LOG}"),
                rf"Login incorrect \({reason}.*\[{name}", 3)
    expect(len(said) >= 3, f"FreeRADIUS's log has {len(said)} refusals of {name} for {reason}")
    evidence.append("hub's radius.log: " + said[-1].strip())


def phase_limits(run):
    if not run.fleet_servers:
        return  # the member never joined
    # What a failed check leaves up goes down before the next phase dials the same links.
    cleanups = []
    try:
        limits_checks(run, cleanups)
    finally:
        for cleanup in cleanups:
            cleanup()


def limits_checks(run, cleanups):
    server, client, member, checks = run.server, run.client, run.member, run.checks
    main = Account(run.credentials.pptp_user, run.credentials.pptp_password, "")
    with checks.check(f"limits: {ALLOWANCE_PERSON}, with {ALLOWANCE_MIB} MiB a month, downloads "
                      "past it through the member and is cut off within one report interval "
                      "and the hub's timer, then refused on every protocol") as e:
        # From another device's address: two PPTP calls from one address end each other.
        client.succeed(f"ip addr replace {SECOND_DEVICE}/24 dev {LINK_NIC}")
        rc, log = pptp_connect(client, "lyonmain", main, localbind=SECOND_DEVICE, server=MEMBER)
        expect(rc == 0, f"PPTP to the member with the main account: pppd exited {rc}:\n{log}")
        cleanups.append(lambda: client.execute(
            "kill $(head -n1 /var/run/ppp-pptp-lyonmain.pid 2>/dev/null) 2>/dev/null; sleep 2; "
            f"ip addr del {SECOND_DEVICE}/24 dev {LINK_NIC} 2>/dev/null", timeout=60))
        e.append(f"client: pptp-lyonmain up ({main.user}, no limits)")
        person = add_person(run, ALLOWANCE_PERSON, e, f"-allowance {ALLOWANCE_MIB}MB")
        member.succeed("mkdir -p /root/www && test -s /root/www/10m.bin || "
                       "head -c 10485760 /dev/urandom > /root/www/10m.bin")
        # (The member's reboot ended the server an earlier check started.)
        listening = "ss -Hltn 'sport = :8080' | grep -q ."
        if member.execute(listening)[0] != 0:
            member.succeed("nohup python3 -m http.server 8080 --bind 0.0.0.0 --directory "
                           "/root/www > /root/www.log 2>&1 &")
            member.wait_until_succeeds(listening, timeout=30)
        rc, log = pptp_connect(client, "member", person.pptp, server=MEMBER)
        expect(rc == 0, f"PPTP to the member: pppd exited {rc}:\n{log}")
        cleanups.append(lambda: client.execute(
            "kill $(head -n1 /var/run/ppp-pptp-member.pid 2>/dev/null) 2>/dev/null"))
        # The main account's link to the member has the same peer address: this one's first.
        client.succeed(f"ip route replace {PPTP_RANGE}.1/32 dev pptp-member")
        # The session may be cut before the download ends: a report can fall within it.
        rc, fetched = client.execute(f"curl -sS --max-time 120 -o /dev/null -w '%{{size_download}}' "
                                     f"--interface pptp-member http://{PPTP_RANGE}.1:8080/10m.bin",
                                     timeout=150)
        done = time.monotonic()
        e.append(f"client: curl over pptp-member exited {rc}, {fetched.strip()} bytes fetched")
        expect(int(fetched.strip().split()[-1] or 0) > ALLOWANCE_MIB * 1024 * 1024,
               "the download did not pass the allowance: " + fetched)
        client.wait_until_succeeds("! ip link show pptp-member 2>/dev/null",
                                   timeout=ALLOWANCE_CUT_WITHIN)
        e.append(f"client: pptp-member gone {time.monotonic() - done:.0f} s after the download")
        said = server.succeed(f"journalctl -u vpn-installer-limits.service -o cat --no-pager | "
                              f"grep -F '{ALLOWANCE_PERSON} 本月流量已用完' | tail -n 1")
        e.append("hub's timer: " + said.strip())
        users = grep(people_command(server, "-users"), rf"^{ALLOWANCE_PERSON} ", 1)
        e += ["hub -users: " + l.strip() for l in users]
        expect(users and "本月已用完，不能登录" in users[0], f"-users: {users}")
        rc, log = pptp_connect(client, "member", person.pptp, server=MEMBER)
        refused = grep(log, CLIENT_AUTH_FAILED, 1)
        expect(rc != 0 and refused, f"PPTP to the member after the cut: pppd exited {rc}:\n{log}")
        e.append(f"PPTP to the member, client: pppd exited {rc}; " + refused[0].strip())
        refused_by_limit(run, person, "Monthly traffic allowance used up", e)

    with checks.check(f"limits: {END_PERSON}'s end passes while she is connected on L2TP/IPsec, "
                      f"PPTP and IKEv2: each session ends within {END_CUT_WITHIN} s of it, and "
                      "she is refused afterwards") as e:
        now = int(server.succeed("date +%s"))
        end = (now + 150) // 60 * 60  # a minute's start, 90 to 150 s ahead
        until = server.succeed(f"date -u -d @{end} +%Y-%m-%dT%H:%M").strip()
        person = add_person(run, END_PERSON, e, f"-until {until}")
        cleanups.append(lambda: disconnect_everywhere(run, person))
        connect_everywhere(run, person, e)
        left = end - int(server.succeed("date +%s"))
        expect(left > 5, f"the end came while {END_PERSON} connected ({left} s left)")
        client.wait_until_succeeds(f"! ip link show l2tp-{END_PERSON} 2>/dev/null && "
                                   f"! ip link show pptp-{END_PERSON} 2>/dev/null && "
                                   f"! ipsec status ikev2-{END_PERSON} | grep -q ESTABLISHED",
                                   timeout=left + END_CUT_WITHIN)
        late = int(server.succeed("date +%s")) - end
        e.append(f"client: l2tp-{END_PERSON}, pptp-{END_PERSON} and ikev2-{END_PERSON} gone "
                 f"{late} s after the end ({until} UTC)")
        expect(late >= -2, f"the sessions ended {-late} s before the end")
        # The client's ends of what the server ended (its L2TP tunnel above all) go too.
        disconnect_everywhere(run, person)
        refused_by_limit(run, person, "expiration: Account expired", e)

    with checks.check("limits: the hub's main account, without limits, stayed connected on the "
                      "member throughout") as e:
        client.succeed("ip -4 -o addr show dev pptp-lyonmain | grep -q 'inet '")
        users = people_command(server, "-users")
        listed = grep(users, rf"^{MEMBER_NAME} +{main.user} +PPTP ", 1)
        expect(listed, f"-users lists no PPTP session of {main.user} on {MEMBER_NAME}:\n" +
               users[-1500:])
        e.append("client: pptp-lyonmain up; hub -users: " + listed[0].strip())
        pptp_disconnect(client, "lyonmain")
