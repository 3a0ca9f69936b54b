"""The fleet's hub, made of the installed server with -hub: its accounts move into FreeRADIUS's
store, its own pppd and charon ask it over loopback, and people added on it log in on
L2TP/IPsec, PPTP and IKEv2 with an address of the pool per session; the PPTP password is the
PPTP login's only, and a removal ends the person's sessions and their logins. Runs last: the
accounts leave chap-secrets, whose fixed addresses the other phases count on.
"""

import re
import time

from accounts import (ENDED_WITHIN, add_person, connect_everywhere, disconnect_everywhere,
                      l2tp_refused, no_stale_tunnel, people_command)
from client import (PersonClient, ensure_ipsec, l2tp_connect, l2tp_disconnect, pptp_connect,
                    pptp_disconnect, setup_client)
from common import L2TP_RANGE, Account
from install import run_installer
from l2tp_pptp import CLIENT_AUTH_FAILED
from vm import expect, grep

STORE = "/var/lib/freeradius/vpn-installer.sqlite"
HUB_PERSON = "erin"


def store_rows(server, sql):
    return server.succeed(f"sqlite3 {STORE} \"{sql}\"").strip()


def phase_hub(run):
    server, client, checks = run.server, run.client, run.checks
    credentials = run.credentials
    with checks.check("-hub over the installed server: the accounts move into the store as NT "
                      "hashes, FreeRADIUS listens on loopback only") as e:
        out = run_installer(server, credentials.answers(), "-ikev2 -hub")
        moved = grep(out, r"已把 \d+ 个账号移入账号库", 1)
        expect(moved, "no line about the accounts moved:\n" + out[-2000:])
        e.append("installer: " + moved[0].strip())
        chap = server.succeed("grep -cvE '^\\s*(#|$)' /etc/ppp/chap-secrets || true").strip()
        expect(chap == "0", f"chap-secrets still holds {chap} account lines")
        count = store_rows(server, "SELECT COUNT(*) FROM radcheck WHERE attribute LIKE '%NT-Password'")
        e.append(f"store: {count} logins; chap-secrets: no account left")
        expect(store_rows(server, "SELECT COUNT(*) FROM radcheck WHERE value LIKE "
                          f"'%{credentials.l2tp_password}%'") == "0", "a password in the clear")
        server.wait_until_succeeds("systemctl is-active freeradius", timeout=60)
        sockets = server.succeed("ss -Huln | awk '{print $4}' | grep -E ':181[2-5]$' | sort").split()
        e.append("FreeRADIUS: " + " ".join(sockets))
        expect(sockets == [f"127.0.0.1:{p}" for p in (1812, 1813, 1814, 1815)],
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
        users = people_command(server, "-users")
        expect(re.search(rf"^{HUB_PERSON} +L2TP/IKEv2 PPTP$", users, re.M),
               "-users does not list them with their protocols:\n" + users[-1500:])
        e += ["-users: " + l for l in grep(users, rf"^{HUB_PERSON} ", 2)]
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
