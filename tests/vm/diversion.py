"""The second run with -ikev2 -out: every file left as it was, and an L2TP and an IKEv2 client's
connections diverted to a transparent listener.
"""

from client import ensure_ipsec, l2tp_connect, l2tp_disconnect
from common import Credentials, L2TP_RANGE, OUTSIDE
from ikev2 import ikev2_connected
from install import file_states, modes_line, run_installer
from vm import expect, grep

DIVERSION_PORT = "12345"


def phase_second_run(run):
    server, client, checks = run.server, run.client, run.checks
    with checks.check("second run with -ikev2 -out: every file unchanged, the IKEv2 certificate, "
                      "key, CA and client files included (the folders of people added by name "
                      "too)") as e:
        before = file_states(server, run.people)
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
        after = file_states(server, run.people)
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
