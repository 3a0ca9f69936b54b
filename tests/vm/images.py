"""Disk images for the VM test, built with debootstrap and kept outside the source tree.

Each image is cached under a name that holds a digest of its recipe: the packages (for the
server, the installer's apt lines as src/vpn/package_lists.h gives them), the guest files, the
ssh key and this file's own text. An image is built again only when that digest
changes or the image is missing. Two stages: a base root per release (debootstrap plus the
packages every machine needs), and from it one disk per role.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
GUEST = HERE / "guest"
CACHE = Path(os.environ.get("VPN_VM_CACHE", "/var/tmp/vpn-installer-vm"))
MIRROR = os.environ.get("VPN_VM_MIRROR", "http://deb.debian.org/debian")
SECURITY_MIRROR = os.environ.get("VPN_VM_SECURITY_MIRROR", "http://deb.debian.org/debian-security")

CODENAMES = {"12": "bookworm", "13": "trixie"}

BASE_PACKAGES = [
    "systemd", "systemd-sysv", "udev", "kmod", "dbus", "linux-image-amd64", "initramfs-tools",
    "iproute2", "iputils-ping", "openssh-server", "procps", "python3", "netbase",
]

# The installer's own package lists: `apt install -y -q <kAptPackages> ppp`, with IKEv2
# `... ppp <kAptIkev2Packages>`, and on the fleet's hub `... <kAptHubPackages>` after them.
PACKAGE_LISTS = HERE.parents[1] / "src" / "vpn" / "package_lists.h"

# eap-identity (libcharon-extra-plugins) for an IKEv2 client; nftables for the home router
# that the client VM plays.
CLIENT_PACKAGES = ["strongswan-starter", "strongswan-charon", "libcharon-extra-plugins", "xl2tpd",
                   "ppp", "pptp-linux", "curl", "nftables"]

# What the outside host serves as /1m.bin for a download check: a fixed pattern, so a short or
# damaged copy shows in its digest.
ONE_MIB = bytes(range(256)) * 4096

# The client is the same for every server release.
CLIENT_RELEASE = "12"

REPO_IN_IMAGE = "/srv/vpn-repo"


_started = time.monotonic()


def installer_package_sets(header=PACKAGE_LISTS):
    """What the installer's apt lines ask for, read from the header that defines them: the line
    without IKEv2, the line with it, and the hub's. Each set is resolved on its own, as the installer's one
    line would be: apt picks the first alternative of each dependency, and a set that names more
    packages can pick other alternatives than a smaller one."""
    try:
        text = header.read_text()
    except OSError as e:
        raise SystemExit(f"images.py: cannot read the installer's package lists: {e}")

    def literal(name):
        match = re.search(rf'\b{name}\s*=\s*"([^"\n]*)"\s*;', text)
        if not match or not match.group(1).split():
            raise SystemExit(f'images.py: no `{name} = "...";` with package names in {header}')
        return match.group(1).split()

    apt = literal("kAptPackages") + ["ppp"]
    ikev2 = apt + literal("kAptIkev2Packages")
    return [apt, ikev2, ikev2 + literal("kAptHubPackages")]


def log(message):
    print(f"[images {time.monotonic() - _started:4.0f} s] {message}", flush=True)


def run(args, **kwargs):
    subprocess.run(args, check=True, **kwargs)


def digest(*parts):
    h = hashlib.sha256()
    for part in parts:
        data = part if isinstance(part, bytes) else json.dumps(part, sort_keys=True).encode()
        h.update(hashlib.sha256(data).digest())
    return h.hexdigest()[:16]


def files_digest(directory):
    entries = []
    for path in sorted(directory.rglob("*")):
        if path.is_file():
            entries.append([str(path.relative_to(directory)), path.read_bytes().hex(),
                            path.stat().st_mode & 0o777])
    return entries


def in_root(root, script, env=None):
    """Runs a shell script chrooted into root, with /proc, /sys and /dev mounted in a private
    mount namespace so nothing stays mounted afterwards."""
    wrapper = (
        'set -e; r="$1"; shift\n'
        'mount -t proc proc "$r/proc"; mount -t sysfs sys "$r/sys"\n'
        'mount --rbind /dev "$r/dev"\n'
        'exec chroot "$r" /bin/sh -ec "$1"\n'
    )
    full_env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive",
                "LC_ALL": "C.UTF-8", "HOME": "/root"}
    full_env.update(env or {})
    run(["unshare", "--mount", "--propagation", "private", "sh", "-c", wrapper, "wrapper",
         str(root), script], env=full_env)


def write(root, relative, text, mode=0o644):
    path = root / relative.lstrip("/")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(mode)


def debian_sources(codename):
    return (f"deb {MIRROR} {codename} main\n"
            f"deb {MIRROR} {codename}-updates main\n"
            f"deb {SECURITY_MIRROR} {codename}-security main\n")


def ssh_key():
    """The key the harness logs in with; made once and kept with the images."""
    key = CACHE / "ssh" / "id_ed25519"
    if not key.exists():
        key.parent.mkdir(parents=True, exist_ok=True)
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "vpn-installer-vm",
             "-f", str(key)])
    return key


def build_once(directory, builder):
    """Calls builder(work) unless directory is complete already; swaps the result in whole."""
    if (directory / "complete").exists():
        return directory
    work = directory.with_name(directory.name + ".work")
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    started = time.monotonic()
    builder(work)
    (work / "complete").write_text(f"{time.monotonic() - started:.0f}\n")
    shutil.rmtree(directory, ignore_errors=True)
    work.rename(directory)
    # Older builds of the same image are of no more use.
    prefix = directory.name.rsplit("-", 1)[0] + "-"
    for old in directory.parent.glob(prefix + "*"):
        if old != directory and old.name.count("-") == directory.name.count("-"):
            shutil.rmtree(old, ignore_errors=True)
    return directory


def base_recipe(release):
    return {"release": release, "mirror": MIRROR, "security": SECURITY_MIRROR,
            "packages": BASE_PACKAGES, "sources": debian_sources(CODENAMES[release])}


def base_root(release):
    recipe = base_recipe(release)
    directory = CACHE / f"base{release}-{digest(recipe)}"

    def build(work):
        codename = CODENAMES[release]
        root = work / "root"
        log(f"debootstrap {codename} into {root}")
        run(["debootstrap", "--variant=minbase", codename, str(root), MIRROR],
            stdout=subprocess.DEVNULL)
        log(f"debootstrap {codename} done; installing the base packages")
        write(root, "/etc/apt/sources.list", recipe["sources"])
        # Package scripts must not start daemons inside the build root.
        write(root, "/usr/sbin/policy-rc.d", "#!/bin/sh\nexit 101\n", 0o755)
        in_root(root, "apt-get -q update >/dev/null\n"
                      "apt-get -q -y dist-upgrade >/dev/null\n"
                      "apt-get -q -y install --no-install-recommends "
                      + " ".join(BASE_PACKAGES) + " >/dev/null\n"
                      "apt-get clean\n")
        (root / "usr/sbin/policy-rc.d").unlink()

    build_once(directory, build)
    return directory / "root", digest(recipe)


def copy_root(source, target):
    run(["cp", "-a", str(source), str(target)])


def common_setup(root, role):
    """What both roles share: the ssh key, a console, networking by MAC address, a journal
    that survives a reboot, and no name server (nothing outside exists)."""
    pub = ssh_key().with_suffix(".pub").read_text()
    write(root, "/root/.ssh/authorized_keys", pub, 0o600)
    (root / "root/.ssh").chmod(0o700)
    write(root, "/etc/hostname", f"{role}\n")
    write(root, "/etc/hosts", f"127.0.0.1 localhost\n127.0.1.1 {role}\n")
    write(root, "/etc/fstab", "/dev/vda / ext4 defaults,errors=remount-ro 0 1\n")
    resolv = root / "etc/resolv.conf"
    if resolv.is_symlink() or resolv.exists():
        resolv.unlink()
    write(root, "/etc/resolv.conf", "")
    (root / "var/log/journal").mkdir(parents=True, exist_ok=True)
    write(root, "/etc/systemd/journald.conf.d/vm.conf", "[Journal]\nStorage=persistent\n")
    write(root, "/usr/local/sbin/vm-net", (GUEST / "vm-net").read_text(), 0o755)
    write(root, "/etc/systemd/system/vm-net.service", (GUEST / "vm-net.service").read_text())
    write(root, "/etc/vm-role", f"{role}\n")
    wants = root / "etc/systemd/system/multi-user.target.wants"
    wants.mkdir(parents=True, exist_ok=True)
    (wants / "vm-net.service").unlink(missing_ok=True)
    (wants / "vm-net.service").symlink_to("/etc/systemd/system/vm-net.service")
    # No password is needed anywhere, but an empty root password lets one log in on the
    # serial console when looking into a failed run by hand.
    run(["chroot", str(root), "passwd", "-d", "root"], stdout=subprocess.DEVNULL)


def flat_repository(root):
    """Moves the downloaded packages into a flat repository and makes it the only source."""
    repo = root / REPO_IN_IMAGE.lstrip("/")
    repo.mkdir(parents=True, exist_ok=True)
    archives = root / "var/cache/apt/archives"
    for deb in archives.glob("*.deb"):
        shutil.move(str(deb), repo / deb.name)
    packages = subprocess.run(["dpkg-scanpackages", "--multiversion", "."], cwd=repo,
                              check=True, capture_output=True).stdout
    (repo / "Packages").write_bytes(packages)
    sha = hashlib.sha256(packages).hexdigest()
    (repo / "Release").write_text(
        "Origin: vpn-installer-vm\nLabel: vpn-installer-vm\nSuite: local\nCodename: local\n"
        f"Date: {time.strftime('%a, %d %b %Y %H:%M:%S UTC', time.gmtime())}\n"
        f"SHA256:\n {sha} {len(packages)} Packages\n")
    for path in [repo, *repo.iterdir()]:
        path.chmod(0o755 if path.is_dir() else 0o644)
    write(root, "/etc/apt/sources.list", f"deb [trusted=yes] file:{REPO_IN_IMAGE} ./\n")
    for extra in (root / "etc/apt/sources.list.d").glob("*"):
        extra.unlink()
    shutil.rmtree(root / "var/lib/apt/lists", ignore_errors=True)
    (root / "var/lib/apt/lists/partial").mkdir(parents=True)
    for cache in (root / "var/cache/apt").glob("*.bin"):
        cache.unlink()
    return sorted(p.name for p in repo.glob("*.deb"))


def server_setup(root):
    download = "\n".join(
        "apt-get -q -y install --download-only " + " ".join(s) + " >/dev/null"
        for s in installer_package_sets())
    in_root(root, "apt-get -q update >/dev/null\n" + download + "\n")
    debs = flat_repository(root)
    log(f"server repository: {len(debs)} packages")
    for name in ["outside-link", "outside-web", "outside-echo"]:
        write(root, f"/usr/local/sbin/{name}", (GUEST / name).read_text(), 0o755)
        write(root, f"/etc/systemd/system/{name}.service",
              (GUEST / f"{name}.service").read_text())
    write(root, "/usr/local/sbin/tproxy-listener", (GUEST / "tproxy-listener").read_text(), 0o755)
    write(root, "/srv/outside-www/index.html", "outside host\n")
    (root / "srv/outside-www/1m.bin").write_bytes(ONE_MIB)
    wants = root / "etc/systemd/system/multi-user.target.wants"
    for unit in ["outside-link.service", "outside-web.service", "outside-echo.service"]:
        (wants / unit).unlink(missing_ok=True)
        (wants / unit).symlink_to(f"/etc/systemd/system/{unit}")


def client_setup(root):
    write(root, "/usr/sbin/policy-rc.d", "#!/bin/sh\nexit 101\n", 0o755)
    in_root(root, "apt-get -q update >/dev/null\n"
                  "apt-get -q -y install " + " ".join(CLIENT_PACKAGES) + " >/dev/null\n"
                  "apt-get clean\n")
    (root / "usr/sbin/policy-rc.d").unlink()
    # The scenario starts each client daemon when it needs it.
    in_root(root, "systemctl disable ipsec.service strongswan-starter.service xl2tpd.service "
                  ">/dev/null 2>&1 || true\n")


def make_disk(root, work):
    # The links Debian keeps at the top of the root name the newest kernel.
    for link in ["vmlinuz", "initrd.img"]:
        target = str((root / link).readlink()).lstrip("/")
        shutil.copy(root / target, work / link)
    used = int(subprocess.run(["du", "-sb", str(root)], check=True, capture_output=True,
                              text=True).stdout.split()[0])
    size_mb = used // (1 << 20) + 1536
    run(["mkfs.ext4", "-q", "-F", "-L", "root", "-d", str(root), str(work / "disk.img"),
         f"{size_mb}M"])


ROLES = {"server": server_setup, "client": client_setup}


def image(role, release):
    """Returns the directory holding disk.img, vmlinuz and initrd.img for role on release."""
    base, base_digest = base_root(release)
    recipe = {"base": base_digest, "role": role,
              "installer_sets": installer_package_sets() if role == "server" else None,
              "client": CLIENT_PACKAGES if role == "client" else None,
              "guest": files_digest(GUEST),
              "key": ssh_key().with_suffix(".pub").read_text(),
              "code": Path(__file__).read_text()}
    directory = CACHE / f"{role}{release}-{digest(recipe)}"

    def build(work):
        root = work / "root"
        log(f"making the {role} image for Debian {release}")
        copy_root(base, root)
        ROLES[role](root)
        common_setup(root, role)
        make_disk(root, work)
        shutil.rmtree(root)

    return build_once(directory, build)


def main(argv):
    """images.py ROLE RELEASE...: builds (or finds) the images and prints their directories.
    The base roots are made side by side: debootstrap waits mostly on the network."""
    pairs = list(zip(argv[0::2], argv[1::2]))
    ssh_key()
    with ThreadPoolExecutor() as pool:
        list(pool.map(base_root, sorted({release for _, release in pairs})))
    for role, release in pairs:
        started = time.monotonic()
        path = image(role, release)
        print(f"{role} {release}: {path} ({time.monotonic() - started:.0f} s)", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
