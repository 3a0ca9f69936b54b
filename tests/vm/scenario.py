"""The VPN as an operator and its users see it, on one Debian release.

A fresh server VM runs the self-contained installer with only its local package repository;
a client VM connects over a private link with real strongSwan, xl2tpd and pptp clients, and
reaches an "outside" web server that sits behind the server and knows no route back to the
VPN ranges. Then the installer runs a second time with -out, and the server reboots.

    scenario.py RELEASE [--installer PATH]     (RELEASE: 12 or 13)
"""

import argparse
import os
import re
import shlex
import socket
import sys
import tempfile
import time
from pathlib import Path

import images
from vm import Checks, CheckFailed, Machine, expect, free_port, grep

SERVER = "192.168.100.1"
OUTSIDE = "198.51.100.1"
EGRESS_ADDRESS = "203.0.113.1"
L2TP_RANGE = "10.10.10"
PPTP_RANGE = "192.168.30"
BATCH = "37"
DIVERSION_PORT = "12345"

CONFIG_FILES = [
    "/etc/ipsec.conf", "/etc/ipsec.secrets", "/etc/xl2tpd/xl2tpd.conf", "/etc/ppp/options.xl2tpd",
    "/etc/pptpd.conf", "/etc/ppp/pptpd-options", "/etc/ppp/chap-secrets", "/etc/nftables.conf",
    "/etc/sysctl.conf", "/etc/sysctl.d/60-vpn-installer.conf",
]
# The daemons' units, whichever of them the release has.
SERVER_UNITS = "-u ipsec -u strongswan-starter -u strongswan -u xl2tpd -u pptpd -u nftables"
# How strongSwan's starter, xl2tpd, pppd and nft say that they refused a line of their files.
REJECTED = r"(?i)unknown (keyword|option|field|parameter)|unrecogni[sz]ed|invalid|not supported|" \
           r"syntax error|parse error|deprecated|bad (option|keyword|value|argument)|" \
           r"does not exist|\berror:"


# ---- what the server's operator does

def run_installer(server, answers, flags=""):
    out = server.succeed(f"/root/vpn-installer {flags} 2>&1", timeout=1200, stdin=answers)
    return re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", out)


def closing_block(text):
    """The credentials from the installer's closing block."""
    def field(pattern):
        match = re.search(pattern, text, re.M)
        if not match:
            raise CheckFailed(f"no line matching {pattern!r} in the installer's output")
        return match.groups()
    (server_ip,) = field(r"^服务器IP: (\S+)$")
    (psk,) = field(r"^L2TP PSK: (\S+)$")
    l2tp_user, l2tp_password = field(r"^L2TP 主账号: (\S+) / 密码: (\S+)$")
    pptp_user, pptp_password = field(r"^PPTP 主账号: (\S+) / 密码: (\S+)$")
    return dict(server_ip=server_ip, psk=psk, l2tp_user=l2tp_user, l2tp_password=l2tp_password,
                pptp_user=pptp_user, pptp_password=pptp_password)


def same_answers(c):
    """The answers that reproduce the first run, in the installer's order."""
    return "\n".join([L2TP_RANGE, "1701", c["l2tp_user"], c["l2tp_password"], c["psk"],
                      PPTP_RANGE, "1723", c["pptp_user"], c["pptp_password"]]) + "\n"


def file_states(server):
    return server.succeed("for f in " + " ".join(CONFIG_FILES) + "; do "
                          "if [ -e $f ]; then echo \"$(sha256sum < $f | cut -c1-16) "
                          "$(stat -c %a $f) $f\"; else echo \"missing $f\"; fi; done")


# ---- what a user's client does

def client_ipsec_config(psk):
    conf = ("config setup\n"
            "    charondebug=\"ike 1, knl 1\"\n"
            "\n"
            "conn vpn\n"
            "    keyexchange=ikev1\n"
            "    authby=secret\n"
            "    ike=aes256-sha1-modp1024!\n"
            "    esp=aes256-sha1!\n"
            "    type=transport\n"
            "    left=192.168.100.2\n"
            "    leftprotoport=17/1701\n"
            f"    right={SERVER}\n"
            "    rightprotoport=17/1701\n"
            "    rightid=%any\n"
            "    auto=add\n")
    return conf, f': PSK "{psk}"\n'


def l2tp_accounts(c):
    return {"main": (c["l2tp_user"], c["l2tp_password"]),
            "batch": (c["l2tp_user"] + BATCH, c["l2tp_password"] + BATCH),
            "wrong": (c["l2tp_user"], c["l2tp_password"] + "x")}


def setup_client(client, c):
    ipsec_conf, secrets = client_ipsec_config(c["psk"])
    client.write_file("/etc/ipsec.conf", ipsec_conf)
    client.write_file("/etc/ipsec.secrets", secrets, "0600")
    lacs = []
    for name, (user, password) in l2tp_accounts(c).items():
        lacs.append(f"[lac {name}]\nlns = {SERVER}\npppoptfile = /etc/ppp/options.l2tp-{name}\n"
                    "length bit = yes\n")
        client.write_file(f"/etc/ppp/options.l2tp-{name}",
                          "refuse-pap\nrefuse-chap\nrefuse-mschap\nnoccp\nnoauth\n"
                          f"name {user}\npassword {password}\nifname l2tp-{name}\n"
                          f"logfile /var/log/ppp-l2tp-{name}.log\ndebug\nnodefaultroute\nnoipv6\n", "0600")
    client.write_file("/etc/xl2tpd/xl2tpd.conf", "\n".join(lacs))
    client.log_commands = [
        "ipsec statusall 2>&1 | tail -n 30",
        "journalctl -b --no-pager -n 80 -u strongswan-starter -u xl2tpd",
        "tail -n 25 /var/log/ppp-*.log",
        "ip -brief addr; ip route",
    ]


def ipsec_up(client):
    """Starts the IKE daemon if needed and brings the SA up; success is read from the log,
    not the exit status (strongSwan 6's `ipsec up` can exit 0 after a refused proposal)."""
    client.succeed("ipsec status >/dev/null 2>&1 || systemctl start strongswan-starter")
    client.wait_until_succeeds("ipsec status >/dev/null 2>&1", timeout=60)
    client.wait_until_succeeds("ipsec statusall | grep -q 'vpn:.*192.168.100.2'", timeout=60)
    out = client.execute("ipsec up vpn", timeout=90)[1]
    expect("established successfully" in out, "ipsec up vpn:\n" + out)
    return out


def l2tp_connect(client, account, address):
    """Dials the account through xl2tpd and waits for its address."""
    l2tp_connect_start(client, account)
    return client.wait_until_succeeds(
        f"ip -4 -o addr show dev l2tp-{account} | grep -F 'inet {address} peer'", timeout=120)


def l2tp_connect_start(client, account):
    client.succeed(f"rm -f /var/log/ppp-l2tp-{account}.log; systemctl start xl2tpd")
    client.wait_until_succeeds("test -p /var/run/xl2tpd/l2tp-control", timeout=30)
    client.succeed(f"echo 'c {account}' > /var/run/xl2tpd/l2tp-control")


def l2tp_disconnect(client, account):
    client.succeed(f"echo 'd {account}' > /var/run/xl2tpd/l2tp-control")
    client.wait_until_succeeds(f"! ip link show l2tp-{account} 2>/dev/null", timeout=60)


def pptp_connect(client, name, user, password):
    """pppd with the pptp client, as a Linux user would dial; returns pppd's status and log."""
    command = (f"rm -f /var/log/ppp-pptp-{name}.log; "
               f"pppd pty 'pptp {SERVER} --nolaunchpppd' require-mppe-128 refuse-pap refuse-chap "
               f"refuse-mschap noauth name {shlex.quote(user)} password {shlex.quote(password)} "
               f"ifname pptp-{name} linkname pptp-{name} logfile /var/log/ppp-pptp-{name}.log "
               "debug nodefaultroute noipv6 maxfail 1 updetach")
    rc, out = client.execute(command, timeout=150)
    if rc == 0:
        client.wait_until_succeeds(f"ip -4 -o addr show dev pptp-{name} | grep -q 'inet '", 60)
    log = client.execute(f"cat /var/log/ppp-pptp-{name}.log")[1]
    return rc, out + log


def pptp_disconnect(client, name):
    client.succeed(f"kill $(head -n1 /var/run/ppp-pptp-{name}.pid)")
    client.wait_until_succeeds(f"! ip link show pptp-{name} 2>/dev/null", timeout=60)


def fetch_outside(client, server, interface, tag):
    """Fetches a page from the outside host through interface; returns the client's view and
    the outside host's access-log line for it."""
    client.succeed(f"ip route replace {OUTSIDE}/32 dev {interface}")
    page = client.succeed(f"curl -sS --max-time 30 'http://{OUTSIDE}/?{tag}'", timeout=60)
    logged = server.wait_until_succeeds(
        f"journalctl -u outside-web --no-pager -o cat | grep -F '/?{tag} '", timeout=30)
    return page.strip(), logged.strip().splitlines()[-1]


def reach_checks(client, server, interface, server_end, tag, evidence):
    ping = client.succeed(f"ping -c 2 -W 5 {server_end}")
    evidence.append(grep(ping, r"packets transmitted")[0])
    page, logged = fetch_outside(client, server, interface, tag)
    expect(page == "outside host", f"page from the outside host: {page!r}")
    evidence.append(f"outside host log: {logged}")
    expect(logged.startswith(EGRESS_ADDRESS + " "),
           f"the outside host saw another source than the server's egress address {EGRESS_ADDRESS}")


# ---- the scenario

def scenario(release, installer, run_dir):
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
        "nft list ruleset",
    ]
    checks = Checks(f"Debian {release}", [server, client])
    started = time.monotonic()
    try:
        server.start()
        client.start()
        server.wait_for_ssh()
        client.wait_for_ssh()
        boot_seconds = time.monotonic() - started
        print(f"both machines answer ssh after {boot_seconds:.0f} s", flush=True)
        run_checks(checks, server, client, installer)
    finally:
        for machine in (client, server):
            machine.shutdown()
    checks.print_summary(f" (server image {server_image.name}, "
                         f"{time.monotonic() - started:.0f} s in all)")
    return checks.passed()


def run_checks(checks, server, client, installer):
    c = {}

    with checks.check("topology: the egress route, and the outside host reached only by the server") as e:
        route = server.succeed("ip route get 8.8.8.8")
        expect(" dev wan0 " in route, "ip route get 8.8.8.8: " + route)
        e.append("server: " + route.splitlines()[0].strip())
        server.wait_for_unit("outside-web.service")
        server.wait_until_succeeds(f"ip netns exec outside ss -ltn | grep -F '{OUTSIDE}:80'", 60)
        e.append("outside host routes: " + " | ".join(
            server.succeed("ip -n outside route").strip().splitlines()))
        server.fail(f"ip -n outside route get {L2TP_RANGE}.10")
        server.fail(f"ip -n outside route get {PPTP_RANGE}.10")
        e.append("client: " + client.fail(f"ping -c 1 -W 2 {OUTSIDE}").strip().splitlines()[-1])
        packages = server.succeed("dpkg -l strongswan\\* xl2tpd pptpd 2>/dev/null | grep ^ii || true")
        expect(packages.strip() == "", "VPN packages installed before the installer:\n" + packages)

    with checks.check("installation: fresh server, answers on standard input, offline packages") as e:
        server.copy_in(installer, "/root/vpn-installer")
        out = run_installer(server, "\n" * 9)
        c.update(closing_block(out))
        e.append(f"closing block: server {c['server_ip']}, L2TP user {c['l2tp_user']}, "
                 f"PPTP user {c['pptp_user']}")
        for unit in ["ipsec", "xl2tpd", "pptpd", "nftables"]:
            server.wait_for_unit(unit, timeout=120)
        e.append("active: ipsec xl2tpd pptpd nftables")
        unit = server.succeed("systemctl show -p Id --value ipsec").strip()
        swanctl = server.execute("systemctl is-enabled strongswan 2>/dev/null")[1].strip()
        e.append(f"IPsec unit: ipsec ({unit}); strongswan.service: {swanctl or 'none'}")
        expect(swanctl != "enabled", "the installer enabled strongswan.service (swanctl)")
        conn = server.wait_until_succeeds("ipsec statusall | grep -F 'L2TP-PSK:'", timeout=60)
        e.append("server: " + conn.strip().splitlines()[0].strip())
        e.append("installed: " + " ".join(server.succeed(
            "{ dpkg-query -W -f='${db:Status-Abbrev} ${Package}\\n' strongswan\\* charon\\* "
            "libcharon\\* 2>/dev/null || true; } | awk '$1 == \"ii\" {print $2}'").split()))

    setup_client(client, c)

    # Before any SA exists: a decrypted L2TP flow of the same addresses and ports would still
    # be in the server's connection tracking for a few minutes and pass as established.
    with checks.check("refusal: L2TP without IPsec, from a client that never set up IPsec") as e:
        expect(not grep(server.succeed("ip xfrm state; ip xfrm policy"), r"192\.168\.100\.2"),
               "the server has IPsec state for the client already")
        e.append("server: no SA and no policy for the client; nft " +
                 server.succeed("nft --version").strip())
        e += ["server: " + l.strip() for l in grep(server.succeed("nft list chain inet filter input"),
                                                   r"ipsec missing", 1)]
        cursor = server.journal_cursor()
        client_cursor = client.journal_cursor()
        l2tp_connect_start(client, "main")
        refused = client.wait_until_succeeds(
            f"journalctl --no-pager -o cat -u xl2tpd --after-cursor={shlex.quote(client_cursor)} "
            "| grep -E 'Maximum retries exceeded'", timeout=180)
        e.append("client: " + refused.strip().splitlines()[0])
        client.fail("ip link show l2tp-main 2>/dev/null")
        seen = server.journal_since(cursor, "-u xl2tpd -o cat")
        expect(not grep(seen, r"Connection established|Call established"),
               "the server's xl2tpd took the plain L2TP tunnel:\n" + seen)
        e.append("server: xl2tpd logged no tunnel or call from the client")
        client.succeed("systemctl stop xl2tpd")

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

    accounts = l2tp_accounts(c)
    for account, address in [("main", f"{L2TP_RANGE}.10"), ("batch", f"{L2TP_RANGE}.{BATCH}")]:
        user = accounts[account][0]
        with checks.check(f"L2TP/IPsec: {account} account {user} gets {address}, "
                          "reaches the server end and the outside host") as e:
            e.append("client: " + l2tp_connect(client, account, address).strip())
            reach_checks(client, server, f"l2tp-{account}", f"{L2TP_RANGE}.1",
                         f"l2tp-{account}", e)
            e += ["server: " + l for l in grep(server.succeed(
                "journalctl -b --no-pager -o cat -u xl2tpd"), rf"remote IP address {address}", 1)]
            l2tp_disconnect(client, account)

    pptp = {"main": (c["pptp_user"], c["pptp_password"], f"{PPTP_RANGE}.10"),
            "batch": (c["pptp_user"] + BATCH, c["pptp_password"] + BATCH, f"{PPTP_RANGE}.{BATCH}")}
    for name, (user, password, address) in pptp.items():
        with checks.check(f"PPTP: {name} account {user} gets {address} with MPPE-128, "
                          "reaches the server end and the outside host") as e:
            rc, log = pptp_connect(client, name, user, password)
            expect(rc == 0, f"pppd exited {rc}:\n{log}")
            mppe = grep(log, r"MPPE 128-bit", 1)
            expect(mppe, "no MPPE 128-bit line in pppd's log")
            local = grep(log, r"local  IP address", 1)
            expect(local and local[0].split()[-1] == address, f"address: {local}")
            e += ["client: " + l.strip() for l in mppe + local]
            reach_checks(client, server, f"pptp-{name}", f"{PPTP_RANGE}.1", f"pptp-{name}", e)
            pptp_disconnect(client, name)

    with checks.check("refusal: a wrong L2TP password") as e:
        cursor = server.journal_cursor()
        client.succeed("rm -f /var/log/ppp-l2tp-wrong.log; echo 'c wrong' > /var/run/xl2tpd/l2tp-control")
        log = client.wait_until_succeeds(
            "grep -iE 'authentication failed|Connection terminated' /var/log/ppp-l2tp-wrong.log",
            timeout=120)
        e += ["client: " + l.strip() for l in log.strip().splitlines()[:2]]
        client.fail("ip link show l2tp-wrong 2>/dev/null | grep -q UP")
        e += ["server: " + l for l in grep(server.journal_since(cursor, "-u xl2tpd -o cat"),
                                           r"(?i)authentication|failed", 2)]
        client.succeed("echo 'd wrong' > /var/run/xl2tpd/l2tp-control || true")

    with checks.check("refusal: a wrong PPTP password") as e:
        rc, log = pptp_connect(client, "wrong", c["pptp_user"], c["pptp_password"] + "x")
        expect(rc != 0, "pppd connected with a wrong password")
        e.append(f"client: pppd exited {rc}")
        e += ["client: " + l.strip() for l in grep(log, r"(?i)authentication failed|E=691", 2)]
        expect(grep(log, r"(?i)authentication failed"), "no authentication failure in pppd's log")

    with checks.check("second run with -out: configuration files unchanged") as e:
        before = file_states(server)
        e.append(f"{len(before.splitlines())} files before, e.g. " + before.splitlines()[0])
        run_installer(server, same_answers(c) + "\n", "-out")
        after = file_states(server)
        expect(before == after, f"before:\n{before}\nafter:\n{after}")
        e.append("sha256 and mode of each file the same after the second run")
        e += ["server: " + l for l in grep(server.succeed("iptables -t mangle -S SINGBOX"),
                                           r"TPROXY", 1)]

    with checks.check("second run with -out: the transparent listener gets an L2TP client's "
                      "connection with its original destination") as e:
        server.succeed(f"systemd-run --unit=tproxy-listener /usr/local/sbin/tproxy-listener "
                       f"{DIVERSION_PORT}")
        server.wait_until_succeeds(f"ss -ltn | grep -q ':{DIVERSION_PORT} '", timeout=30)
        ipsec_up(client)
        l2tp_connect(client, "main", f"{L2TP_RANGE}.10")
        client.succeed(f"ip route replace {OUTSIDE}/32 dev l2tp-main")
        page = client.succeed(f"curl -sS --max-time 30 http://{OUTSIDE}/", timeout=60).strip()
        expect(page == "diverted", f"page: {page!r}")
        line = server.wait_until_succeeds(
            "journalctl -u tproxy-listener --no-pager -o cat | grep 'diverted connection'",
            timeout=30).strip().splitlines()[-1]
        e.append("listener: " + line)
        expect(f"from {L2TP_RANGE}.10:" in line and line.endswith(f"to {OUTSIDE}:80"),
               "the listener did not see the client and its original destination")
        l2tp_disconnect(client, "main")
        client.succeed("systemctl stop xl2tpd")

    with checks.check("reboot: forwarding, ruleset, IPsec unit, xl2tpd and pptpd, untouched") as e:
        server.reboot()
        e.append("server: " + server.succeed("sysctl net.ipv4.ip_forward").strip())
        expect(server.succeed("sysctl -n net.ipv4.ip_forward").strip() == "1", "forwarding off")
        for unit in ["nftables", "ipsec", "xl2tpd", "pptpd"]:
            server.wait_for_unit(unit, timeout=180)
        e.append("active: nftables ipsec xl2tpd pptpd")
        ruleset = server.succeed("nft list ruleset")
        masquerade = grep(ruleset, r"masquerade", 1)
        expect(masquerade, "no masquerade rule loaded:\n" + ruleset)
        e.append("ruleset: " + masquerade[0].strip())

    with checks.check("reboot: L2TP/IPsec connects again and reaches the outside host") as e:
        client.succeed("ipsec down vpn >/dev/null 2>&1 || true")
        ipsec_up(client)
        e.append("client: " + l2tp_connect(client, "main", f"{L2TP_RANGE}.10").strip())
        reach_checks(client, server, "l2tp-main", f"{L2TP_RANGE}.1", "after-reboot-l2tp", e)
        l2tp_disconnect(client, "main")

    with checks.check("reboot: PPTP connects again and reaches the outside host") as e:
        user, password, address = pptp["main"]
        rc, log = pptp_connect(client, "main", user, password)
        expect(rc == 0, f"pppd exited {rc}:\n{log}")
        e += ["client: " + l.strip() for l in grep(log, r"MPPE 128-bit|local  IP address", 2)]
        reach_checks(client, server, "pptp-main", f"{PPTP_RANGE}.1", "after-reboot-pptp", e)
        pptp_disconnect(client, "main")

    with checks.check("journal: no configuration line rejected by the daemons (every boot)") as e:
        journal = server.succeed(f"journalctl --no-pager -o short {SERVER_UNITS}")
        (Path(server.dir) / "daemons-journal.txt").write_text(journal)
        rejected = grep(journal, REJECTED, 20)
        expect(not rejected, "lines that look like rejected configuration:\n" + "\n".join(rejected))
        e.append(f"{len(journal.splitlines())} journal lines of the daemons' units, none rejected")



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release", choices=sorted(images.CODENAMES))
    parser.add_argument("--installer", default=str(Path(__file__).resolve().parents[2]
                                                   / "build-static" / "vpn-installer"))
    args = parser.parse_args()
    if not Path(args.installer).exists():
        print(f"no installer at {args.installer}", file=sys.stderr)
        return 2
    keep = os.environ.get("VPN_VM_RUN_DIR")  # keeps serial logs and disks for a look by hand
    if keep:
        Path(keep).mkdir(parents=True, exist_ok=True)
        return 0 if scenario(args.release, args.installer, keep) else 1
    with tempfile.TemporaryDirectory(prefix=f"vpn-vm-{args.release}-") as run_dir:
        return 0 if scenario(args.release, args.installer, run_dir) else 1


if __name__ == "__main__":
    sys.exit(main())
