"""IKEv2 as a device set up from the closing block connects: the CA it names, the server address
as remote ID, EAP-MSCHAPv2 with the L2TP account; the built-in clients' proposals, a batch
account, and the refusals of a wrong password and of a client without the CA.
"""

import contextlib
import hashlib
import re
import shlex
from typing import NamedTuple

import images
from client import (IKEV2_ROWS, client_ipsec_config, client_secrets, outside_through_masquerade,
                    start_charon)
from common import IKEV2_POOL, OUTSIDE, OUTSIDE_NET
from vm import expect, grep

# Where the client keeps the CA that proves the server.
CLIENT_CA = "/etc/ipsec.d/cacerts/vpn-ca.crt"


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
        # The refusal is the client's only if the server did answer with its certificate: a
        # log without that answer (charon silent, or the request never arriving) proves nothing.
        expect(grep(server_lines, r"generating IKE_AUTH response 1 \[ IDr CERT AUTH EAP/REQ/ID"),
               "the server's log has no IKE_AUTH response carrying its certificate and the EAP "
               "request:\n" + "\n".join(server_lines.splitlines()[-20:]))
        expect(not grep(server_lines, r"EAP/RES/"),
               "the client answered the server's EAP before it trusted the server")
        expect(not server_lease(server, c.l2tp_user), "the server leased an address")
        e.append("server: no EAP answer from the client (not even its identity), no lease")
