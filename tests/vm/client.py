"""What a user's client does: its strongSwan, xl2tpd and ppp configuration as the closing block
tells a user to set them up, and the verbs that connect, disconnect and reach the outside host.
"""

import shlex
from typing import NamedTuple

from common import CLIENT, OUTSIDE, OUTSIDE_NET, SERVER, Account
from vm import expect, grep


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


class PersonClient(NamedTuple):
    """A person added by name as their device is set up: an L2TP lac and an IKEv2 conn
    `ikev2-NAME`, both named after them."""
    name: str
    l2tp: Account         # their L2TP/IPsec account (also their IKEv2 login)
    ikev2_user: str       # the EAP identity their folder's profile gives
    ikev2_server: str     # the server address their folder's profile gives, also the remote ID


def l2tp_ipsec_conn(name, server):
    """The client's IKEv1 conn for L2TP to server: the PSK, transport mode for UDP 1701."""
    return (f"conn {name}\n"
            "    keyexchange=ikev1\n"
            "    authby=secret\n"
            "    ike=aes256-sha1-modp1024!\n"
            "    esp=aes256-sha1!\n"
            "    type=transport\n"
            f"    left={CLIENT}\n"
            "    leftprotoport=17/1701\n"
            f"    right={server}\n"
            "    rightprotoport=17/1701\n"
            "    rightid=%any\n"
            "    auto=add\n")


def client_ipsec_config(credentials, people=()):
    """The client's ipsec.conf and ipsec.secrets: the IKEv1 conn for L2TP, and IKEv2 conns as
    the closing block tells a user to set up a device (server address as remote ID, EAP with
    the L2TP account), one for each account and one for each built-in client's proposals;
    and one for each of people (PersonClient), with what their own folder gives."""
    accounts = credentials.ikev2_accounts()
    conf = ("config setup\n"
            "    charondebug=\"ike 1, knl 1\"\n"
            "\n"
            + l2tp_ipsec_conn("vpn", SERVER) +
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
    for person in people:
        conf += (f"\nconn ikev2-{person.name}\n"
                 "    also=ikev2\n"
                 f"    eap_identity={person.ikev2_user}\n"
                 f"    rightid={person.ikev2_server}\n"
                 "    auto=add\n")
    secrets = client_secrets(credentials.psk, accounts["main"], accounts["batch"],
                             *(p.l2tp._replace(user=p.ikev2_user) for p in people))
    return conf, secrets


def client_secrets(psk, *accounts):
    return f': PSK "{psk}"\n' + "".join(f'{a.user} : EAP "{a.password}"\n' for a in accounts)


def l2tp_lac(client, name, account, server=SERVER):
    """Writes the ppp options of lac name, which dials server as account (pppd reads them at
    each call); returns the lac's section of xl2tpd.conf."""
    client.write_file(f"/etc/ppp/options.l2tp-{name}",
                      "refuse-pap\nrefuse-chap\nrefuse-mschap\nnoccp\nnoauth\n"
                      f"name {account.user}\npassword {account.password}\n"
                      f"ifname l2tp-{name}\nlogfile /var/log/ppp-l2tp-{name}.log\n"
                      "debug\nnodefaultroute\nnoipv6\n", "0600")
    return (f"[lac {name}]\nlns = {server}\npppoptfile = /etc/ppp/options.l2tp-{name}\n"
            "length bit = yes\n")


def setup_client(client, credentials, people=()):
    """The client's strongSwan, xl2tpd and ppp files for the installation's accounts, and for
    each of people (PersonClient) a lac and an IKEv2 conn named after them. Returns whether
    xl2tpd.conf changed (xl2tpd reads it only when it starts)."""
    ipsec_conf, secrets = client_ipsec_config(credentials, people)
    client.write_file("/etc/ipsec.conf", ipsec_conf)
    client.write_file("/etc/ipsec.secrets", secrets, "0600")
    lacs = [l2tp_lac(client, name, account)
            for name, account in credentials.l2tp_accounts().items()]
    lacs += [l2tp_lac(client, p.name, p.l2tp) for p in people]
    xl2tpd_conf = "\n".join(lacs)
    changed = client.execute("cat /etc/xl2tpd/xl2tpd.conf")[1] != xl2tpd_conf
    client.write_file("/etc/xl2tpd/xl2tpd.conf", xl2tpd_conf)
    client.log_commands = [
        "ipsec statusall 2>&1",
        "journalctl -b --no-pager -n 80 -u strongswan-starter -u xl2tpd",
        "tail -n 25 /var/log/ppp-*.log",
        "ip -brief addr; ip route",
    ]
    return changed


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
    """Dials the account through xl2tpd and waits for its address (one that begins so, when
    address ends in a dot: a pool's)."""
    l2tp_connect_start(client, account)
    shown = f"inet {address}" if address.endswith(".") else f"inet {address} peer"
    return client.wait_until_succeeds(
        f"ip -4 -o addr show dev l2tp-{account} | grep -F '{shown}'", timeout=120)


def l2tp_connect_start(client, account):
    client.succeed(f"rm -f /var/log/ppp-l2tp-{account}.log; systemctl start xl2tpd")
    client.wait_until_succeeds("test -p /var/run/xl2tpd/l2tp-control", timeout=30)
    client.succeed(f"echo 'c {account}' > /var/run/xl2tpd/l2tp-control")


def l2tp_disconnect(client, account):
    client.succeed(f"echo 'd {account}' > /var/run/xl2tpd/l2tp-control")
    client.wait_until_succeeds(f"! ip link show l2tp-{account} 2>/dev/null", timeout=60)


def hang_up_l2tp(client, name):
    """Closes name's call and tunnel through xl2tpd's control pipe, so that the server's end
    goes with them (a stopped xl2tpd leaves it to the server's timeouts, and a new tunnel from
    the same port waits for them), and stops xl2tpd. The lac's tunnel outlives a call that
    the server refused, so this is done after a refusal as well as after a session."""
    client.execute(f"pgrep -x xl2tpd >/dev/null && timeout 5 sh -c "
                   f"\"echo 'd {name}' > /var/run/xl2tpd/l2tp-control\"; "
                   f"for i in $(seq 20); do ip link show l2tp-{name} >/dev/null 2>&1 || break; "
                   "sleep 0.5; done; sleep 2; systemctl stop xl2tpd", timeout=60)


def pptp_connect(client, name, account, localbind="", wait=True, server=SERVER):
    """pppd with the pptp client, as a Linux user would dial (from the address localbind, as
    another device would, when given); returns pppd's status and log. With wait, a link that
    pppd brought up is waited for until it has its address."""
    bind = f" --localbind {localbind}" if localbind else ""
    command = (f"rm -f /var/log/ppp-pptp-{name}.log; "
               f"pppd pty 'pptp {server}{bind} --nolaunchpppd' require-mppe-128 refuse-pap refuse-chap "
               f"refuse-mschap noauth name {shlex.quote(account.user)} "
               f"password {shlex.quote(account.password)} "
               f"ifname pptp-{name} linkname pptp-{name} logfile /var/log/ppp-pptp-{name}.log "
               "debug nodefaultroute noipv6 maxfail 1 updetach")
    rc, out = client.execute(command, timeout=150)
    if rc == 0 and wait:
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
    host as coming from the server's egress address (behind the cloud NAT: its public one)."""
    page, logged = fetch_outside(client, server, interface, tag)
    expect(page == "outside host", f"page from the outside host: {page!r}")
    evidence.append(f"outside host log: {logged}")
    expect(logged.startswith(server.seen_as + " "),
           f"the outside host saw another source than the server's address {server.seen_as}")


def reach_checks(client, server, interface, server_end, tag, evidence):
    ping = client.succeed(f"ping -c 2 -W 5 {server_end}")
    evidence.append(grep(ping, r"packets transmitted")[0])
    outside_through_masquerade(client, server, interface, tag, evidence)
