"""People added by name, as an operator manages them with -adduser, -passwd, -deluser and -users
(run as root with no terminal, no daemon restarted): a person sets up L2TP/IPsec and PPTP from
what -adduser printed and IKEv2 from their own folder, connects with all three at once, and
-users shows each session with the client's address; -passwd and -deluser end the live
sessions within 30 s and the passwords that no longer hold are refused; a batch account removed
and a person added outlive the second run, and that person connects after the reboot.
"""

import json
import re
import shlex
import time
from dataclasses import dataclass, replace
from datetime import datetime, timedelta

from client import (PersonClient, ensure_ipsec, hang_up_l2tp, l2tp_connect, l2tp_connect_start,
                    pptp_connect, setup_client, start_charon)
from common import CLIENT, IKEV2_POOL, L2TP_RANGE, PPTP_RANGE, Account
from ikev2 import ikev2_connected, ikev2_trust_ca, ikev2_up, server_lease
from install import CLIENT_FILES_DIR, person_files, without_colours
from l2tp_pptp import CLIENT_AUTH_FAILED, SERVER_AUTH_FAILED
from vm import CheckFailed, expect, grep

PERSON = "carol"        # connects on all three protocols, gets new passwords, is removed
STAYS = "dave"          # added before the second run, connects after the reboot
REMOVED_BATCH = "57"    # the L2TP batch account removed before the second run
PROTOCOLS = ("L2TP", "PPTP", "IKEv2")
# How long a live session may outlive the -passwd or -deluser that ends it.
ENDED_WITHIN = 30
# charon's line for a refused EAP-MSCHAPv2 login: a wrong password and an unknown name alike.
SERVER_EAP_FAILED = r"EAP-MS-CHAPv2 verification failed"


@dataclass(frozen=True)
class Person:
    """What -adduser or -passwd printed for a person, and what their folder's strongSwan
    profile gives their device."""
    name: str
    l2tp: Account          # L2TP/IPsec, also the IKEv2 login
    pptp: Account
    psk: str
    ikev2_user: str = ""   # the profile's EAP identity
    ikev2_server: str = ""  # the profile's server address, also the remote ID

    @classmethod
    def from_block(cls, text, name):
        def field(pattern):
            match = re.search(pattern, text, re.M)
            if not match:
                raise CheckFailed(f"no line matching {pattern!r} in what the program printed:\n"
                                  + text.rstrip())
            return match.groups()
        n = re.escape(name)
        # A person of the fleet's store has an address per session: the block names none.
        l2tp_password, l2tp_address = field(
            rf"^L2TP/IPsec 账号: {n} / 密码: (\S+)(?: / 地址: (\S+))?$")
        pptp_password, pptp_address = field(rf"^PPTP 账号: {n} / 密码: (\S+)(?: / 地址: (\S+))?$")
        l2tp_address, pptp_address = l2tp_address or "", pptp_address or ""
        (psk,) = field(r"^L2TP PSK: (\S+)$")
        field(rf"^IKEv2 账号: ({n}) / ")
        return cls(name, Account(name, l2tp_password, l2tp_address),
                   Account(name, pptp_password, pptp_address), psk)

    def client(self):
        return PersonClient(self.name, self.l2tp, self.ikev2_user, self.ikev2_server)

    def summary(self):
        return (f"L2TP/IPsec {self.l2tp.address}, PPTP {self.pptp.address} (a password of its "
                "own), IKEv2")


def people_command(server, args):
    """vpn-installer ARGS as an operator's script runs it: as root, no terminal, nothing on
    standard input; its output without colours."""
    return without_colours(server.succeed(f"/root/vpn-installer {args} </dev/null 2>&1",
                                          timeout=180))


def daemon_pids(server):
    """The process ids of charon, xl2tpd and pptpd: the same after a command that restarted
    none of them."""
    return server.succeed("for d in charon xl2tpd pptpd; do echo \"$d $(pgrep -o -x $d)\"; done"
                          ).strip().replace("\n", ", ")


def configure_client(run, people):
    """The client set up for the installation's accounts and for people (Person): their lacs,
    their IKEv2 conns and logins. charon rereads its conns and secrets; xl2tpd, which reads its
    file only when it starts, is stopped when a lac was added (the next dial starts it)."""
    client = run.client
    if setup_client(client, run.credentials, [p.client() for p in people]):
        client.succeed("systemctl stop xl2tpd")
    start_charon(client)
    client.wait_until_succeeds("ipsec update && ipsec rereadsecrets", timeout=60)


def person_folder(server, person, evidence, servers=()):
    """Checks person's folder (0700, the CA and the three profiles for them, and those of the
    fleet's other servers (names) on a hub; no password in it) and returns person with what
    their strongSwan profile gives a device."""
    folder, files = person_files(person.name, servers)
    listing = server.succeed(f"stat -c '%a %U:%G %n' {folder} {folder}/*").splitlines()
    modes = {line.split()[2]: line.split()[0] for line in listing}
    owners = {line.split()[1] for line in listing}
    expected = {folder: "700", **files}
    expect(modes == expected and owners == {"root:root"},
           f"{folder}: {listing}, expected root's with modes {expected}")
    evidence.append(f"{folder}/: " + ", ".join(f"{p[len(folder) + 1:] or '.'} {m}"
                                               for p, m in sorted(modes.items())))
    profile = json.loads(server.succeed(f"cat {folder}/ikev2.sswan"))
    ca = server.succeed(f"cat {folder}/ca.crt")
    ca_body = "".join(l.strip() for l in ca.splitlines() if l.strip() and "-----" not in l)
    remote, local = profile.get("remote", {}), profile.get("local", {})
    cert = "ca.crt's" if remote.get("cert") == ca_body else "another"
    evidence.append(f"ikev2.sswan: type {profile.get('type')}, remote.addr {remote.get('addr')}, "
                    f"local.eap_id {local.get('eap_id')}, remote.cert {cert}")
    expect(profile.get("type") == "ikev2-eap" and local.get("eap_id") == person.name
           and remote.get("addr") and remote.get("cert") == ca_body,
           f"{folder}/ikev2.sswan is not an EAP profile for {person.name} with the folder's CA:\n"
           + json.dumps(profile, indent=1)[:600])
    for name in ["ikev2.mobileconfig", "ikev2-windows.ps1"]:
        server.succeed(f"grep -qF -- {shlex.quote(person.name)} {folder}/{name}")
    server.fail(f"grep -rlF -e {shlex.quote(person.l2tp.password)} "
                f"-e {shlex.quote(person.pptp.password)} {folder}")
    evidence.append("the mobileconfig and the Windows script name them; no password in the folder")
    return replace(person, ikev2_user=local["eap_id"], ikev2_server=remote["addr"])


def no_stale_tunnel(server):
    """Waits until the server holds no L2TP tunnel from the client. A client xl2tpd stopped
    while a tunnel was up leaves the server's end of it until the server gives up on it; a new
    tunnel from the same address and port meanwhile gets its packets taken by the old one's
    socket, and its call never passes LCP. The server gives up on a silent tunnel only after
    its Hello and their retries; after a refused call that took up to 177 s under TCG, so the
    bound is five minutes."""
    server.wait_until_succeeds(f"! ip l2tp show tunnel | grep -qF ' to {CLIENT}'", timeout=300)


def connect_everywhere(run, person, evidence):
    """person on L2TP/IPsec, PPTP and IKEv2 at once: the L2TP and PPTP links with their
    addresses, the IKEv2 SA with a lease of the pool."""
    server, client, name = run.server, run.client, person.name
    ensure_ipsec(client)
    no_stale_tunnel(server)
    link = l2tp_connect(client, name, person.l2tp.address or L2TP_RANGE + ".")
    evidence.append("client: " + " ".join(link.split()[1:6]))
    rc, log = pptp_connect(client, name, person.pptp)
    expect(rc == 0, f"PPTP: pppd exited {rc}:\n{log}")
    local = grep(log, r"local  IP address", 1)
    address = local[0].split()[-1] if local else ""
    expect(address == person.pptp.address if person.pptp.address
           else address.startswith(PPTP_RANGE + "."), f"PPTP address: {local}")
    evidence.append(f"client: pptp-{name} " + " ".join(local[0].split()) + "; "
                    + " ".join((grep(log, r"MPPE 128-bit", 1) or ["no MPPE line"])[0].split()))
    log, sa = ikev2_up(client, f"ikev2-{name}")
    expect(sa.state and sa.child.startswith("INSTALLED, TUNNEL"),
           f"ikev2-{name} not established; ipsec up:\n{log}\nipsec statusall: {sa}")
    lease = server_lease(server, person.ikev2_user)
    evidence.append(f"client: ikev2-{name} virtual IP {sa.virtual_ip}; server lease for "
                    f"{person.ikev2_user}: {lease or 'none online'}")
    expect(sa.virtual_ip.startswith(IKEV2_POOL + ".") and lease == sa.virtual_ip,
           "the IKEv2 virtual IP is not the server's lease for the person")


def server_sessions(server, person):
    """What the server shows of person's sessions where -users looks for them: the PPP link
    whose peer is each of their addresses (`ip -o -4 addr show`), /run/<link>.pid, that pppd's
    arguments, the kernel's L2TP tunnel they name (`ip l2tp show tunnel tunnel_id T`), and
    charon's IKE SAs with their EAP identity (`ipsec statusall`). Returns the pppd process ids,
    the IKE SAs and the lines to show."""
    out = server.succeed(
        "ip -o -4 addr show; "
        "for f in /run/ppp*.pid; do [ -e \"$f\" ] && echo \"pidfile $f $(head -n1 $f)\"; done; "
        "for p in $(pgrep -x pppd); do echo \"pppd $p $(tr '\\0' ' ' < /proc/$p/cmdline)\"; done")
    pids, lines = [], []
    for address in (person.l2tp.address, person.pptp.address):
        link = grep(out, rf"^\d+: ppp\d+\s+inet \S+ peer {re.escape(address)}/", 1)
        if not link:
            lines.append(f"server: no PPP link with peer {address}")
            continue
        interface = link[0].split()[1]
        pidfile = grep(out, rf"^pidfile /run/{interface}\.pid ", 1)
        pid = pidfile[0].split()[2] if pidfile else ""
        args = grep(out, rf"^pppd {pid} ", 1) if pid else []
        lines.append(f"server: {interface} peer {address}; /run/{interface}.pid: {pid or 'none'}; "
                     f"pppd: {args[0].split(' ', 2)[2].strip() if args else 'not running'}")
        if pid:
            pids.append(pid)
        tunnel = re.search(r"\bpppol2tp_tunnel_id (\d+)", args[0]) if args else None
        if tunnel:
            shown = server.execute(f"ip l2tp show tunnel tunnel_id {tunnel.group(1)}")[1]
            lines.append(f"server: ip l2tp show tunnel tunnel_id {tunnel.group(1)}: "
                         + " | ".join(l.strip() for l in shown.splitlines() if l.strip()))
    status = server.succeed("ipsec statusall")
    sas = re.findall(rf"^\s*(IKEv2-EAP\[\d+\]): Remote EAP identity: "
                     rf"{re.escape(person.ikev2_user)}$", status, re.M)
    for sa in sas:
        lines += ["server: " + l.strip() for l in grep(
            status, rf"^\s*{re.escape(sa)}: (ESTABLISHED|Remote EAP identity)", 2)]
    if not sas:
        lines.append(f"server: no IKE SA with Remote EAP identity {person.ikev2_user} in "
                     "ipsec statusall")
    return pids, sas, lines


def online(users):
    """The sessions in -users' output: (name, protocol, client address, start time) each."""
    lines = users.splitlines()
    at = next((i for i, l in enumerate(lines) if l.startswith("在线")), None)
    if at is None or lines[at].startswith("在线: 无"):
        return []
    rows = [line.split() for line in lines[at + 2:] if line.strip()]
    return [(w[0], w[1], w[2] if len(w) > 2 else "", " ".join(w[3:])) for w in rows]


def server_time(server):
    return datetime.strptime(server.succeed("date '+%Y-%m-%d %H:%M:%S'").strip(),
                             "%Y-%m-%d %H:%M:%S")


def users_shows_sessions(server, person, since, evidence):
    """-users lists person's three sessions, each with its protocol, the client's address as
    the server sees it, and a start time after since."""
    users = people_command(server, "-users")
    until = server_time(server)
    rows = online(users)
    evidence += ["-users: " + "  ".join(r) for r in rows if r[0] == person.name]
    problems = []
    for protocol in PROTOCOLS:
        theirs = [r for r in rows if r[0] == person.name and r[1] == protocol]
        if len(theirs) != 1:
            problems.append(f"{len(theirs)} {protocol} sessions of {person.name}, expected 1")
            continue
        _, _, client, started = theirs[0]
        if client != CLIENT:
            problems.append(f"{protocol}: client address {client!r}, expected {CLIENT} (the "
                            "client VM's address as the server sees it)")
        try:
            at = datetime.strptime(started, "%Y-%m-%d %H:%M:%S")
        except ValueError:
            problems.append(f"{protocol}: start time {started!r}")
            continue
        if not since - timedelta(seconds=2) <= at <= until + timedelta(seconds=2):
            problems.append(f"{protocol}: start time {started}, not between {since} and {until}")
    expect(not problems, "\n".join(problems) + "\n-users:\n" + users.rstrip())


def wait_sessions_ended(run, person, pids, sas, started):
    """Waits, till ENDED_WITHIN s after started, until person's sessions are gone on both ends:
    the server's pppds, PPP links and IKE SAs, the client's links and SA. Returns how long
    after started."""
    server, client, name = run.server, run.client, person.name
    peers = "|".join(re.escape(a) for a in (person.l2tp.address, person.pptp.address))
    server_gone = " && ".join(
        [f"! kill -0 {pid} 2>/dev/null" for pid in pids]
        + [f"! ip -o -4 addr show | grep -qE 'peer ({peers})/'",
           f"! ipsec statusall | grep -qE 'Remote EAP identity: {re.escape(person.ikev2_user)}$'"]
        + [f"! ipsec statusall | grep -qF {shlex.quote(sa + ':')}" for sa in sas])
    def remaining():
        return max(5, ENDED_WITHIN - (time.monotonic() - started))
    server.wait_until_succeeds(server_gone, timeout=remaining())
    client.wait_until_succeeds(f"! ip link show l2tp-{name} 2>/dev/null && "
                               f"! ip link show pptp-{name} 2>/dev/null && "
                               f"! ipsec status ikev2-{name} | grep -q ESTABLISHED",
                               timeout=remaining())
    return time.monotonic() - started


def l2tp_refused(client, lac):
    """Dials lac, which the server must refuse: waits for pppd's CHAP failure in the client's
    log, hangs up and checks that no link came up. Returns the failure line."""
    l2tp_connect_start(client, lac)
    client.wait_until_succeeds(f"grep -qE '{CLIENT_AUTH_FAILED}|Connection terminated' "
                               f"/var/log/ppp-l2tp-{lac}.log", timeout=120)
    log = client.succeed(f"cat /var/log/ppp-l2tp-{lac}.log")
    hang_up_l2tp(client, lac)
    refused = grep(log, CLIENT_AUTH_FAILED, 1)
    expect(refused, f"L2TP: no authentication failure in the client's ppp log:\n{log}")
    client.fail(f"ip -4 -o addr show dev l2tp-{lac} 2>/dev/null | grep -q 'inet '")
    return refused[0].strip()


def refused_everywhere(run, person, evidence):
    """person's logins with the passwords their client has are refused on each protocol for
    the password: pppd's CHAP failure on both ends for L2TP/IPsec and PPTP, EAP-MS-CHAPv2's for
    IKEv2, with no link or SA left."""
    server = run.server
    cursor = client_refused_everywhere(run, person, evidence)
    for unit, pattern in [("xl2tpd", SERVER_AUTH_FAILED), ("pptpd", SERVER_AUTH_FAILED)]:
        lines = server.wait_for_log(cursor, rf"Peer {re.escape(person.name)} {pattern}", 30,
                                    unit=unit)
        evidence.append(f"server, {unit}: " + lines[0])
    evidence.append("server, charon: " + server.wait_for_log(
        cursor, SERVER_EAP_FAILED, 30, identifier="charon")[0])


def client_refused_everywhere(run, person, evidence):
    """person's logins refused on each protocol as their client sees it: pppd's CHAP failure
    for L2TP/IPsec and PPTP, EAP's for IKEv2, with no link or SA left. Returns the server's
    journal cursor from before the first try."""
    server, client, name = run.server, run.client, person.name
    ensure_ipsec(client)
    no_stale_tunnel(server)
    cursor = server.journal_cursor()
    evidence.append("L2TP/IPsec, client: " + l2tp_refused(client, name))

    rc, log = pptp_connect(client, name, person.pptp)
    refused = grep(log, CLIENT_AUTH_FAILED, 1)
    expect(rc != 0 and refused, f"PPTP: pppd exited {rc} without an authentication failure:\n{log}")
    evidence.append(f"PPTP, client: pppd exited {rc}; " + refused[0].strip())

    log, sa = ikev2_up(client, f"ikev2-{name}")
    client.execute(f"ipsec down ikev2-{name} >/dev/null 2>&1", timeout=60)
    refused = grep(log, r"EAP-MS-CHAPv2 failed|EAP_FAILURE|AUTH_FAILED", 2)
    expect(not sa.state and refused,
           f"IKEv2: ikev2-{name} {sa.state or 'not established'}; ipsec up:\n{log}")
    evidence += ["IKEv2, client: " + l.strip() for l in refused]
    return cursor


def disconnect_everywhere(run, person):
    """Whatever a check left, the person's client links and SA go down. The client's xl2tpd is
    stopped (the next dial starts it): dialed again while it still closes a tunnel whose call
    the server ended, it puts the new call on that dying tunnel and nothing answers."""
    client, name = run.client, person.name
    hang_up_l2tp(client, name)
    client.execute(f"kill $(head -n1 /var/run/ppp-pptp-{name}.pid 2>/dev/null) 2>/dev/null; "
                   f"ipsec down ikev2-{name} >/dev/null 2>&1", timeout=60)
    client.execute(f"for i in $(seq 30); do ip link show l2tp-{name} >/dev/null 2>&1 || "
                   f"ip link show pptp-{name} >/dev/null 2>&1 || exit 0; sleep 1; done",
                   timeout=60)


def add_person(run, name, evidence, flags=""):
    """-adduser name (with flags): its block, the person's folder; the client set up for them;
    charon, xl2tpd and pptpd not restarted. Returns the Person."""
    server = run.server
    pids = daemon_pids(server)
    out = people_command(server, f"-adduser {name} {flags}".strip())
    evidence += [l.strip() for l in grep(out, r"的限额: ", 1)]
    person = Person.from_block(out, name)
    evidence.append(f"-adduser {name}: {person.summary()}; " + " ".join(
        l.strip() for l in grep(out, r"^IKEv2 CA 证书: ", 1)))
    expect(person.psk == run.credentials.psk, f"the block's PSK {person.psk} is not the server's")
    expect(person.l2tp.password != person.pptp.password,
           "the PPTP password is the L2TP/IPsec one")
    person = person_folder(server, person, evidence, run.fleet_servers)
    expect(person.ikev2_server == run.credentials.ikev2_server,
           f"the profile's server {person.ikev2_server} is not the closing block's "
           f"{run.credentials.ikev2_server}")
    after = daemon_pids(server)
    evidence.append(f"server: {after}")
    expect(after == pids, f"a daemon was restarted: before {pids}, after {after}")
    run.people[name] = person
    configure_client(run, run.people.values())
    ikev2_trust_ca(run.client, server, f"{CLIENT_FILES_DIR}/{name}/ca.crt")
    return person


def phase_people(run):
    server, checks = run.server, run.checks
    with checks.check(f"-adduser {PERSON}: the block with the person's own L2TP/IPsec and PPTP "
                      f"accounts at .2 of each range, IKEv2; their folder 0700 with the CA and "
                      "profiles for them; no daemon restarted") as e:
        person = add_person(run, PERSON, e)
        expect(person.l2tp.address == f"{L2TP_RANGE}.2" and person.pptp.address == f"{PPTP_RANGE}.2",
               f"addresses {person.l2tp.address} and {person.pptp.address}, expected .2 of "
               "each range, the first of .2-.9")
    if not checks.last_passed():
        return

    with checks.check(f"{PERSON} on L2TP/IPsec, PPTP and IKEv2 at once (IKEv2 from their folder); "
                      "-users shows each session with its protocol and the client's address") as e:
        since = server_time(server)
        connect_everywhere(run, person, e)
        pids, sas, lines = server_sessions(server, person)
        e += lines
        users_shows_sessions(server, person, since, e)

    new = None
    with checks.check(f"-passwd {PERSON} while connected: new passwords, the same addresses; the "
                      f"live sessions end within {ENDED_WITHIN} s; no daemon restarted") as e:
        pids, sas, lines = server_sessions(server, person)
        before = daemon_pids(server)
        started = time.monotonic()
        out = people_command(server, f"-passwd {PERSON}")
        new = replace(Person.from_block(out, PERSON), ikev2_user=person.ikev2_user,
                      ikev2_server=person.ikev2_server)
        e.append(f"-passwd {PERSON}: {new.summary()}; "
                 + " ".join(l.strip() for l in grep(out, r"已断开", 1)))
        seconds = wait_sessions_ended(run, person, pids, sas, started)
        e.append(f"server: pppd {' '.join(pids) or 'none'} and {' '.join(sas) or 'no IKE SA'} "
                 f"gone, client: no link nor SA {seconds:.0f} s after -passwd began")
        expect((new.l2tp.address, new.pptp.address) == (person.l2tp.address, person.pptp.address),
               "the addresses changed")
        expect(len({new.l2tp.password, new.pptp.password, person.l2tp.password,
                    person.pptp.password}) == 4, "a password was kept or shared")
        expect(grep(out, r"已断开 \S+ 的 3 个在线会话"), "-passwd did not say it ended 3 sessions")
        after = daemon_pids(server)
        expect(after == before, f"a daemon was restarted: before {before}, after {after}")
    disconnect_everywhere(run, person)

    with checks.check(f"-passwd {PERSON}: the old passwords refused on L2TP/IPsec, PPTP and "
                      "IKEv2") as e:
        refused_everywhere(run, person, e)

    with checks.check(f"-passwd {PERSON}: the new passwords connect on all three") as e:
        expect(new, "-passwd printed no new passwords")
        run.people[PERSON] = person = new
        configure_client(run, run.people.values())
        connect_everywhere(run, person, e)

    with checks.check(f"-deluser {PERSON} while connected on all three: every session ends "
                      f"within {ENDED_WITHIN} s, the accounts and the folder go, -users lists "
                      "them no more") as e:
        pids, sas, lines = server_sessions(server, person)
        e += lines
        expect(len(pids) == 2 and len(sas) == 1, f"not connected on all three: pppd {pids}, "
                                                  f"IKE SAs {sas}")
        started = time.monotonic()
        out = people_command(server, f"-deluser {PERSON}")
        e += [f"-deluser {PERSON}: " + l.strip() for l in grep(out, r"已删除|已断开", 2)]
        seconds = wait_sessions_ended(run, person, pids, sas, started)
        e.append(f"server: pppd {' '.join(pids)} and {' '.join(sas)} gone, client: no link nor "
                 f"SA {seconds:.0f} s after -deluser began")
        expect(grep(out, r"已断开 \S+ 的 3 个在线会话"), "-deluser did not say it ended 3 sessions")
        left = server.execute(f"grep -nE '^{PERSON}[[:space:]]' /etc/ppp/chap-secrets "
                              "/etc/ipsec.secrets")[1].strip()
        expect(not left, "lines of the person left:\n" + left)
        server.fail(f"test -e {CLIENT_FILES_DIR}/{PERSON}")
        users = people_command(server, "-users")
        expect(not grep(users, rf"^{PERSON}\s"), "-users still lists them:\n" + users)
        e.append(f"server: no line of {PERSON} in chap-secrets and ipsec.secrets, no "
                 f"{CLIENT_FILES_DIR}/{PERSON}, not in -users")
    disconnect_everywhere(run, person)
    del run.people[PERSON]

    with checks.check(f"-deluser {PERSON}: a new login refused on each protocol") as e:
        refused_everywhere(run, person, e)


def phase_people_before_second_run(run):
    server, checks, c = run.server, run.checks, run.credentials
    batch = c.l2tp_user + REMOVED_BATCH
    with checks.check(f"-deluser {batch} (a batch account) and -adduser {STAYS}, who stays") as e:
        out = people_command(server, f"-deluser {batch}")
        e += [f"-deluser {batch}: " + l.strip() for l in grep(out, r"已删除", 1)]
        left = server.execute(f"grep -nE '^{batch}[[:space:]]' /etc/ppp/chap-secrets "
                              "/etc/ipsec.secrets")[1].strip()
        expect(not left, f"lines of {batch} left:\n{left}")
        add_person(run, STAYS, e)
        users = people_command(server, "-users")
        listed = grep(users, rf"^{c.l2tp_user}\d+-|^{STAYS}\s", 4)
        e += ["-users: " + " ".join(l.split()) for l in listed]
        expect(grep(users, rf"^{c.l2tp_user}11-{c.l2tp_user}255\s.*共 244 个，已删除: {batch}$"),
               f"-users does not list the L2TP batch accounts as 244 with {batch} removed:\n"
               + users)


def phase_people_after_second_run(run):
    server, checks, c = run.server, run.checks, run.credentials
    batch = c.l2tp_user + REMOVED_BATCH
    dave = run.people.get(STAYS)
    with checks.check(f"second run: {STAYS}'s accounts, login and folder kept, {batch} still "
                      "removed") as e:
        expect(dave, f"{STAYS} was not added")
        chap = server.succeed("cat /etc/ppp/chap-secrets")
        secrets = server.succeed("cat /etc/ipsec.secrets")
        wanted = [rf"^{STAYS}\s+l2tpd\s+{re.escape(dave.l2tp.password)}\s+"
                  rf"{re.escape(dave.l2tp.address)}\s*$",
                  rf"^{STAYS}\s+pptpd\s+{re.escape(dave.pptp.password)}\s+"
                  rf"{re.escape(dave.pptp.address)}\s*$"]
        missing = [w for w in wanted if not grep(chap, w)]
        if not grep(secrets, rf'^{STAYS} : EAP "{re.escape(dave.l2tp.password)}"$'):
            missing.append(f"{STAYS}'s EAP line in /etc/ipsec.secrets")
        expect(not missing, "missing after the second run: " + "; ".join(missing))
        e.append(f"chap-secrets and ipsec.secrets: {STAYS} with the passwords -adduser printed, "
                 f"L2TP/IPsec {dave.l2tp.address}, PPTP {dave.pptp.address}")
        back = grep(chap, rf"^{batch}\s", 1) + grep(secrets, rf"^{batch}\s", 1)
        expect(not back, f"{batch} is back:\n" + "\n".join(back))
        server.succeed(f"test -d {CLIENT_FILES_DIR}/{STAYS}")
        e.append(f"no line of {batch}; {CLIENT_FILES_DIR}/{STAYS} there")


def phase_people_after_reboot(run):
    server, client, checks = run.server, run.client, run.checks
    dave = run.people.get(STAYS)
    with checks.check(f"reboot: {STAYS} connects with IKEv2 (charon loaded their login at "
                      "boot)") as e:
        expect(dave, f"{STAYS} was not added")
        with ikev2_connected(client, f"ikev2-{STAYS}") as (log, sa):
            lease = server_lease(server, dave.ikev2_user)
            e.append(f"client: ikev2-{STAYS} {sa.state}; virtual IP {sa.virtual_ip}; server "
                     f"lease for {dave.ikev2_user}: {lease or 'none online'}")
            expect(lease and lease == sa.virtual_ip, f"no lease for {STAYS}")
