"""The installation with -ikev2 on a fresh server: what the closing block says, the daemons it
leaves running, the files it writes with their modes, and the IKEv2 packages charon loads.
"""

import hashlib
import re
import shlex
from dataclasses import replace
from pathlib import Path

from common import BATCH, SERVER, Credentials
from ikev2 import legacy_provider
from vm import CheckFailed, EndOfRun, expect, grep

# Each file the installer writes, with the mode it must have: 0600 where it holds a secret,
# 0755 for the ruleset (Debian ships /etc/nftables.conf as an executable nft script, and an
# existing file keeps its mode) and for pppd's hook, 0644 for the rest.
CONFIG_FILES = {
    "/etc/ipsec.conf": "644",
    "/etc/ipsec.secrets": "600",
    "/etc/xl2tpd/xl2tpd.conf": "644",
    "/etc/ppp/options.xl2tpd": "644",
    "/etc/pptpd.conf": "644",
    "/etc/ppp/pptpd-options": "644",
    "/etc/ppp/chap-secrets": "600",
    "/etc/ppp/ip-pre-up.d/vpn-one-device": "755",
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


# An unattended run as README.md shows it for scripts and cloud-init: the answers in a file of
# root's, one a line in the order of the questions (an empty line takes the default, with -out
# a tenth line is the diversion port), on the installer's standard input; the output in a log.
ANSWERS_FILE = "/root/vpn-answers"
INSTALL_LOG = "/root/vpn-install.log"


def without_colours(text):
    return re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", text)


def run_installer(server, answers, flags=""):
    """Runs the installer unattended, as cloud-init's runcmd would (`sh -c 'vpn-installer FLAGS
    < ANSWERS_FILE > INSTALL_LOG 2>&1'`: no terminal on either side); returns the log, and
    removes it and the answers afterwards, as README.md asks."""
    server.write_file(ANSWERS_FILE, answers, "0600")
    command = f"/root/vpn-installer {flags} < {ANSWERS_FILE} > {INSTALL_LOG} 2>&1"
    rc, _ = server.execute(f"sh -c {shlex.quote(command)}", timeout=1200)
    out = server.execute(f"cat {INSTALL_LOG}; rm -f {ANSWERS_FILE} {INSTALL_LOG}")[1]
    if rc != 0:
        raise CheckFailed(f"server: `{command}` exited {rc}:\n{out.rstrip()}")
    return without_colours(out)


def chap_secret(server, user, daemon):
    """The password /etc/ppp/chap-secrets gives user for daemon (l2tpd or pptpd)."""
    out = server.succeed(f"awk '$1 == \"{user}\" && $2 == \"{daemon}\" {{print $3}}' "
                         "/etc/ppp/chap-secrets")
    secrets = out.split()
    expect(len(secrets) == 1, f"chap-secrets has {len(secrets)} lines for {user} and {daemon}")
    return secrets[0].strip('"')


def other_server_files(folder, servers):
    """The profiles that name each of a fleet's other servers (by name) in folder, beside the
    folder's own: ikev2-NAME.mobileconfig, ikev2-NAME.sswan, ikev2-windows-NAME.ps1."""
    return {f"{folder}/{stem}-{name}{suffix}": "644" for name in servers
            for stem, suffix in (("ikev2", ".mobileconfig"), ("ikev2", ".sswan"),
                                 ("ikev2-windows", ".ps1"))}


def person_files(name, servers=()):
    """The folder of a person added by name with -adduser, and its files with their modes:
    the CA and the three profiles, as in the folder of client files, and on a fleet's hub the
    profiles of each of its other servers (names)."""
    folder = f"{CLIENT_FILES_DIR}/{name}"
    return folder, {**{f"{folder}/{Path(p).name}": mode for p, mode in IKEV2_FILES.items()
                       if p.startswith(CLIENT_FILES_DIR + "/")},
                    **other_server_files(folder, servers)}


def file_states(server, people=()):
    """Digest, mode and owner of each file the installer writes (INSTALLED_FILES) and of the
    folder of client files (its listing's digest), with the folder and files of each of people
    (names added with -adduser); fails when one is missing, has another mode, or the folder
    holds anything else."""
    expected_files = dict(INSTALLED_FILES)
    folders = {}
    for name in people:
        folder, files = person_files(name)
        folders[folder] = files
        expected_files.update(files)
    out = server.succeed(
        "for f in " + " ".join(expected_files) + "; do "
        "if [ -f $f ]; then echo \"$(sha256sum < $f | cut -c1-16) $(stat -L -c '%a %U:%G' $f) $f\"; "
        "else echo \"missing - - $f\"; fi; done")
    states = {}
    for line in out.splitlines():
        sha, mode, owner, path = line.split()
        states[path] = (sha, mode, owner)
    missing = [path for path, (sha, _, _) in states.items() if sha == "missing"]
    expect(not missing, "missing: " + " ".join(missing))
    wrong = [f"{path}: mode {mode} owner {owner}, expected mode {expected_files[path]} owner root:root"
             for path, (_, mode, owner) in states.items()
             if mode != expected_files[path] or owner != "root:root"]
    expect(not wrong, "\n".join(wrong))
    top = {CLIENT_FILES_DIR: sorted(
        [Path(p).name for p in INSTALLED_FILES if p.startswith(CLIENT_FILES_DIR + "/")]
        + [Path(f).name for f in folders])}
    top.update({f: sorted(Path(p).name for p in files) for f, files in folders.items()})
    for folder, expected in top.items():
        listing = sorted(server.succeed(f"ls -A {folder}").split())
        expect(listing == expected, f"{folder} holds {listing}, expected {expected}")
        mode, owner = server.succeed(f"stat -c '%a %U:%G' {folder}").split()
        expect(mode == CLIENT_FILES_DIR_MODE and owner == "root:root",
               f"{folder}: mode {mode} owner {owner}, expected mode "
               f"{CLIENT_FILES_DIR_MODE} owner root:root")
        states[folder + "/"] = (hashlib.sha256(" ".join(listing).encode()).hexdigest()[:16],
                                mode, owner)
    return states


def modes_line(states):
    def shown(path):
        inside = path.startswith(CLIENT_FILES_DIR + "/") and path != CLIENT_FILES_DIR + "/"
        return (path[len(CLIENT_FILES_DIR) + 1:] if inside
                else Path(path).name + ("/" if path.endswith("/") else ""))
    return "modes: " + ", ".join(f"{shown(path)} {mode}" for path, (_, mode, _) in states.items())


def phase_installation(run):
    server, checks = run.server, run.checks
    with checks.check("installation with -ikev2: fresh server, unattended (a file of answers on "
                      "standard input, no terminal), offline packages") as e:
        server.copy_in(run.installer, "/root/vpn-installer")
        out = run_installer(server, "\n" * 9, "-ikev2")
        e.append(f"server: /root/vpn-installer -ikev2 < {ANSWERS_FILE} > {INSTALL_LOG} 2>&1 "
                 "(nine empty lines: every default)")
        credentials = Credentials.from_closing_block(out)
        e.append(f"closing block: server {credentials.server_ip}, "
                 f"L2TP user {credentials.l2tp_user}, PPTP user {credentials.pptp_user}")
        e.append(f"closing block, IKEv2: server and remote ID {credentials.ikev2_server}, "
                 f"CA {credentials.ikev2_ca}, profiles {' '.join(credentials.ikev2_profiles)}")
        e += ["closing block, IKEv2: " + l for l in credentials.ikev2_notices]
        # Behind the cloud NAT the lookup reaches the echo service and must give the public
        # address; on the direct topology nothing answers and the fallback stands.
        identity = SERVER if run.cloud_nat else "127.0.0.1"
        expect(credentials.server_ip == identity and credentials.ikev2_server == identity,
               f"the closing block names {credentials.server_ip} and {credentials.ikev2_server}, "
               f"expected {identity}")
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
                      "0600 (the IKEv2 key too), the ruleset and the pppd hook 0755, "
                      f"{CLIENT_FILES_DIR} 0700 with only the client files, the rest 0644") as e:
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
