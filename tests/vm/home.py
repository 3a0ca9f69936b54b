"""Several devices behind one home router. The client VM is the router: its link address is
the home's one public address, nftables masquerades the home network behind it and gives PPTP
its conntrack helper, as home routers do. Each device is a network namespace of its own with
its own strongSwan, xl2tpd or pppd, in a mount namespace whose /run is its own, so no two
devices share a daemon, a socket or a pid file.

IKEv2 must work for every device at once: it is the answer for families. What two L2TP/IPsec
devices and two PPTP devices behind the one router get is measured and checked against what
the README tells operators.
"""

import shlex
import time

from common import (IKEV2_POOL, L2TP_RANGE, LINK_NIC, OUTSIDE, OUTSIDE_NET, PPTP_RANGE, SERVER,
                    chap_accounts)
from ikev2 import ikev2_sa, server_lease
from vm import Commands, expect, grep

HOME = "10.77.0"
DEVICES = ["h1", "h2", "h3"]


class Device(Commands):
    """One device behind the router: commands run in its network and mount namespaces."""

    def __init__(self, client, name, index, holder):
        self.client, self.name, self.holder = client, name, holder
        self.address = f"{HOME}.{index + 2}"

    def wrap(self, command):
        return f"nsenter -t {self.holder} -m -n -- bash -c {shlex.quote(command)}"

    def execute(self, command, timeout=60, stdin=None):
        return self.client.execute(self.wrap(command), timeout, stdin)


def router_up(client, credentials, accounts):
    """The home network behind the client VM's link address, and a device on it for each of
    accounts, with its files in place before its namespaces exist (`ip netns exec` lays
    /etc/netns/NAME over /etc as it starts)."""
    client.succeed(
        f"modprobe nf_nat_pptp; sysctl -qw net.ipv4.ip_forward=1; link={LINK_NIC}; "
        "nft -f - <<EOF\n"
        "table ip home {\n"
        "  ct helper pptp { type \"pptp\" protocol tcp; }\n"
        "  chain prerouting { type filter hook prerouting priority 0;\n"
        f"    ip saddr {HOME}.0/24 tcp dport 1723 ct helper set \"pptp\"; }}\n"
        "  chain postrouting { type nat hook postrouting priority 100;\n"
        f"    ip saddr {HOME}.0/24 oifname \"$link\" masquerade; }}\n"
        "}\nEOF\n"
        f"ip link add homebr type bridge && ip addr add {HOME}.1/24 dev homebr && "
        "ip link set homebr up")
    devices = []
    for index, (name, account) in enumerate(zip(DEVICES, accounts)):
        device = Device(client, name, index, None)
        device_files(device, credentials, account)
        device.holder = client.succeed(
            f"ip netns add {name} && ip link add {name}-br type veth peer name eth0 netns {name}"
            f" && ip link set {name}-br master homebr up && ip -n {name} link set lo up && "
            f"ip -n {name} addr add {device.address}/24 dev eth0 && "
            f"ip -n {name} link set eth0 up && ip -n {name} route add default via {HOME}.1 "
            "|| exit 1\n"
            # The holder keeps the device's mount namespace, with its own /run, for nsenter.
            f"setsid ip netns exec {name} sh -c 'mount -t tmpfs tmpfs /run && "
            "mkdir -p /run/xl2tpd /run/pptp && exec sleep 3600' </dev/null >/dev/null 2>&1 &\n"
            "echo $!").strip()
        devices.append(device)
    for device in devices:
        device.wait_until_succeeds("mountpoint -q /run && grep -q home-ikev2 /etc/ipsec.conf",
                                   timeout=30)
    return devices


def router_down(client):
    client.execute(
        "for d in " + " ".join(DEVICES) + "; do "
        "  for p in $(ip netns pids $d 2>/dev/null); do kill $p; done; done; sleep 2; "
        "for d in " + " ".join(DEVICES) + "; do "
        "  for p in $(ip netns pids $d 2>/dev/null); do kill -9 $p; done; "
        "  ip netns del $d; ip link del $d-br; rm -rf /etc/netns/$d; done; "
        "ip link del homebr; nft delete table ip home; true", timeout=120)


def device_files(device, credentials, account):
    """The device's strongSwan files (an IKEv2 conn as the closing block tells a user to set
    one up, and the IKEv1 conn for L2TP) and its xl2tpd lac, which dials as account."""
    conf = ("conn home-ikev2\n    keyexchange=ikev2\n"
            f"    left={device.address}\n    leftsourceip=%config\n    leftauth=eap-mschapv2\n"
            f"    eap_identity={account.user}\n    right={SERVER}\n"
            f"    rightid={credentials.ikev2_server}\n    rightauth=pubkey\n"
            f"    rightsubnet={OUTSIDE_NET}\n    keyingtries=1\n    auto=add\n\n"
            "conn home-l2tp\n    keyexchange=ikev1\n    authby=secret\n"
            "    ike=aes256-sha1-modp1024!\n    esp=aes256-sha1!\n    type=transport\n"
            f"    left={device.address}\n    leftprotoport=17/1701\n    right={SERVER}\n"
            "    rightprotoport=17/1701\n    rightid=%any\n    auto=add\n")
    client, name = device.client, device.name
    client.succeed(f"mkdir -p /etc/netns/{name}/xl2tpd")
    client.write_file(f"/etc/netns/{name}/ipsec.conf", conf)
    client.write_file(f"/etc/netns/{name}/ipsec.secrets",
                      f': PSK "{credentials.psk}"\n{account.user} : EAP "{account.password}"\n',
                      "0600")
    client.write_file(f"/etc/ppp/options.home-{name}",
                      "refuse-pap\nrefuse-chap\nrefuse-mschap\nnoccp\nnoauth\n"
                      f"name {account.user}\npassword {account.password}\n"
                      f"ifname l2tp-{name}\nlogfile /var/log/ppp-home-{name}.log\n"
                      "nodefaultroute\nnoipv6\n", "0600")
    client.write_file(f"/etc/netns/{name}/xl2tpd/xl2tpd.conf",
                      f"[lac home]\nlns = {SERVER}\npppoptfile = /etc/ppp/options.home-{name}\n"
                      "length bit = yes\n")


def start_charon(device):
    device.succeed("ipsec status >/dev/null 2>&1 || ipsec start >/dev/null", timeout=60)
    device.wait_until_succeeds("ipsec statusall | grep -q 'home-ikev2:'", timeout=60)


def outside_page(device, server, tag, interface=""):
    """The outside host's page from the device, and the outside host's log line for it."""
    through = f"--interface {interface} " if interface else ""
    page = device.succeed(f"curl -sS --max-time 20 {through}'http://{OUTSIDE}/?{tag}'",
                          timeout=40).strip()
    logged = server.wait_until_succeeds(
        f"journalctl -u outside-web --no-pager -o cat | grep -F '/?{tag} '", timeout=30)
    return page, logged.strip().splitlines()[-1]


def ping_ok(device, interface, target):
    rc, out = device.execute(f"ping -c 3 -i 0.5 -W 2 -I {interface} {target}", timeout=30)
    return rc == 0, (grep(out, r"packets transmitted") or [out.strip()[-120:]])[0]


def phase_home_router(run):
    server, client, checks, c = run.server, run.client, run.checks, run.credentials
    l2tp = chap_accounts(server, "l2tpd")[1:1 + len(DEVICES)]
    pptp = chap_accounts(server, "pptpd")[1:1 + len(DEVICES)]
    devices = []
    try:
        with checks.check(f"home router: {len(DEVICES)} devices behind one NAT, each with its "
                          "own IKEv2 account, online at once; each gets a lease and reaches the "
                          "outside host") as e:
            devices = router_up(client, c, l2tp)
            for device in devices:
                start_charon(device)
            client.succeed(" ".join(f"({d.wrap('ipsec up home-ikev2')} >/dev/null 2>&1 &);"
                                    for d in devices))
            for device in devices:
                device.wait_until_succeeds("ipsec status home-ikev2 | grep -q INSTALLED", 120)
            for device, account in zip(devices, l2tp):
                sa = ikev2_sa(device, "home-ikev2")
                lease = server_lease(server, account.user)
                page, logged = outside_page(device, server, f"home-ikev2-{device.name}")
                e.append(f"{device.name} ({device.address}, {account.user}): virtual IP "
                         f"{sa.virtual_ip}, server lease {lease or 'none'}; page {page!r}; "
                         f"outside host log: {logged}")
                expect(sa.virtual_ip.startswith(IKEV2_POOL + ".") and lease == sa.virtual_ip,
                       f"{device.name}: no lease of its own")
                expect(page == "outside host", f"{device.name}: no page from the outside host")
            sources = grep(server.succeed("ipsec statusall IKEv2-EAP"),
                           r"IKEv2-EAP\[\d+\]: ESTABLISHED", 10)
            e += ["server: " + " ".join(l.split()[:1] + l.split()[5:]) for l in sources]
            for device in devices:
                device.execute("ipsec down home-ikev2 >/dev/null 2>&1", timeout=60)

        l2tp_check(run, devices[:2], l2tp)
        pptp_check(run, devices[:2], pptp)
    finally:
        router_down(client)


def l2tp_check(run, devices, accounts):
    """Two L2TP/IPsec devices behind the one NAT: their L2TP goes inside IPsec as the same
    flow (the router's address, port 1701, to the server's 1701) that only the tunnel IDs
    tell apart, and the server's transport-mode policy for that flow points at one SA."""
    server, client, checks = run.server, run.client, run.checks
    # The client's own SA and xl2tpd would be a third L2TP device behind the same address.
    client.execute("ipsec down vpn >/dev/null 2>&1; systemctl stop xl2tpd", timeout=60)
    with checks.check("home router: two L2TP/IPsec devices behind one NAT dial one after the "
                      "other; what each gets (the README says they do not both work)") as e:
        expect(len(devices) == 2, "the home router's devices are not there")
        for device in devices:
            device.succeed("ipsec up home-l2tp >/dev/null", timeout=90)
            device.succeed("xl2tpd -c /etc/xl2tpd/xl2tpd.conf -p /run/xl2tpd.pid "
                           "-C /run/xl2tpd/l2tp-control && sleep 1 && "
                           "echo 'c home' > /run/xl2tpd/l2tp-control")
            # A lone device's session is up in under ten seconds under TCG.
            rc, _ = device.execute(f"for i in $(seq 30); do ip -4 -o addr show dev "
                                   f"l2tp-{device.name} 2>/dev/null | grep -q inet && exit 0; "
                                   "sleep 1; done; exit 1", timeout=60)
            e.append(f"{device.name}: {'session up' if rc == 0 else 'no session in 30 s'}")
            if device is devices[0]:
                # One device behind a NAT is the common case, and must work.
                alone, line = ping_ok(device, f"l2tp-{device.name}", f"{L2TP_RANGE}.1")
                e.append(f"{device.name} alone: ping {L2TP_RANGE}.1: {line}")
                expect(alone, "a single L2TP/IPsec device behind the NAT does not work")
        time.sleep(5)
        working = []
        for device in devices:
            ok, line = ping_ok(device, f"l2tp-{device.name}", f"{L2TP_RANGE}.1")
            working.append(ok)
            e.append(f"{device.name}, both dialed: ping {L2TP_RANGE}.1: {line}")
        e.append("server: " + " | ".join(" ".join(l.split()) for l in grep(
            server.succeed("ip xfrm policy"), r"^src .* dst .* proto udp", 4)))
        expect(not all(working), "both L2TP/IPsec devices behind one NAT work: the README says "
                                 "they do not")
        for device in devices:
            device.execute("echo 'd home' > /run/xl2tpd/l2tp-control; sleep 3; pkill xl2tpd; "
                           "ipsec down home-l2tp >/dev/null 2>&1", timeout=60)


def pptp_check(run, devices, accounts):
    server, checks = run.server, run.checks
    with checks.check("home router: two PPTP devices behind one NAT (GRE through the router's "
                      "conntrack helper) both online, each reaching the outside host") as e:
        expect(len(devices) == 2, "the home router's devices are not there")
        for device, account in zip(devices, accounts):
            rc, out = device.execute(
                f"pppd pty 'pptp {SERVER} --nolaunchpppd' require-mppe-128 refuse-pap "
                f"refuse-chap refuse-mschap noauth name {shlex.quote(account.user)} "
                f"password {shlex.quote(account.password)} ifname pptp-{device.name} "
                # A log file of its own, or pptp keeps pppd's standard error (the harness's
                # ssh) open after pppd detaches.
                f"logfile /var/log/ppp-home-pptp-{device.name}.log "
                "nodefaultroute noipv6 maxfail 1 updetach </dev/null", timeout=150)
            expect(rc == 0, f"{device.name}: pppd exited {rc}:\n{out}")
        for device, account in zip(devices, accounts):
            address = device.succeed(f"ip -4 -o addr show dev pptp-{device.name}").split()[3]
            ok, line = ping_ok(device, f"pptp-{device.name}", f"{PPTP_RANGE}.1")
            device.succeed(f"ip route replace {OUTSIDE}/32 dev pptp-{device.name}")
            page, logged = outside_page(device, server, f"home-pptp-{device.name}")
            e.append(f"{device.name} ({account.user}): {address}; ping: {line}; page {page!r}; "
                     f"outside host log: {logged}")
            expect(ok and page == "outside host", f"{device.name}: PPTP does not carry traffic")
        for device in devices:
            device.execute("pkill pppd", timeout=30)
