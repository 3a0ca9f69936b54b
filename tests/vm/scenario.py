"""The VPN as an operator and its users see it, on one Debian release.

A fresh server VM runs the self-contained installer with -ikev2 and only its local package
repository; a client VM connects over a private link with real strongSwan (IKEv1 for L2TP, and
IKEv2 with EAP-MSCHAPv2 as the built-in clients of phones and laptops do), xl2tpd and pptp
clients, and reaches an "outside" web server that sits behind the server and knows no route
back to the VPN ranges. Then the installer runs a second time with -ikev2 -out, and the server
reboots.

    scenario.py RELEASE [--installer PATH]     (RELEASE: 12 or 13)
"""

import argparse
import contextlib
import difflib
import hashlib
import itertools
import os
import re
import shlex
import socket
import sys
import tempfile
import time
from dataclasses import dataclass, replace
from pathlib import Path
from typing import NamedTuple

import images
from vm import Checks, CheckFailed, EndOfRun, Machine, expect, free_port, grep

SERVER = "192.168.100.1"
CLIENT = "192.168.100.2"
OUTSIDE = "198.51.100.1"
# The only traffic an IKEv2 test connection tunnels: a 0.0.0.0/0 policy on the client would
# swallow the harness's ssh.
OUTSIDE_NET = "198.51.100.0/24"
EGRESS = "wan0"
EGRESS_ADDRESS = "203.0.113.1"
L2TP_RANGE = "10.10.10"
PPTP_RANGE = "192.168.30"
IKEV2_POOL = "10.10.20"
BATCH = "37"
DIVERSION_PORT = "12345"

# Each file the installer writes, with the mode it must have: 0600 where it holds a secret,
# 0755 for the ruleset (Debian ships /etc/nftables.conf as an executable nft script, and an
# existing file keeps its mode), 0644 for the rest.
CONFIG_FILES = {
    "/etc/ipsec.conf": "644",
    "/etc/ipsec.secrets": "600",
    "/etc/xl2tpd/xl2tpd.conf": "644",
    "/etc/ppp/options.xl2tpd": "644",
    "/etc/pptpd.conf": "644",
    "/etc/ppp/pptpd-options": "644",
    "/etc/ppp/chap-secrets": "600",
    "/etc/nftables.conf": "755",
    "/etc/sysctl.conf": "644",
    "/etc/sysctl.d/60-vpn-installer.conf": "644",
}
# The IKEv2 files, with their modes: the server's key is a secret; the rest is public, in a
# folder of client files that is root's alone.
CLIENT_FILES_DIR = "/root/vpn-clients"
CLIENT_FILES_DIR_MODE = "700"
IKEV2_FILES = {
    "/etc/ipsec.d/certs/vpn-server.crt": "644",
    "/etc/ipsec.d/private/vpn-server.key": "600",
    "/etc/ipsec.d/cacerts/vpn-ca.crt": "644",
    f"{CLIENT_FILES_DIR}/ca.crt": "644",
    f"{CLIENT_FILES_DIR}/ikev2.mobileconfig": "644",
    f"{CLIENT_FILES_DIR}/ikev2.sswan": "644",
    f"{CLIENT_FILES_DIR}/ikev2-windows.ps1": "644",
}
INSTALLED_FILES = {**CONFIG_FILES, **IKEV2_FILES}
# Where the client keeps the CA that proves the server.
CLIENT_CA = "/etc/ipsec.d/cacerts/vpn-ca.crt"
# The daemons' units, whichever of them the release has.
SERVER_UNITS = "-u ipsec -u strongswan-starter -u strongswan -u xl2tpd -u pptpd -u nftables"
# How strongSwan's starter, xl2tpd, pppd and nft say that they refused a line of their files.
REJECTED = r"(?i)unknown (keyword|option|field|parameter)|unrecogni[sz]ed|invalid|not supported|" \
           r"syntax error|parse error|deprecated|bad (option|keyword|value|argument)|" \
           r"does not exist|\berror:"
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


# ---- what the operator is told

class Account(NamedTuple):
    user: str
    password: str
    address: str  # the address chap-secrets gives the account


@dataclass(frozen=True)
class Credentials:
    """What the installer's closing block tells the operator, and the passwords of the batch
    accounts used here, which the closing block sends the operator to chap-secrets for."""
    server_ip: str
    psk: str
    l2tp_user: str
    l2tp_password: str
    pptp_user: str
    pptp_password: str
    l2tp_batch_password: str = ""
    pptp_batch_password: str = ""
    # The closing block's IKEv2 lines: the address users type as server and remote ID, where
    # the CA and the three device profiles are, and the warnings after them.
    ikev2_server: str = ""
    ikev2_ca: str = ""
    ikev2_profiles: tuple[str, ...] = ()
    ikev2_notices: tuple[str, ...] = ()

    @classmethod
    def from_closing_block(cls, text):
        def field(pattern):
            match = re.search(pattern, text, re.M)
            if not match:
                raise CheckFailed(f"no line matching {pattern!r} in the installer's output")
            return match.groups()
        (server_ip,) = field(r"^服务器IP: (\S+)$")
        (psk,) = field(r"^L2TP PSK: (\S+)$")
        l2tp_user, l2tp_password = field(r"^L2TP 主账号: (\S+) / 密码: (\S+)$")
        pptp_user, pptp_password = field(r"^PPTP 主账号: (\S+) / 密码: (\S+)$")
        (ikev2_server,) = field(r"^IKEv2 服务器地址: (\S+) \(远程 ID 也填这个地址\)$")
        field(r"^IKEv2 账号: 与 L2TP 账号相同")
        (ikev2_ca,) = field(r"^IKEv2 CA 证书: (\S+)$")
        (profiles,) = field(r"^IKEv2 配置文件: (.+)$")
        after = text[text.index("IKEv2 配置文件: "):].splitlines()[1:]
        notices = tuple(l.strip() for l in itertools.takewhile(
            lambda l: re.match(r"\[提示\] (警告: |已生成新的 CA)", l), after))
        return cls(server_ip, psk, l2tp_user, l2tp_password, pptp_user, pptp_password,
                   ikev2_server=ikev2_server, ikev2_ca=ikev2_ca,
                   ikev2_profiles=tuple(re.findall(r"(/\S+) \(", profiles)),
                   ikev2_notices=notices)

    def answers(self):
        """The answers that reproduce the first run, in the installer's order."""
        return "\n".join([L2TP_RANGE, "1701", self.l2tp_user, self.l2tp_password, self.psk,
                          PPTP_RANGE, "1723", self.pptp_user, self.pptp_password]) + "\n"

    def l2tp_accounts(self):
        return {"main": Account(self.l2tp_user, self.l2tp_password, f"{L2TP_RANGE}.10"),
                "batch": Account(self.l2tp_user + BATCH, self.l2tp_batch_password,
                                 f"{L2TP_RANGE}.{BATCH}"),
                "wrong": Account(self.l2tp_user, self.l2tp_password + "x", "")}

    def ikev2_accounts(self):
        """IKEv2 has the L2TP accounts (its addresses come from the pool, not chap-secrets)."""
        return self.l2tp_accounts()

    def pptp_accounts(self):
        return {"main": Account(self.pptp_user, self.pptp_password, f"{PPTP_RANGE}.10"),
                "batch": Account(self.pptp_user + BATCH, self.pptp_batch_password,
                                 f"{PPTP_RANGE}.{BATCH}"),
                "wrong": Account(self.pptp_user, self.pptp_password + "x", "")}


@dataclass
class Run:
    """One release's run: the machines, and what the installation told the operator."""
    release: str
    checks: Checks
    server: Machine
    client: Machine
    installer: str
    credentials: Credentials | None = None


# ---- what the server's operator does

def run_installer(server, answers, flags=""):
    out = server.succeed(f"/root/vpn-installer {flags} 2>&1", timeout=1200, stdin=answers)
    return re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", out)


def chap_secret(server, user, daemon):
    """The password /etc/ppp/chap-secrets gives user for daemon (l2tpd or pptpd)."""
    out = server.succeed(f"awk '$1 == \"{user}\" && $2 == \"{daemon}\" {{print $3}}' "
                         "/etc/ppp/chap-secrets")
    secrets = out.split()
    expect(len(secrets) == 1, f"chap-secrets has {len(secrets)} lines for {user} and {daemon}")
    return secrets[0].strip('"')


def file_states(server):
    """Digest, mode and owner of each file the installer writes (INSTALLED_FILES) and of the
    folder of client files (its listing's digest); fails when one is missing, has another
    mode, or the folder holds anything else."""
    out = server.succeed(
        "for f in " + " ".join(INSTALLED_FILES) + "; do "
        "if [ -f $f ]; then echo \"$(sha256sum < $f | cut -c1-16) $(stat -L -c '%a %U:%G' $f) $f\"; "
        "else echo \"missing - - $f\"; fi; done")
    states = {}
    for line in out.splitlines():
        sha, mode, owner, path = line.split()
        states[path] = (sha, mode, owner)
    missing = [path for path, (sha, _, _) in states.items() if sha == "missing"]
    expect(not missing, "missing: " + " ".join(missing))
    wrong = [f"{path}: mode {mode} owner {owner}, expected mode {INSTALLED_FILES[path]} owner root:root"
             for path, (_, mode, owner) in states.items()
             if mode != INSTALLED_FILES[path] or owner != "root:root"]
    expect(not wrong, "\n".join(wrong))
    listing = sorted(server.succeed(f"ls -A {CLIENT_FILES_DIR}").split())
    expected = sorted(Path(p).name for p in INSTALLED_FILES if p.startswith(CLIENT_FILES_DIR + "/"))
    expect(listing == expected, f"{CLIENT_FILES_DIR} holds {listing}, expected {expected}")
    mode, owner = server.succeed(f"stat -c '%a %U:%G' {CLIENT_FILES_DIR}").split()
    expect(mode == CLIENT_FILES_DIR_MODE and owner == "root:root",
           f"{CLIENT_FILES_DIR}: mode {mode} owner {owner}, expected mode "
           f"{CLIENT_FILES_DIR_MODE} owner root:root")
    states[CLIENT_FILES_DIR + "/"] = (hashlib.sha256(" ".join(listing).encode()).hexdigest()[:16],
                                      mode, owner)
    return states


def modes_line(states):
    return "modes: " + ", ".join(f"{Path(path).name}{'/' if path.endswith('/') else ''} {mode}"
                                 for path, (_, mode, _) in states.items())


def server_ppp_interface(server, address):
    """The server's ppp interface whose peer is address, or "" when none is."""
    out = server.execute(f"ip -4 -o addr show | grep -F 'peer {address}/'")[1]
    return out.split()[1] if out.strip() else ""


def rx_packets(server, interface):
    """The packets interface received, or None once it is gone."""
    rc, out = server.execute(f"cat /sys/class/net/{interface}/statistics/rx_packets")
    return int(out) if rc == 0 else None


# ---- what a user's client does

class Ikev2Row(NamedTuple):
    """A built-in client's default proposals, offered strictly by a client conn, and what the
    server must agree on with them."""
    conn: str
    who: str
    ike: str
    esp: str
    ike_agreed: str
    esp_agreed: str


IKEV2_ROWS = [
    Ikev2Row("ikev2-windows", "Windows", "aes256-sha1-modp1024", "aes256-sha1",
             "AES_CBC_256/HMAC_SHA1_96/PRF_HMAC_SHA1/MODP_1024", "AES_CBC_256/HMAC_SHA1_96"),
    Ikev2Row("ikev2-apple", "iOS/macOS", "aes256-sha256-modp2048", "aes256-sha256",
             "AES_CBC_256/HMAC_SHA2_256_128/PRF_HMAC_SHA2_256/MODP_2048",
             "AES_CBC_256/HMAC_SHA2_256_128"),
    Ikev2Row("ikev2-android-x25519", "Android, Curve25519", "aes256gcm16-prfsha256-curve25519",
             "aes256gcm16", "AES_GCM_16_256/PRF_HMAC_SHA2_256/CURVE_25519", "AES_GCM_16_256"),
    Ikev2Row("ikev2-android-ecp256", "Android, ECP 256", "aes256gcm16-prfsha256-ecp256",
             "aes256-sha256", "AES_GCM_16_256/PRF_HMAC_SHA2_256/ECP_256",
             "AES_CBC_256/HMAC_SHA2_256_128"),
]


def client_ipsec_config(credentials):
    """The client's ipsec.conf and ipsec.secrets: the IKEv1 conn for L2TP, and IKEv2 conns as
    the closing block tells a user to set up a device (server address as remote ID, EAP with
    the L2TP account), one for each account and one for each built-in client's proposals."""
    accounts = credentials.ikev2_accounts()
    conf = ("config setup\n"
            "    charondebug=\"ike 1, knl 1\"\n"
            "\n"
            "conn vpn\n"
            "    keyexchange=ikev1\n"
            "    authby=secret\n"
            "    ike=aes256-sha1-modp1024!\n"
            "    esp=aes256-sha1!\n"
            "    type=transport\n"
            f"    left={CLIENT}\n"
            "    leftprotoport=17/1701\n"
            f"    right={SERVER}\n"
            "    rightprotoport=17/1701\n"
            "    rightid=%any\n"
            "    auto=add\n"
            "\n"
            # Not loaded itself: the part every IKEv2 conn below shares.
            "conn ikev2\n"
            "    keyexchange=ikev2\n"
            f"    left={CLIENT}\n"
            "    leftsourceip=%config\n"
            "    leftauth=eap-mschapv2\n"
            f"    eap_identity={accounts['main'].user}\n"
            f"    right={SERVER}\n"
            f"    rightid={credentials.ikev2_server}\n"
            "    rightauth=pubkey\n"
            f"    rightsubnet={OUTSIDE_NET}\n"
            "    keyingtries=1\n"
            "    auto=ignore\n"
            "\n"
            "conn ikev2-main\n"
            "    also=ikev2\n"
            "    auto=add\n"
            "\n"
            "conn ikev2-batch\n"
            "    also=ikev2\n"
            f"    eap_identity={accounts['batch'].user}\n"
            "    auto=add\n")
    for row in IKEV2_ROWS:
        conf += (f"\nconn {row.conn}\n"
                 "    also=ikev2\n"
                 f"    ike={row.ike}!\n"
                 f"    esp={row.esp}!\n"
                 "    auto=add\n")
    return conf, client_secrets(credentials.psk, accounts["main"], accounts["batch"])


def client_secrets(psk, *accounts):
    return f': PSK "{psk}"\n' + "".join(f'{a.user} : EAP "{a.password}"\n' for a in accounts)


def setup_client(client, credentials):
    ipsec_conf, secrets = client_ipsec_config(credentials)
    client.write_file("/etc/ipsec.conf", ipsec_conf)
    client.write_file("/etc/ipsec.secrets", secrets, "0600")
    lacs = []
    for name, account in credentials.l2tp_accounts().items():
        lacs.append(f"[lac {name}]\nlns = {SERVER}\npppoptfile = /etc/ppp/options.l2tp-{name}\n"
                    "length bit = yes\n")
        client.write_file(f"/etc/ppp/options.l2tp-{name}",
                          "refuse-pap\nrefuse-chap\nrefuse-mschap\nnoccp\nnoauth\n"
                          f"name {account.user}\npassword {account.password}\n"
                          f"ifname l2tp-{name}\nlogfile /var/log/ppp-l2tp-{name}.log\n"
                          "debug\nnodefaultroute\nnoipv6\n", "0600")
    client.write_file("/etc/xl2tpd/xl2tpd.conf", "\n".join(lacs))
    client.log_commands = [
        "ipsec statusall 2>&1",
        "journalctl -b --no-pager -n 80 -u strongswan-starter -u xl2tpd",
        "tail -n 25 /var/log/ppp-*.log",
        "ip -brief addr; ip route",
    ]


def start_charon(client):
    """Starts the client's IKE daemon unless it runs (a check may have stopped it)."""
    client.succeed("ipsec status >/dev/null 2>&1 || systemctl start strongswan-starter")


def ipsec_up(client):
    """Starts the IKE daemon if needed and brings the SA up; success is read from the log,
    not the exit status (strongSwan 6's `ipsec up` can exit 0 after a refused proposal)."""
    start_charon(client)
    client.wait_until_succeeds("ipsec status >/dev/null 2>&1", timeout=60)
    client.wait_until_succeeds(f"ipsec statusall | grep -q 'vpn:.*{CLIENT}'", timeout=60)
    out = client.execute("ipsec up vpn", timeout=90)[1]
    expect("established successfully" in out, "ipsec up vpn:\n" + out)
    return out


def ensure_ipsec(client):
    """Brings the SA up unless it is up already (an earlier check may have taken it down)."""
    if client.execute("ipsec status vpn 2>/dev/null | grep -q INSTALLED")[0] != 0:
        ipsec_up(client)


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


def pptp_connect(client, name, account):
    """pppd with the pptp client, as a Linux user would dial; returns pppd's status and log."""
    command = (f"rm -f /var/log/ppp-pptp-{name}.log; "
               f"pppd pty 'pptp {SERVER} --nolaunchpppd' require-mppe-128 refuse-pap refuse-chap "
               f"refuse-mschap noauth name {shlex.quote(account.user)} "
               f"password {shlex.quote(account.password)} "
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
    """Fetches a page from the outside host through interface (None: through the IKEv2 tunnel,
    which charon routes itself); returns the client's view and the outside host's access-log
    line for it."""
    if interface:
        client.succeed(f"ip route replace {OUTSIDE}/32 dev {interface}")
    page = client.succeed(f"curl -sS --max-time 30 'http://{OUTSIDE}/?{tag}'", timeout=60)
    logged = server.wait_until_succeeds(
        f"journalctl -u outside-web --no-pager -o cat | grep -F '/?{tag} '", timeout=30)
    return page.strip(), logged.strip().splitlines()[-1]


def outside_through_masquerade(client, server, interface, tag, evidence):
    """The outside host's page through interface (None: the IKEv2 tunnel), seen by the outside
    host as coming from the server's egress address."""
    page, logged = fetch_outside(client, server, interface, tag)
    expect(page == "outside host", f"page from the outside host: {page!r}")
    evidence.append(f"outside host log: {logged}")
    expect(logged.startswith(EGRESS_ADDRESS + " "),
           f"the outside host saw another source than the server's egress address {EGRESS_ADDRESS}")


def reach_checks(client, server, interface, server_end, tag, evidence):
    ping = client.succeed(f"ping -c 2 -W 5 {server_end}")
    evidence.append(grep(ping, r"packets transmitted")[0])
    outside_through_masquerade(client, server, interface, tag, evidence)


# ---- IKEv2, as a device with the closing block's settings connects

class Ikev2Sa(NamedTuple):
    """What the client's `ipsec statusall` says of one conn's SAs ("" where it says nothing)."""
    state: str      # the IKE SA: "ESTABLISHED 2 seconds ago, ..."
    ike: str        # the IKE proposal agreed on
    child: str      # the CHILD_SA: "INSTALLED, TUNNEL, ..."
    esp: str        # the ESP proposal agreed on
    bytes_in: int   # what came in through the CHILD_SA
    selectors: str  # "10.10.20.1/32 === 198.51.100.0/24": the virtual address, then the outside

    @property
    def virtual_ip(self):
        return self.selectors.split("/")[0] if self.selectors else ""


def ikev2_sa(client, conn):
    status = client.succeed(f"ipsec statusall {conn}")

    def first(pattern):
        match = re.search(pattern, status, re.M)
        return match.group(1).strip() if match else ""
    ike = rf"^\s*{re.escape(conn)}\[\d+\]: "
    child = rf"^\s*{re.escape(conn)}\{{\d+\}}:\s+"
    return Ikev2Sa(first(ike + r"(ESTABLISHED.*)$"), first(ike + r"IKE proposal: (\S+)"),
                   first(child + r"(INSTALLED.*)$"),
                   first(child + r"([A-Z][A-Z0-9_/]*), \d+ bytes_i"),
                   int(first(child + r"[A-Z][A-Z0-9_/]*, (\d+) bytes_i") or 0),
                   first(child + r"(\S+ === \S+)$"))


def ikev2_up(client, conn):
    """Asks the client's charon to bring conn up; returns its log and what `ipsec statusall`
    says next. Whether it came up is read from the status: `ipsec up`'s exit status means
    nothing."""
    start_charon(client)
    client.wait_until_succeeds(f"ipsec statusall | grep -q '^ *{conn}: '", timeout=60)
    log = client.execute(f"ipsec up {conn}", timeout=90)[1]
    return log, ikev2_sa(client, conn)


@contextlib.contextmanager
def ikev2_connected(client, conn):
    """conn up for the block and down after it, whatever the block did: charon routes the
    outside network into the tunnel ahead of the main table, where the L2TP and PPTP checks put
    their routes."""
    try:
        log, sa = ikev2_up(client, conn)
        expect(sa.state and sa.child.startswith("INSTALLED, TUNNEL"),
               f"{conn} not established; ipsec up {conn}:\n{log}\nipsec statusall: {sa}")
        yield log, sa
    finally:
        client.execute(f"ipsec down {conn} >/dev/null 2>&1", timeout=60)


def ikev2_trust_ca(client, server, ca_path):
    """Puts the CA the closing block names on the client and has charon read it; returns the
    CA's subject as charon lists it."""
    client.write_file(CLIENT_CA, server.succeed(f"cat {shlex.quote(ca_path)}"))
    start_charon(client)
    client.wait_until_succeeds("ipsec rereadcacerts", timeout=60)
    listed = client.wait_until_succeeds("ipsec listcacerts | grep -m1 'subject:'", timeout=30)
    return listed.strip()


def server_lease(server, user):
    """The pool address `ipsec leases` shows online for user on the server, or ""."""
    for line in server.succeed("ipsec leases").splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] == "online" and fields[2] == f"'{user}'":
            return fields[0]
    return ""


def charon_log(server, cursor):
    """The server's charon lines since cursor (charon's own syslog lines, not the starter's
    late copy of them)."""
    return server.journal_since(cursor, identifier="charon")


def legacy_provider(server):
    """Which package gives OpenSSL's legacy provider (MD4 for MSCHAPv2), with its version."""
    owner = server.succeed("dpkg -S '*/ossl-modules/legacy.so' | head -n1").strip()
    package = owner.split(":")[0]
    version = server.succeed(f"dpkg-query -W -f='${{Version}}' {package}").strip()
    return package, version, owner.split(": ", 1)[-1]


def ikev2_reach_checks(client, server, conn, user, sa, tag, evidence):
    """user's lease from the pool, and the outside host through the masquerade."""
    lease = server_lease(server, user)
    evidence.append(f"client: {conn} IKE {sa.ike}, ESP {sa.esp}, virtual IP {sa.virtual_ip}; "
                    f"server lease: {lease or 'none online'}")
    expect(sa.virtual_ip.startswith(IKEV2_POOL + ".") and lease == sa.virtual_ip,
           f"the client's virtual IP {sa.virtual_ip!r} is not the server's lease {lease!r} "
           f"from {IKEV2_POOL}.0/24")
    outside_through_masquerade(client, server, None, tag, evidence)


# ---- the phases, in the order a run goes through them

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


def phase_installation(run):
    server, checks = run.server, run.checks
    with checks.check("installation with -ikev2: fresh server, answers on standard input, "
                      "offline packages") as e:
        server.copy_in(run.installer, "/root/vpn-installer")
        out = run_installer(server, "\n" * 9, "-ikev2")
        credentials = Credentials.from_closing_block(out)
        e.append(f"closing block: server {credentials.server_ip}, "
                 f"L2TP user {credentials.l2tp_user}, PPTP user {credentials.pptp_user}")
        e.append(f"closing block, IKEv2: server and remote ID {credentials.ikev2_server}, "
                 f"CA {credentials.ikev2_ca}, profiles {' '.join(credentials.ikev2_profiles)}")
        e += ["closing block, IKEv2: " + l for l in credentials.ikev2_notices]
        named = {credentials.ikev2_ca, *credentials.ikev2_profiles}
        expect(named == {p for p in IKEV2_FILES if p.startswith(CLIENT_FILES_DIR + "/")},
               f"the closing block names {sorted(named)}, not the files in {CLIENT_FILES_DIR}")
        credentials = replace(
            credentials,
            l2tp_batch_password=chap_secret(server, credentials.l2tp_user + BATCH, "l2tpd"),
            pptp_batch_password=chap_secret(server, credentials.pptp_user + BATCH, "pptpd"))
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
        run.credentials = credentials
    if not checks.last_passed():
        run.credentials = None
        raise EndOfRun("the installation failed")

    with checks.check("files: each one the installer writes is there, owned by root, secrets "
                      f"0600 (the IKEv2 key too), the ruleset 0755, {CLIENT_FILES_DIR} 0700 with "
                      "only the client files, the rest 0644") as e:
        states = file_states(server)
        e.append(f"{len(states)} files; " + modes_line(states))

    with checks.check("IKEv2 packages: eap-mschapv2 and eap-identity loaded by charon, MD4 from "
                      "OpenSSL's legacy provider") as e:
        # apt's history has one paragraph a command: the installer's is the one that names
        # the IKEv2 plugins.
        history = server.succeed("cat /var/log/apt/history.log").split("\n\n")
        ours = [h for h in history if grep(h, r"^Commandline: .*libcharon-extra-plugins")]
        expect(ours, "no apt command with the IKEv2 packages in /var/log/apt/history.log")
        e += ["apt: " + l for l in grep(ours[-1], r"^Commandline: ", 1)]
        installed = re.findall(r"([\w.+-]+):\w+ \(([^)]*)\)", " ".join(grep(ours[-1], r"^Install: ")))
        e.append(f"apt installed {len(installed)} packages, for IKEv2: " + ", ".join(
            f"{n} {v.split(',')[0]}" for n, v in installed
            if re.match(r"libcharon|openssl-provider", n)))
        for name in ["libcharon-extauth-plugins", "libcharon-extra-plugins"]:
            expect(server.execute(f"dpkg-query -W -f='${{db:Status-Abbrev}}' {name} | grep -q ^ii")[0]
                   == 0, f"{name} not installed")
        # The charon the installer started last: apt's own start came before the plugins.
        journal = server.succeed("journalctl -b --no-pager -o cat -t charon")
        plugins = grep(journal, r"loaded plugins:", 100)
        loaded = plugins[-1].split("loaded plugins:")[1].split() if plugins else []
        expect({"eap-identity", "eap-mschapv2", "openssl"} <= set(loaded),
               "charon did not load eap-identity, eap-mschapv2 and openssl: " + " ".join(loaded))
        e.append(f"charon: {len(loaded)} plugins loaded, among them eap-identity eap-mschapv2 "
                 "openssl")
        package, version, path = legacy_provider(server)
        e.append(f"OpenSSL's legacy provider: {path} from {package} {version}")
        providers = grep(journal, r"providers loaded by OpenSSL", 100)[-1:]
        e += ["charon: " + l.strip() for l in providers]
        expect(providers and re.search(r"\blegacy\b", providers[0]),
               "charon did not log the legacy provider among OpenSSL's providers")
        if run.release == "13":
            depends = server.succeed("dpkg-query -W -f='${Depends}' libssl3t64").strip()
            e.append(f"libssl3t64 Depends: {depends}")
            expect(package == "openssl-provider-legacy" and "openssl-provider-legacy" in depends,
                   "the legacy provider does not come from openssl-provider-legacy, a dependency "
                   "of libssl3t64")
        else:
            expect(package == "libssl3", f"the legacy provider comes from {package}, not libssl3")
            e.append("MD4 through libssl3: shown by the EAP-MSCHAPv2 logins below")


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


def phase_ikev2(run):
    server, client, checks, c = run.server, run.client, run.checks, run.credentials
    main = c.ikev2_accounts()["main"]
    with checks.check(f"IKEv2: main account {main.user}, EAP-MSCHAPv2, the server proven by "
                      f"{c.ikev2_ca}; a lease from {IKEV2_POOL}.0/24, the outside host through the "
                      "masquerade, a 1 MiB download") as e:
        e.append("client: CA " + ikev2_trust_ca(client, server, c.ikev2_ca) +
                 f"; rightid={c.ikev2_server}, rightsubnet={OUTSIDE_NET}")
        cursor = server.journal_cursor()
        with ikev2_connected(client, "ikev2-main") as (log, sa):
            e += ["client: " + l.strip() for l in grep(
                log, r"authentication of '.*' with RSA\S* successful|EAP_MSCHAPV2 succeeded|"
                     r"installing new virtual IP", 3)]
            e.append(f"client: ikev2-main {sa.state}")
            ikev2_reach_checks(client, server, "ikev2-main", main.user, sa, "ikev2-main", e)
            got = client.succeed(f"curl -sS --max-time 120 -o /tmp/1m.bin -w '%{{size_download}} "
                                 f"%{{time_total}}' http://{OUTSIDE}/1m.bin; echo; "
                                 "sha256sum < /tmp/1m.bin", timeout=150).split()
            size, seconds, digest = int(got[0]), float(got[1]), got[2]
            intact = digest == hashlib.sha256(images.ONE_MIB).hexdigest()
            after = ikev2_sa(client, "ikev2-main")
            e.append(f"client: /1m.bin {size} bytes in {seconds:.1f} s, sha256 "
                     f"{'as served' if intact else digest}; "
                     f"the CHILD_SA took in {after.bytes_in} bytes")
            expect(size == len(images.ONE_MIB) and intact,
                   "the download is not the outside host's /1m.bin")
            expect(after.bytes_in >= len(images.ONE_MIB), "the download did not come through the tunnel")
            e += ["server: " + l for l in grep(server.succeed("ipsec statusall IKEv2-EAP"),
                                               r"IKEv2-EAP\[\d+\]: (ESTABLISHED|Remote EAP)", 2)]
        server_lines = grep(charon_log(server, cursor),
                            r"EAP_MSCHAPV2 succeeded|assigning virtual IP|IKE_SA IKEv2-EAP.* established", 3)
        e += ["server: " + l for l in server_lines]
        expect(grep("\n".join(server_lines), r"EAP_MSCHAPV2 succeeded"),
               "the server's charon logged no EAP-MSCHAPv2 success")
        e.append(f"MD4 for MSCHAPv2 from {' '.join(legacy_provider(server)[:2])}")

    for row in IKEV2_ROWS:
        with checks.check(f"IKEv2 proposals: {row.who} (ike {row.ike}, esp {row.esp}) "
                          "establishes") as e:
            with ikev2_connected(client, row.conn) as (log, sa):
                e.append(f"client: IKE {sa.ike}, ESP {sa.esp}, virtual IP {sa.virtual_ip}")
                e += ["server: " + l.strip() for l in grep(
                    server.succeed("ipsec statusall IKEv2-EAP"), r"IKEv2-EAP\[\d+\]: IKE proposal", 1)]
                expect(sa.ike == row.ike_agreed, f"IKE proposal {sa.ike}, expected {row.ike_agreed}")
                expect(sa.esp == row.esp_agreed, f"ESP proposal {sa.esp}, expected {row.esp_agreed}")
                expect(sa.virtual_ip.startswith(IKEV2_POOL + "."),
                       f"virtual IP {sa.virtual_ip!r} not from the pool")

    batch = c.ikev2_accounts()["batch"]
    with checks.check(f"IKEv2: batch account {batch.user} (password from chap-secrets) gets a "
                      "lease") as e:
        with ikev2_connected(client, "ikev2-batch") as (log, sa):
            lease = server_lease(server, batch.user)
            e.append(f"client: ikev2-batch {sa.state}; virtual IP {sa.virtual_ip}; "
                     f"server lease for {batch.user}: {lease or 'none online'}")
            expect(lease and lease == sa.virtual_ip, "no lease for the batch account")


def phase_ikev2_refusals(run):
    server, client, checks, c = run.server, run.client, run.checks, run.credentials
    wrong = c.ikev2_accounts()["wrong"]
    with checks.check("IKEv2 refusal: a wrong password (EAP-MS-CHAPv2 fails on both ends, "
                      "no lease)") as e:
        cursor = server.journal_cursor()
        client.write_file("/etc/ipsec.secrets", client_secrets(c.psk, wrong), "0600")
        try:
            client.succeed("ipsec rereadsecrets")
            log, sa = ikev2_up(client, "ikev2-main")
        finally:
            client.write_file("/etc/ipsec.secrets", client_ipsec_config(c)[1], "0600")
            client.succeed("ipsec rereadsecrets; ipsec down ikev2-main >/dev/null 2>&1 || true")
        client_lines = grep(log, r"EAP-MS-CHAPv2 failed|AUTH_FAILED", 3)
        e += ["client: " + l.strip() for l in client_lines]
        expect(not sa.state, f"ikev2-main established with a wrong password: {sa.state}")
        expect(grep(log, r"EAP-MS-CHAPv2 failed") and grep(log, r"AUTH_FAILED"),
               "the client did not log the EAP-MS-CHAPv2 failure and AUTH_FAILED:\n" + log)
        e += ["server: " + l for l in server.wait_for_log(
            cursor, r"EAP-MS-CHAPv2 verification failed", 30, identifier="charon")[:1]]
        lease = server_lease(server, wrong.user)
        e.append(f"server: lease online for {wrong.user}: {lease or 'none'}")
        expect(not lease, "the server leased an address after a wrong password")

    with checks.check(f"IKEv2 refusal: a client without the CA refuses the server "
                      f"'{c.ikev2_server}'") as e:
        cursor = server.journal_cursor()
        client.succeed(f"rm -f {CLIENT_CA}")
        # `ipsec rereadcacerts` keeps a CA whose file is gone: only a new charon forgets it.
        client.succeed("systemctl restart strongswan-starter")
        try:
            log, sa = ikev2_up(client, "ikev2-main")
            cas = client.succeed("ipsec listcacerts")
        finally:
            ikev2_trust_ca(client, server, c.ikev2_ca)
        e.append("client: ipsec listcacerts: " + (
            " | ".join(grep(cas, r"subject:")) or "no CA"))
        expect(not grep(cas, r"subject:"), "the client still knows a CA")
        refused = grep(log, r"no trusted RSA public key found|AUTH_FAILED", 3)
        e += ["client: " + l.strip() for l in refused]
        expect(not sa.state, f"ikev2-main established without the CA: {sa.state}")
        expect(grep(log, rf"no trusted RSA public key found for '{re.escape(c.ikev2_server)}'"),
               "the client did not refuse the server's certificate:\n" + log)
        server_lines = charon_log(server, cursor)
        e += ["server: " + l for l in grep(
            server_lines, r"generating IKE_AUTH response 1 \[ IDr|N\(AUTH_FAILED\)", 2)]
        expect(not grep(server_lines, r"EAP/RES/"),
               "the client answered the server's EAP before it trusted the server")
        expect(not server_lease(server, c.l2tp_user), "the server leased an address")
        e.append("server: no EAP answer from the client (not even its identity), no lease")


def phase_second_run(run):
    server, client, checks = run.server, run.client, run.checks
    with checks.check("second run with -ikev2 -out: every file unchanged, the IKEv2 certificate, "
                      "key, CA and client files included") as e:
        before = file_states(server)
        e.append(f"{len(before)} files before, each with its mode; " + modes_line(before))
        out = run_installer(server, run.credentials.answers() + "\n", "-ikev2 -out")
        again = Credentials.from_closing_block(out)
        e.append(f"closing block, IKEv2: server {again.ikev2_server}, CA {again.ikev2_ca}; "
                 + (" ".join(again.ikev2_notices) or "no warning"))
        expect(again.ikev2_server == run.credentials.ikev2_server
               and again.ikev2_ca == run.credentials.ikev2_ca,
               "the second run's closing block names another IKEv2 server or CA")
        expect(not grep(" ".join(again.ikev2_notices), r"新的 CA"),
               "the second run says it made a new CA")
        after = file_states(server)
        changed = [f"{path}: {before[path]} -> {after[path]}"
                   for path in before if before[path] != after[path]]
        expect(not changed, "changed by the second run:\n" + "\n".join(changed))
        e.append("sha256, mode and owner of each file (and the folder's listing) the same after "
                 "the second run")
        e += ["server: " + l for l in grep(server.succeed("iptables -t mangle -S SINGBOX"),
                                           r"TPROXY", 4)]

    with checks.check("second run with -out: the transparent listener gets an L2TP client's "
                      "connection with its original destination") as e:
        server.succeed(f"systemd-run --unit=tproxy-listener /usr/local/sbin/tproxy-listener "
                       f"{DIVERSION_PORT}")
        server.wait_until_succeeds(f"ss -ltn | grep -q ':{DIVERSION_PORT} '", timeout=30)
        ensure_ipsec(client)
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

    with checks.check("second run with -out: the transparent listener gets an IKEv2 client's "
                      "connection with its original destination") as e:
        server.wait_until_succeeds(f"ss -ltn | grep -q ':{DIVERSION_PORT} '", timeout=30)
        with ikev2_connected(client, "ikev2-main") as (log, sa):
            e.append(f"client: ikev2-main {sa.state}; virtual IP {sa.virtual_ip}")
            page = client.succeed(f"curl -sS --max-time 30 http://{OUTSIDE}/", timeout=60).strip()
            expect(page == "diverted", f"page: {page!r}")
            line = server.wait_until_succeeds(
                "journalctl -u tproxy-listener --no-pager -o cat | "
                f"grep -F 'diverted connection from {sa.virtual_ip}:'",
                timeout=30).strip().splitlines()[-1]
            e.append("listener: " + line)
            expect(line.endswith(f"to {OUTSIDE}:80"),
                   "the listener did not see the client's original destination")


def monotonic_us(server, unit, prop):
    return int(server.succeed(f"systemctl show -p {prop} --value {unit}").strip() or 0)


def phase_reboot(run):
    server, client, checks = run.server, run.client, run.checks
    with checks.check("reboot: the ruleset loads before the egress NIC exists; no ordering cycle") as e:
        server.reboot()
        server.wait_for_unit("nftables", timeout=180)
        server.wait_for_unit("outside-link", timeout=180)
        after = server.succeed("systemctl show -p After --value outside-link.service").split()
        expect("nftables.service" in after, "outside-link.service is not ordered after "
                                            "nftables.service: " + " ".join(after))
        loaded = monotonic_us(server, "nftables.service", "ActiveEnterTimestampMonotonic")
        link = monotonic_us(server, "outside-link.service", "InactiveExitTimestampMonotonic")
        e.append(f"server: nftables active {loaded / 1e6:.2f} s after boot, outside-link "
                 f"(which makes {EGRESS}) started at {link / 1e6:.2f} s")
        unit = server.succeed("systemctl show -p DefaultDependencies -p Before -p WantedBy "
                              "nftables.service").split("\n")
        e.append("server: nftables.service " + "; ".join(l.strip() for l in unit if l.strip()))
        expect(0 < loaded <= link, "the ruleset was not loaded before the egress NIC was made")
        cycles = grep(server.succeed("journalctl -b --no-pager -o cat"), r"(?i)ordering cycle", 4)
        expect(not cycles, "ordering cycles at boot:\n" + "\n".join(cycles))
        verify = server.execute("systemd-analyze verify outside-link.service nftables.service "
                                "2>&1", timeout=120)[1]
        expect(not grep(verify, r"(?i)cycle"), "systemd-analyze verify:\n" + verify)
        e.append("server: no ordering cycle in this boot's journal nor from "
                 "`systemd-analyze verify outside-link.service nftables.service`")

    with checks.check("reboot: nftables active; the loaded ruleset is /etc/nftables.conf, "
                      "with the masquerade by name and the L2TP drop") as e:
        server.wait_for_unit("nftables", timeout=180)
        loaded = server.succeed("nft list ruleset")
        # The installed file as nft itself lists it: loaded into an empty network namespace.
        installed = server.succeed(
            "ip netns add installed-ruleset && ip netns exec installed-ruleset sh -ec "
            "'nft -f /etc/nftables.conf; nft list ruleset'; rc=$?; "
            "ip netns del installed-ruleset; exit $rc")
        diff = list(difflib.unified_diff(installed.splitlines(), loaded.splitlines(),
                                         "/etc/nftables.conf", "loaded", lineterm=""))
        expect(not diff, "the loaded ruleset differs from /etc/nftables.conf:\n" + "\n".join(diff))
        e.append(f"server: `nft list ruleset` ({len(loaded.splitlines())} lines) is "
                 "/etc/nftables.conf as nft lists it in an empty network namespace")
        nat = server.succeed("nft list chain ip nat postrouting")
        masquerade = grep(nat, rf'^\s*oifname "{EGRESS}" masquerade\s*$', 1)
        expect(masquerade, f"no `oifname \"{EGRESS}\" masquerade` in nat postrouting:\n" + nat)
        chain = server.succeed("nft list chain inet filter input")
        drop = grep(chain, r"^\s*udp dport 1701 meta ipsec missing drop\s*$", 1)
        expect(drop, "no `udp dport 1701 meta ipsec missing drop` in the input chain:\n" + chain)
        e.append("nat postrouting: " + masquerade[0].strip())
        e.append("filter input: " + drop[0].strip())

    with checks.check("reboot: forwarding on; IPsec unit, xl2tpd and pptpd active") as e:
        e.append("server: " + server.succeed("sysctl net.ipv4.ip_forward").strip())
        expect(server.succeed("sysctl -n net.ipv4.ip_forward").strip() == "1", "forwarding off")
        for unit in ["ipsec", "xl2tpd", "pptpd"]:
            server.wait_for_unit(unit, timeout=180)
        e.append("active: ipsec xl2tpd pptpd")

    with checks.check("reboot: L2TP/IPsec connects again and reaches the outside host") as e:
        client.succeed("ipsec down vpn >/dev/null 2>&1 || true")
        ipsec_up(client)
        e.append("client: " + l2tp_connect(client, "main", f"{L2TP_RANGE}.10").strip())
        reach_checks(client, server, "l2tp-main", f"{L2TP_RANGE}.1", "after-reboot-l2tp", e)
        l2tp_disconnect(client, "main")

    with checks.check("reboot: PPTP connects again and reaches the outside host") as e:
        rc, log = pptp_connect(client, "main", run.credentials.pptp_accounts()["main"])
        expect(rc == 0, f"pppd exited {rc}:\n{log}")
        e += ["client: " + l.strip() for l in grep(log, r"MPPE 128-bit|local  IP address", 2)]
        reach_checks(client, server, "pptp-main", f"{PPTP_RANGE}.1", "after-reboot-pptp", e)
        pptp_disconnect(client, "main")

    with checks.check("reboot: IKEv2 connects again and reaches the outside host") as e:
        main = run.credentials.ikev2_accounts()["main"]
        with ikev2_connected(client, "ikev2-main") as (log, sa):
            e.append(f"client: ikev2-main {sa.state}")
            ikev2_reach_checks(client, server, "ikev2-main", main.user, sa, "after-reboot-ikev2", e)


def phase_journal(run):
    server = run.server
    with run.checks.check("journal: no configuration line rejected by the daemons, no ordering "
                          "cycle (every boot)") as e:
        journal = server.succeed(f"journalctl --no-pager -o short {SERVER_UNITS}")
        (Path(server.dir) / "daemons-journal.txt").write_text(journal)
        rejected = grep(journal, REJECTED, 20)
        expect(not rejected, "lines that look like rejected configuration:\n" + "\n".join(rejected))
        e.append(f"{len(journal.splitlines())} journal lines of the daemons' units, none rejected")
        ikev2 = [l for l in journal.splitlines() if re.search(r"IKEv2-EAP|EAP_MSCHAPV2|EAP-MS-CHAPv2", l)]
        expect(ikev2, "no line of charon's IKEv2 connection among them")
        starts = grep(journal, r"charon\[\d+\]: .*loaded plugins:", 100)
        e.append(f"of them {len(ikev2)} of charon's IKEv2 connection, {len(starts)} charon starts")
        cycles = server.execute("journalctl --no-pager -o cat | grep -i 'ordering cycle'")[1]
        expect(not cycles.strip(), "ordering cycles:\n" + cycles)
        e.append(f"{server.succeed('journalctl --list-boots --no-pager | wc -l').strip()} boots, "
                 "no ordering cycle in any")


PHASES = [
    ("boot and topology", phase_topology),
    ("installation", phase_installation),
    ("refusal of L2TP without IPsec", phase_l2tp_refusal),
    ("IPsec", phase_ipsec),
    ("L2TP/IPsec accounts", phase_l2tp_accounts),
    ("PPTP accounts", phase_pptp),
    ("refused passwords", phase_refusals),
    ("IKEv2", phase_ikev2),
    ("IKEv2 refusals", phase_ikev2_refusals),
    ("second run with -ikev2 -out", phase_second_run),
    ("reboot", phase_reboot),
    ("journal", phase_journal),
]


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
        "ipsec leases",
        "nft list ruleset",
    ]
    checks = Checks(f"Debian {release}", [server, client])
    started = time.monotonic()
    try:
        checks.run_phases(PHASES, Run(release, checks, server, client, installer))
    finally:
        for machine in (client, server):
            machine.shutdown()
    checks.print_summary(f" (server image {server_image.name}, "
                         f"{time.monotonic() - started:.0f} s in all)")
    return checks.passed()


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
