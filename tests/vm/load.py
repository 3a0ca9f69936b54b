"""Every account online at once. The client VM plays many devices: every L2TP/IPsec account
(main and batch) from a port of its own behind one IPsec SA, every PPTP account from an
address of its own, then 30 IKEv2 accounts and one IKEv2 account on two clients, all at the
same time. Sessions come up in waves, so the count is how many the server holds at once, not
how fast it takes them; traffic goes through the masquerade from a sample, the last account to
connect included. Then a burst: every PPTP device at once, as after a server restart, and what
pptpd dropped.

Every loop is bounded in count and time, and all the traffic stays between the two VMs.
"""

import re
import shlex
import time

from client import (ensure_ipsec, l2tp_connect, l2tp_disconnect, outside_through_masquerade,
                    pptp_connect, pptp_disconnect, start_charon)
from common import (CLIENT, IKEV2_POOL, L2TP_RANGE, LINK_NIC, OUTSIDE, PPTP_RANGE, SERVER,
                    chap_accounts)
from ikev2 import ikev2_connected, ikev2_sa, ikev2_trust_ca
from vm import expect, grep

WAVE = 10                 # sessions started together: larger waves of PPTP only lose more
                          # handshakes to a CPU that both VMs already use in full
WAVE_BOUND = 240          # seconds a wave may take to come up
REDIAL_AFTER = 60         # seconds after which a device still down dials again, as people do,
REDIALS = 2               # at most this many times
L2TP_PORT_BASE = 20000    # device i's L2TP source port is this + i
DEVICES = "192.168.101"   # the PPTP devices' own addresses, .2 on, routed on the link
SECOND_IKEV2_DEVICE = f"{DEVICES}.250"
IKEV2_AT_ONCE = 30
CI_PPTP_DEVICES = 110     # past pptpd's default limit of 100 (see phase_load_pptp)
LOG_DIR = "/var/log/load"
TEN_MIB = 10 << 20
DIRECT_PORT = 8000        # the same files served by the server itself, for a download without VPN


def links_up(client, prefix, accounts):
    """The indexes of the client's links prefix0.. that have their account's address."""
    out = client.succeed(f"ip -4 -o addr show | grep -E ': {prefix}[0-9]+ ' || true")
    have = {l.split()[1]: l.split()[3] for l in out.splitlines() if len(l.split()) > 3}
    return [i for i, a in enumerate(accounts) if have.get(f"{prefix}{i}") == a.address]


def up_links(client, prefix, accounts):
    """How many of the client's links prefix0.. have their account's address."""
    return len(links_up(client, prefix, accounts))


def server_peers(server, range_):
    """The peer addresses of the server's PPP links in range_, one per link."""
    out = server.succeed(f"ip -4 -o addr show | grep -F 'inet {range_}.1 peer ' || true")
    return [l.split()[5].split("/")[0] for l in out.splitlines() if len(l.split()) > 5]


def in_waves(client, prefix, accounts, start_wave, hang_up, evidence):
    """Starts the devices a wave at a time (start_wave(indexes) and hang_up(index) return the
    shell commands) and waits for each wave's links; returns the seconds it all took. A device
    still down a minute on dials again, as a person does when the phone says it failed: among
    hundreds of tunnels xl2tpd's random 16-bit tunnel IDs sometimes collide, in the server's
    kernel as in the client's, which here holds every device's tunnels."""
    started = time.monotonic()
    redialled = {}
    for first in range(0, len(accounts), WAVE):
        wave = list(range(first, min(first + WAVE, len(accounts))))
        client.succeed(start_wave(wave), timeout=120)
        if not wave_up(client, prefix, accounts, first + len(wave), start_wave, hang_up,
                       redialled, evidence):
            break
    evidence.append("dialled again after a minute down: " + (", ".join(
        f"{prefix}{i}" + (f" ({n} times)" if n > 1 else "") for i, n in sorted(redialled.items()))
        or "none"))
    return time.monotonic() - started


def wave_up(client, prefix, accounts, wanted, start_wave, hang_up, redialled, evidence):
    """Waits until the first wanted devices are all up, dialling those still down again every
    REDIAL_AFTER seconds (each at most REDIALS times, counted in redialled); False when the
    wave is not up within WAVE_BOUND."""
    dialled = time.monotonic()
    deadline = dialled + WAVE_BOUND
    while len(up := set(links_up(client, prefix, accounts))) < wanted:
        now = time.monotonic()
        if now > deadline:
            evidence.append(f"wave {(wanted - 1) // WAVE + 1}: {len(up)} of {wanted} up after "
                            f"{WAVE_BOUND} s")
            return False
        if now - dialled > REDIAL_AFTER:
            down = [i for i in range(wanted) if i not in up and redialled.get(i, 0) < REDIALS]
            if down:
                # Apart: the start's text holds the very command lines the hang-ups end.
                client.execute("\n".join(hang_up(i) for i in down), timeout=120)
                client.succeed(start_wave(down), timeout=120)
                for i in down:
                    redialled[i] = redialled.get(i, 0) + 1
            dialled = now
        time.sleep(3)
    return True


def all_up_in_waves(run, prefix, accounts, range_, start_wave, hang_up, evidence):
    """Brings every account's device up in waves and checks that the server holds them all
    at once, each link on its account's address."""
    client, server = run.client, run.server
    seconds = in_waves(client, prefix, accounts, start_wave, hang_up, evidence)
    up = links_up(client, prefix, accounts)
    have = len(up)
    peers = server_peers(server, range_)
    evidence.append(f"client: {have} of {len(accounts)} links with their account's address "
                    f"after {seconds:.0f} s ({have / max(seconds, 1):.2f} a second, waves of "
                    f"{WAVE})")
    evidence.append(f"server: {len(peers)} PPP links in {range_}.0/24, {len(set(peers))} peer "
                    "addresses")
    evidence.append("server memory (MiB), processes and resident MiB: " + memory_line(server))
    if have < len(accounts):
        for i in [i for i in range(len(accounts)) if i not in up][:3]:
            log = client.execute(f"tail -n 12 {LOG_DIR}/{prefix}{i}.log")[1].strip()
            evidence.append(f"client, {prefix}{i} ({accounts[i].user}) down, its pppd log:\n"
                            + (log or "(empty)"))
    expect(have == len(accounts), f"{len(accounts) - have} of the accounts did not come up")
    expect(sorted(peers) == sorted(a.address for a in accounts),
           "the server's links are not one per account address")


def l2tp_wave(accounts):
    def start(indexes):
        parts = [f"mkdir -p {LOG_DIR} /run/xl2tpd"]
        for i in indexes:
            a = accounts[i]
            options = ("refuse-pap\\nrefuse-chap\\nrefuse-mschap\\nnoccp\\nnoauth\\n"
                       f"name {a.user}\\npassword {a.password}\\nifname ld{i}\\n"
                       f"logfile {LOG_DIR}/ld{i}.log\\nnodefaultroute\\nnoipv6\\n")
            # A device dials again, as phones do, when its tunnel is lost on a busy link.
            conf = (f"[global]\\nport = {L2TP_PORT_BASE + i}\\n\\n[lac l]\\nlns = {SERVER}\\n"
                    f"pppoptfile = /etc/ppp/options.ld{i}\\nlength bit = yes\\nautodial = yes\\n"
                    "redial = yes\\nredial timeout = 5\\nmax redials = 5\\n")
            parts += [f"printf '{options}' > /etc/ppp/options.ld{i}",
                      f"printf '{conf}' > /etc/xl2tpd/ld{i}.conf",
                      f"xl2tpd -c /etc/xl2tpd/ld{i}.conf -p /run/xl2tpd-ld{i}.pid "
                      f"-C /run/xl2tpd/ld{i}-control"]
        return "\n".join(parts)
    return start


# pkill -f and pgrep -f match every command line, the shell's running them included: each
# pattern's first letter is bracketed, so that the shell's own text never matches it.
def hang_up_l2tp_device(i):
    """Device i's xl2tpd ends, and with it its pppd."""
    pid = f"/run/xl2tpd-ld{i}.pid"
    xl2tpd = f"[x]l2tpd -c /etc/xl2tpd/ld{i}\\.conf "
    return (f"kill $(cat {pid} 2>/dev/null) 2>/dev/null; for n in $(seq 20); do "
            f"pgrep -f '{xl2tpd}' >/dev/null || break; sleep 0.5; "
            f"done; pkill -9 -f '{xl2tpd}'; "
            f"pkill -f '[/]etc/ppp/options\\.ld{i}( |$)'; rm -f {pid}")


def pptp_wave(accounts):
    def start(indexes):
        parts = [f"mkdir -p {LOG_DIR}"]
        for i in indexes:
            a = accounts[i]
            parts.append(
                f"setsid pppd pty 'pptp {SERVER} --localbind {DEVICES}.{i + 2} --nolaunchpppd' "
                "require-mppe-128 refuse-pap refuse-chap refuse-mschap noauth "
                f"name {a.user} password {a.password} ifname pt{i} linkname pt{i} "
                # A device tries again, as phones do, when a handshake is lost on the way.
                f"logfile {LOG_DIR}/pt{i}.log nodefaultroute noipv6 persist maxfail 5 holdoff 5 "
                "</dev/null >/dev/null 2>&1 &")
        return "\n".join(parts)
    return start


def hang_up_pptp_device(i):
    address = re.escape(f"{DEVICES}.{i + 2}")
    return f"pkill -f '[l]inkname pt{i} '; pkill -f '[-]-localbind {address} '; sleep 1"


def stop_devices(run):
    """Every load device on the client goes, and the server's links with it (bounded). Only a
    phase that needs the devices again calls it: the load is a run's last, and its machines are
    killed after it, as tearing hundreds of sessions down would take minutes."""
    client, server = run.client, run.server
    client.execute("for c in $(ipsec status | grep -oE '^ *ld-ikev2-[0-9]+' | sort -u); do "
                   "ipsec down $c >/dev/null 2>&1; done; ipsec down load >/dev/null 2>&1",
                   timeout=180)
    client.execute("pkill -f '[x]l2tpd -c /etc/xl2tpd/ld'; pkill -f '[p]ptp .*--localbind'; "
                   "for i in $(seq 30); do pgrep -f '[i]fname (ld|pt)[0-9]' >/dev/null || break; "
                   "pkill -f '[i]fname (ld|pt)[0-9]'; sleep 2; done", timeout=120)
    server.execute(f"for i in $(seq 60); do ip -4 -o addr show | grep -qE "
                   f"'inet ({re.escape(L2TP_RANGE)}|{re.escape(PPTP_RANGE)})\\.1 peer' || exit 0; "
                   "sleep 2; done", timeout=180)


def memory_line(server):
    """The server's used memory, each daemon's processes and their resident MiB, and the CPU
    time charon has used so far."""
    out = server.succeed(
        "free -m | awk '/^Mem:/ { print \"used\", $3 }'; "
        "for p in pppd xl2tpd pptpd pptpctrl charon; do "
        "echo \"$p $(ps -C $p -o rss= | awk '{ s += $1; n++ } END { printf \"%d %d\", n, s / 1024 }')\"; "
        "done; echo \"charon CPU $(ps -C charon -o time= | head -n1)\"")
    return "; ".join(" ".join(l.split()) for l in out.splitlines())


def phase_load_l2tp(run):
    server, client, checks = run.server, run.client, run.checks
    l2tp = chap_accounts(server, "l2tpd")
    with checks.check(f"load: all {len(l2tp)} L2TP/IPsec accounts online together, each device "
                      "from a port of its own, each with its own address") as e:
        expect(len(l2tp) >= 246, f"chap-secrets has {len(l2tp)} L2TP accounts")
        client.succeed("ipsec down vpn >/dev/null 2>&1; true", timeout=60)
        conf = client.succeed("cat /etc/ipsec.conf")
        if "conn load" not in conf:
            client.write_file("/etc/ipsec.conf", conf + (
                "\nconn load\n    keyexchange=ikev1\n    authby=secret\n"
                "    ike=aes256-sha1-modp1024!\n    esp=aes256-sha1!\n    type=transport\n"
                f"    left={CLIENT}\n    leftprotoport=17/%any\n    right={SERVER}\n"
                "    rightprotoport=17/1701\n    rightid=%any\n    auto=add\n"))
        start_charon(client)
        client.succeed("ipsec update >/dev/null; sleep 1", timeout=60)
        up = client.execute("ipsec up load", timeout=90)[1]
        expect("established successfully" in up, "ipsec up load:\n" + up)
        cursors = (server.journal_cursor(), client.journal_cursor())
        all_up_in_waves(run, "ld", l2tp, L2TP_RANGE, l2tp_wave(l2tp), hang_up_l2tp_device, e)
        # What a collision of xl2tpd's tunnel IDs leaves in the log of the side it happened on.
        collisions = [machine.execute(
            f"journalctl --no-pager -o cat --after-cursor={shlex.quote(cursor)} 2>/dev/null | "
            "grep -c 'Unable to connect PPPoL2TP socket'", timeout=120)[1].strip()
            for machine, cursor in zip((server, client), cursors)]
        e.append(f"xl2tpd could not make a kernel tunnel (a tunnel ID in use): "
                 f"{collisions[0]} times on the server, {collisions[1]} on the client")


def phase_load_pptp(run, devices=None):
    """Every PPTP account online beside the L2TP ones, or with devices the first devices - 1
    accounts and the last: PPTP's waves take ten minutes under TCG, and CI has room for
    enough of them to pass pptpd's default of 100 connections, with the top of the range."""
    server, client, checks = run.server, run.client, run.checks
    l2tp = chap_accounts(server, "l2tpd")
    every = chap_accounts(server, "pptpd")
    pptp = every[:devices - 1] + every[-1:] if devices else every
    what = f"all {len(pptp)}" if pptp == every else f"{len(pptp)} of the {len(every)}"
    with checks.check(f"load: {what} PPTP accounts online together as well, each device from an "
                      "address of its own") as e:
        expect(len(every) >= 246, f"chap-secrets has {len(every)} PPTP accounts")
        client.succeed("; ".join(f"ip addr replace {DEVICES}.{i + 2}/24 dev {LINK_NIC}"
                                 for i in range(len(pptp))), timeout=120)
        # The devices' addresses are on the client's link: the machine that holds SERVER
        # (the server, or behind the cloud NAT its router) routes them there.
        holder = "ip -n router" if run.cloud_nat else "ip"
        server.succeed(f"{holder} route replace {DEVICES}.0/24 dev {LINK_NIC}")
        all_up_in_waves(run, "pt", pptp, PPTP_RANGE, pptp_wave(pptp), hang_up_pptp_device, e)
        e.append(f"server: L2TP links still {len(server_peers(server, L2TP_RANGE))}")

    with checks.check("load: traffic through the masquerade from a sample of each protocol, the "
                      "last to connect included") as e:
        for prefix, accounts in (("ld", l2tp), ("pt", pptp)):
            up = links_up(client, prefix, accounts)
            if not up:
                continue
            for i in sorted({up[0], up[len(up) // 2], up[-1]}):
                outside_through_masquerade(client, server, f"{prefix}{i}",
                                           f"load-{prefix}{i}", e)
                e[-1] = f"{prefix}{i} ({accounts[i].user}): " + e[-1]
        client.execute(f"ip route del {OUTSIDE}/32 2>/dev/null", timeout=30)

    with checks.check(f"load: {IKEV2_AT_ONCE} IKEv2 accounts at once, and one IKEv2 account on "
                      "two clients, beside the L2TP and PPTP sessions") as e:
        users = [a for a in l2tp[2:2 + IKEV2_AT_ONCE]] + [l2tp[0], l2tp[0]]
        # The account's second client is another device, from an address of its own: from the
        # same address and with the same login, strongSwan would see one peer and refuse the
        # second tunnel as a duplicate of the first.
        client.succeed(f"ip addr replace {SECOND_IKEV2_DEVICE}/24 dev {LINK_NIC}")
        conf = client.succeed("cat /etc/ipsec.conf")
        if "conn ld-ikev2-0" not in conf:
            conf += "".join(f"\nconn ld-ikev2-{i}\n    also=ikev2\n    eap_identity={a.user}\n"
                            + (f"    left={SECOND_IKEV2_DEVICE}\n" if i == len(users) - 1 else "")
                            + "    auto=add\n" for i, a in enumerate(users))
            client.write_file("/etc/ipsec.conf", conf)
            secrets = client.succeed("cat /etc/ipsec.secrets")
            client.write_file("/etc/ipsec.secrets", secrets + "".join(
                f'{a.user} : EAP "{a.password}"\n' for a in {a.user: a for a in users}.values()),
                "0600")
        start_charon(client)
        client.wait_until_succeeds("ipsec status >/dev/null 2>&1", timeout=60)
        ikev2_trust_ca(client, server, run.credentials.ikev2_ca)
        client.succeed("ipsec update >/dev/null && ipsec rereadsecrets && sleep 1", timeout=60)
        started = time.monotonic()
        for first in range(0, len(users), 10):
            client.succeed(" ".join(f"(ipsec up ld-ikev2-{i} >/dev/null 2>&1 &);"
                                    for i in range(first, min(first + 10, len(users)))))
            client.wait_until_succeeds(
                f"[ $(ipsec status | grep -cE '^ *ld-ikev2-[0-9]+\\{{[0-9]+\\}}: +INSTALLED') "
                f"-ge {min(first + 10, len(users))} ]", timeout=WAVE_BOUND)
        seconds = time.monotonic() - started
        leases = [l.split() for l in server.succeed("ipsec leases").splitlines()]
        online = [l for l in leases if len(l) == 3 and l[1] == "online"]
        twice = [l[0] for l in online if l[2] == f"'{l2tp[0].user}'"]
        e.append(f"server: {len(online)} online leases of {IKEV2_POOL}.0/24, "
                 f"{len({l[0] for l in online})} addresses, after {seconds:.0f} s; "
                 f"{l2tp[0].user} on two clients: {', '.join(twice)}")
        e.append("server memory (MiB), processes and resident MiB: " + memory_line(server))
        expect(len(online) >= len(users) and len({l[0] for l in online}) == len(online),
               "not every IKEv2 client has a lease of its own")
        expect(len(twice) == 2, f"{l2tp[0].user} is not online twice")
        last = ikev2_sa(client, f"ld-ikev2-{len(users) - 1}")
        page = client.succeed(f"curl -sS --max-time 30 --interface {last.virtual_ip} "
                              f"'http://{OUTSIDE}/?load-ikev2'",
                              timeout=60).strip()
        e.append(f"ld-ikev2-{len(users) - 1} from {last.virtual_ip}: {page!r}")
        expect(page == "outside host", "no page through the last IKEv2 client")
        e.append(f"server: still {len(server_peers(server, L2TP_RANGE))} L2TP and "
                 f"{len(server_peers(server, PPTP_RANGE))} PPTP links")


def phase_load_pptp_in_ci(run):
    phase_load_pptp(run, CI_PPTP_DEVICES)


def phase_load_burst(run):
    server, client, checks = run.server, run.client, run.checks
    pptp = chap_accounts(server, "pptpd")
    stop_devices(run)
    with checks.check(f"load, burst: all {len(pptp)} PPTP devices at once, as after a server "
                      "restart; what pptpd dropped") as e:
        cursor = server.journal_cursor()
        started = time.monotonic()
        client.succeed(pptp_wave(pptp)(list(range(len(pptp)))), timeout=120)
        deadline = time.monotonic() + WAVE_BOUND
        last, steady = -1, 0
        while time.monotonic() < deadline and steady < 4:
            have = up_links(client, "pt", pptp)
            steady = steady + 1 if have == last else 0
            last = have
            if have == len(pptp):
                break
            time.sleep(5)
        journal = server.journal_since(cursor, unit="pptpd")
        counts = {what: len(grep(journal, pattern, 10000)) for what, pattern in [
            ("dropped slow initial connection", r"dropped slow initial connection"),
            ("no free slot", r"No free connection slots"),
            ("authentication failed", r"failed CHAP authentication"),
            ("LCP timeouts", r"LCP: timeout sending Config-Requests")]}
        e.append(f"client: {last} of {len(pptp)} up after {time.monotonic() - started:.0f} s "
                 "(each device tries up to 5 times)")
        e.append("server, pptpd's log: " + ", ".join(f"{n} {w}" for w, n in counts.items()))
        expect(counts["no free slot"] == 0, "pptpd ran out of connection slots")


def timed_download(client, url, evidence, label):
    """Downloads 10 MiB from url; returns MiB a second."""
    out = client.succeed(f"curl -sS --max-time 600 -o /dev/null -w '%{{size_download}} "
                         f"%{{time_total}}' {url}", timeout=660).split()
    size, seconds = int(out[0]), float(out[1])
    expect(size == TEN_MIB, f"{label}: {size} bytes, not 10 MiB")
    rate = size / (1 << 20) / max(seconds, 0.001)
    evidence.append(f"{label}: 10 MiB in {seconds:.1f} s, {rate:.2f} MiB/s")
    return rate


def phase_load_throughput(run):
    """One 10 MiB download through a session of each protocol, beside the same download
    straight from the server: the ratios hold whatever the machine's speed."""
    server, client, checks, c = run.server, run.client, run.checks, run.credentials
    with checks.check("throughput: 10 MiB through one session of each protocol, beside the "
                      "same download without the VPN") as e:
        server.succeed(f"head -c {TEN_MIB} /dev/urandom > /srv/outside-www/10m.bin")
        server.succeed(f"systemd-run --unit load-direct-web python3 -m http.server "
                       f"{DIRECT_PORT} --directory /srv/outside-www >/dev/null")
        server.wait_until_succeeds(f"ss -ltn | grep -q ':{DIRECT_PORT} '", timeout=30)
        try:
            url = f"http://{OUTSIDE}/10m.bin"
            rates = {"none": timed_download(client, f"http://{SERVER}:{DIRECT_PORT}/10m.bin",
                                            e, "without VPN (from the server)")}
            main = c.l2tp_accounts()["main"]
            ensure_ipsec(client)
            l2tp_connect(client, "main", main.address)
            client.succeed(f"ip route replace {OUTSIDE}/32 dev l2tp-main")
            rates["L2TP/IPsec"] = timed_download(client, url, e, "L2TP/IPsec")
            l2tp_disconnect(client, "main")
            rc, log = pptp_connect(client, "main", c.pptp_accounts()["main"])
            expect(rc == 0, f"pptp: pppd exited {rc}:\n{log}")
            client.succeed(f"ip route replace {OUTSIDE}/32 dev pptp-main")
            rates["PPTP"] = timed_download(client, url, e, "PPTP (MPPE-128)")
            pptp_disconnect(client, "main")
            client.execute(f"ip route del {OUTSIDE}/32 2>/dev/null")
            ikev2_trust_ca(client, server, c.ikev2_ca)
            with ikev2_connected(client, "ikev2-main"):
                rates["IKEv2"] = timed_download(client, url, e, "IKEv2")
            e.append("against the download without VPN: " + ", ".join(
                f"{name} {rate / rates['none']:.2f}" for name, rate in rates.items()
                if name != "none"))
        finally:
            server.execute("systemctl stop load-direct-web; rm -f /srv/outside-www/10m.bin")
