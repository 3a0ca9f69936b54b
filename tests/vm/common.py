"""What every part of the VM test shares: the addresses of the test network, the ranges the
installer is given, the server's daemon units, what the installer's closing block tells the
operator (Credentials) and the accounts chap-secrets holds, and the run of one release (Run).
"""

import itertools
import re
from dataclasses import dataclass, field
from typing import NamedTuple

from vm import Checks, CheckFailed, Machine

SERVER = "192.168.100.1"
CLIENT = "192.168.100.2"
# The NIC of the link between the VMs on both (guest/vm-net names it); behind the cloud NAT
# the server's is in the router's namespace.
LINK_NIC = "link0"
OUTSIDE = "198.51.100.1"
# The only traffic an IKEv2 test connection tunnels: a 0.0.0.0/0 policy on the client would
# swallow the harness's ssh.
OUTSIDE_NET = "198.51.100.0/24"
EGRESS = "wan0"
EGRESS_ADDRESS = "203.0.113.1"
# Behind the cloud NAT (topology.py): the server's only address, private, on wan0; the
# router's on that link; the outside host's address-echo service. SERVER is then the public
# address, on the router and on none of the server's interfaces.
PRIVATE = "172.31.0.10"
ROUTER_INSIDE = "172.31.0.1"
ECHO = "198.51.100.53"
L2TP_RANGE = "10.10.10"
PPTP_RANGE = "192.168.30"
IKEV2_POOL = "10.10.20"
BATCH = "37"
# The daemons' units, whichever of them the release has.
SERVER_UNITS = "-u ipsec -u strongswan-starter -u strongswan -u xl2tpd -u pptpd -u nftables"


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


def chap_accounts(server, daemon):
    """Every account chap-secrets gives daemon (l2tpd or pptpd), with its fixed address, in
    the file's order: what an operator hands out."""
    accounts = []
    for line in server.succeed("cat /etc/ppp/chap-secrets").splitlines():
        words = line.split()
        if len(words) == 4 and not words[0].startswith("#") and words[1] == daemon:
            accounts.append(Account(*(w.strip('"') for w in (words[0], words[2], words[3]))))
    return accounts


@dataclass
class Run:
    """One release's run: the machines, and what the installation told the operator."""
    release: str
    checks: Checks
    server: Machine
    client: Machine
    installer: str
    cloud_nat: bool = False  # the server behind a 1:1 NAT router (topology.py)
    credentials: Credentials | None = None
    # The people added by name with -adduser who are still there (accounts.Person by name).
    people: dict = field(default_factory=dict)
    # A fleet's second server (fleet.py), on a link of its own to the server; None without.
    member: Machine | None = None
    # The hub's members with IKEv2, by name: every person's folder has their profiles too.
    fleet_servers: list = field(default_factory=list)
    # Whether the second server has been started (fleet.boot_member).
    member_up: bool = False
    # The fleet's standby hub (standby.py), of the server's release, on a link of its own.
    standby: Machine | None = None
    # The machine that is the fleet's hub: the server, or the standby once promoted.
    hub: Machine | None = None
    # What the move phase (move.py) took from the old server: its files' digests, the CA of the
    # profile it moves.
    moved_digests: list = field(default_factory=list)
    moved_profile_ca: str = ""
    # The bench's median login times (login_time.py), in seconds by where the login is checked.
    login_times: dict = field(default_factory=dict)
