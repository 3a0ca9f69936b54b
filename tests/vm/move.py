"""Moving to a new server: the installed server, run again with -name so that its IKEv2
certificate names a DNS name, is exported with -export; a fresh server of the other release
(the fleet's second server VM, before it joins the hub) is installed with -import and no
dialogue. Its account files are the old server's byte for byte; the main and batch accounts
and a person added by name log in there over L2TP/IPsec and PPTP with their old passwords, and
the person over IKEv2 with the profile their folder on the old server has, once the client's
name lookup points the name at the new server.
"""

import re
import shlex

from accounts import STAYS
from client import (l2tp_connect, l2tp_disconnect, l2tp_ipsec_conn, l2tp_lac, pptp_connect,
                    pptp_disconnect)
from fleet import MEMBER, boot_member
from ikev2 import CLIENT_CA, ikev2_up
from install import CLIENT_FILES_DIR, run_installer, without_colours
from vm import expect, grep

NAME = "vpn.move.test"     # the DNS name the old server's certificate names
EXPORT = "/root/move.tar"
MOVED_FILES = ["/etc/ppp/chap-secrets", "/etc/ipsec.secrets", "/etc/ipsec.d/certs/vpn-server.crt",
               "/etc/ipsec.d/private/vpn-server.key", "/etc/ipsec.d/cacerts/vpn-ca.crt"]


def digests(machine):
    return machine.succeed("sha256sum " + " ".join(MOVED_FILES)).split()[::2]


def phase_move(run):
    server, client, member, checks = run.server, run.client, run.member, run.checks
    credentials = run.credentials
    dave = run.people.get(STAYS)
    if not dave:
        return  # the person who stays was never added
    with checks.check(f"move: the old server run again with -ikev2 -name {NAME}, then -export "
                      f"writes {EXPORT} (0600, a tar with the manifest, both account files and "
                      "the IKEv2 certificates)") as e:
        out = run_installer(server, credentials.answers(), f"-ikev2 -name {NAME}")
        expect(f"IKEv2 服务器地址: {NAME}" in out, "the run did not take the name:\n" + out[-1500:])
        out = without_colours(server.succeed(
            f"/root/vpn-installer -export {EXPORT} </dev/null 2>&1"))
        e += [l.strip() for l in grep(out, r"已导出到|含有全部账号", 2)]
        mode = server.succeed(f"stat -c %a {EXPORT}").strip()
        expect(mode == "600", f"{EXPORT} is {mode}")
        names = server.succeed(f"tar -tf {EXPORT}").split()
        e.append("tar -tf: " + " ".join(names))
        expect(names[0] == "vpn-installer-export" and "etc/ppp/chap-secrets" in names,
               f"the archive holds {names}")
        profile = server.succeed(f"cat {CLIENT_FILES_DIR}/{STAYS}/ikev2.sswan")
        expect(f'"addr": "{NAME}"' in profile, f"{STAYS}'s profile does not name {NAME}")
        run.moved_profile_ca = server.succeed(f"cat {CLIENT_FILES_DIR}/{STAYS}/ca.crt")
        run.moved_digests = digests(server)
    if not checks.last_passed():
        return

    with checks.check("move: a fresh server of the other release, installed with -import and no "
                      "dialogue, has the old server's account files and IKEv2 files byte for "
                      "byte") as e:
        boot_member(run, e)
        archive = server.succeed(f"base64 -w0 {EXPORT}")
        member.succeed(f"base64 -d > {EXPORT} && chmod 600 {EXPORT}", stdin=archive)
        member.copy_in(run.installer, "/root/vpn-installer")
        out = run_installer(member, "", f"-import {EXPORT}")
        expect("VPN 安装完成" in out and "请输入" not in out,
               "no closing block, or a question asked:\n" + out[-1500:])
        e += [l.strip() for l in grep(out, r"按导出文件安装|^IKEv2 服务器地址", 2)]
        expect(digests(member) == run.moved_digests, "the new server's files differ from the old's")
        e.append("sha256 of " + ", ".join(MOVED_FILES) + ": the same on both")
        member.succeed(f"rm -f {EXPORT}")
    if not checks.last_passed():
        return

    l2tp, pptp = credentials.l2tp_accounts(), credentials.pptp_accounts()
    accounts = [("mvmain", l2tp["main"], pptp["main"]), ("mvbatch", l2tp["batch"], pptp["batch"]),
                ("mvdave", dave.l2tp, dave.pptp)]
    with checks.check("move: the main and a batch account and a person added by name log in on "
                      "the new server over L2TP/IPsec and PPTP with their old passwords and "
                      "addresses") as e:
        client.succeed("cat >> /etc/ipsec.conf", stdin="\n" + l2tp_ipsec_conn("moved", MEMBER))
        lacs = [l2tp_lac(client, name, account, server=MEMBER) for name, account, _ in accounts]
        client.succeed("cat >> /etc/xl2tpd/xl2tpd.conf", stdin="\n" + "\n".join(lacs))
        client.succeed("systemctl stop xl2tpd; ipsec reload; sleep 1")
        up = client.execute("ipsec up moved", timeout=90)[1]
        expect("established successfully" in up, "ipsec up moved:\n" + up)
        for name, l2tp_account, pptp_account in accounts:
            link = l2tp_connect(client, name, l2tp_account.address)
            e.append(f"L2TP/IPsec {l2tp_account.user}: " + " ".join(link.split()[1:6]))
            l2tp_disconnect(client, name)
            rc, log = pptp_connect(client, name, pptp_account, server=MEMBER)
            expect(rc == 0, f"PPTP {pptp_account.user} on the new server: pppd exited {rc}:\n{log}")
            local = grep(log, r"local  IP address", 1)
            expect(local and local[0].split()[-1] == pptp_account.address,
                   f"PPTP {pptp_account.user}: {local}, expected {pptp_account.address}")
            e.append(f"PPTP {pptp_account.user}: " + local[0].strip())
            pptp_disconnect(client, name)
        client.succeed("ipsec down moved >/dev/null 2>&1; systemctl stop xl2tpd")

    with checks.check(f"move: {STAYS} connects over IKEv2 with the profile of their folder on the "
                      f"old server, once the client's name lookup points {NAME} at the new "
                      "server") as e:
        client.succeed(f"echo '{MEMBER} {NAME}' >> /etc/hosts")
        client.write_file(CLIENT_CA, run.moved_profile_ca)
        client.succeed("cat >> /etc/ipsec.conf", stdin=(
            "\nconn ikev2-moved\n"
            "    also=ikev2\n"
            f"    right={NAME}\n"
            f"    rightid={NAME}\n"
            f"    eap_identity={dave.ikev2_user}\n"
            "    auto=add\n"))
        client.succeed("ipsec reload && ipsec rereadcacerts")
        try:
            log, sa = ikev2_up(client, "ikev2-moved")
            expect(sa.state and sa.child.startswith("INSTALLED, TUNNEL"),
                   f"ikev2-moved not established; ipsec up:\n{log}\nipsec statusall: {sa}")
            e.append(f"client: ikev2-moved {sa.state.split(',')[0]}, virtual IP {sa.virtual_ip}; "
                     + " ".join(grep(log, r"authentication of '.*' with RSA.* successful", 1)))
            lease = member.succeed("ipsec leases 2>/dev/null | grep -F "
                                   f"{shlex.quote(dave.ikev2_user)} || true").strip()
            e.append("new server: " + (lease or "no lease line"))
        finally:
            client.execute("ipsec down ikev2-moved >/dev/null 2>&1", timeout=60)
            client.succeed(f"sed -i '/ {re.escape(NAME)}$/d' /etc/hosts")
