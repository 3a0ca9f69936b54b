"""A few verbs to drive qemu VMs the way a person would check them: start a machine, wait
for a unit, run a command that must succeed or must fail, wait (with a bound) until one
succeeds. Every wait has a bound; a machine's own logs are printed when a check fails.
"""

import contextlib
import ctypes
import json
import os
import re
import shlex
import signal
import socket
import subprocess
import time
import traceback
from pathlib import Path

# A guest under KVM prints its first kernel line within a second; one that prints nothing
# this long is on a host whose KVM cannot run it, so it is started again under TCG.
SERIAL_GRACE = 10


class CheckFailed(Exception):
    pass


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _die_with_parent():
    # A harness that is killed (CI's bound, ^C) must not leave VMs running.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def kvm_usable():
    return os.access("/dev/kvm", os.R_OK | os.W_OK)


class Commands:
    """What follows from execute(command, timeout, stdin) -> (status, output) and a name:
    commands that must succeed, must fail, or must succeed within a time."""

    def succeed(self, command, timeout=60, stdin=None):
        rc, out = self.execute(command, timeout, stdin)
        if rc != 0:
            raise CheckFailed(f"{self.name}: `{command}` exited {rc}:\n{out.rstrip()}")
        return out

    def fail(self, command, timeout=60, stdin=None):
        rc, out = self.execute(command, timeout, stdin)
        if rc == 0:
            raise CheckFailed(f"{self.name}: `{command}` succeeded but must fail:\n{out.rstrip()}")
        return out

    def wait_until_succeeds(self, command, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            rc, out = self.execute(command, timeout=max(10, min(60, timeout)))
            if rc == 0:
                return out
            if time.monotonic() > deadline:
                raise CheckFailed(f"{self.name}: `{command}` did not succeed within {timeout} s; "
                                  f"last exit {rc}:\n{out.rstrip()}")
            time.sleep(1)


class Machine(Commands):
    def __init__(self, name, image_dir, run_dir, ssh_key, link_mac, link_local, link_remote,
                 memory=1024, kernel_args="", extra_links=()):
        self.name = name
        # (mac, local port, remote port) of each further private link, to another VM
        self.extra_links = list(extra_links)
        self.kernel_args = kernel_args
        self.image = Path(image_dir)
        self.dir = Path(run_dir) / name
        self.dir.mkdir(parents=True, exist_ok=True)
        self.key = ssh_key
        self.link_mac = link_mac
        self.link_local = link_local
        self.link_remote = link_remote
        self.memory = memory
        self.serial = self.dir / "serial.log"
        self.control = self.dir / "ssh.sock"
        self.process = None
        self.accel = None
        self.ssh_port = None
        self.log_commands = ["journalctl -b --no-pager -n 150"]

    # ---- life cycle

    def _qemu(self, accel):
        cpu = "host" if accel == "kvm" else "max"
        return [
            "qemu-system-x86_64", "-accel", accel, "-cpu", cpu, "-smp", "1",
            "-m", str(self.memory), "-nodefaults", "-no-user-config", "-display", "none",
            "-monitor", "none", "-serial", f"file:{self.serial}",
            "-kernel", str(self.image / "vmlinuz"), "-initrd", str(self.image / "initrd.img"),
            "-append", f"root=/dev/vda rw console=ttyS0 net.ifnames=0 {self.kernel_args}".strip(),
            "-drive", f"file={self.dir / 'disk.qcow2'},format=qcow2,if=virtio,cache=unsafe",
            "-object", "rng-random,filename=/dev/urandom,id=rng0",
            "-device", "virtio-rng-pci,rng=rng0",
            # ssh only: restrict=on lets nothing out, and the guest sets no default route.
            "-netdev", f"user,id=ssh,restrict=on,hostfwd=tcp:127.0.0.1:{self.ssh_port}-:22",
            "-device", "virtio-net-pci,netdev=ssh,mac=52:54:00:00:00:01",
            # The private link between the VMs: UDP datagrams between two loopback ports.
            "-netdev", f"socket,id=link,udp=127.0.0.1:{self.link_remote},"
                       f"localaddr=127.0.0.1:{self.link_local}",
            "-device", f"virtio-net-pci,netdev=link,mac={self.link_mac}",
        ] + self._extra_links()

    def _extra_links(self):
        args = []
        for i, (mac, local, remote) in enumerate(self.extra_links, start=1):
            args += ["-netdev", f"socket,id=link{i},udp=127.0.0.1:{remote},"
                                f"localaddr=127.0.0.1:{local}",
                     "-device", f"virtio-net-pci,netdev=link{i},mac={mac}"]
        return args

    def start(self):
        """Boots the machine on a fresh copy-on-write layer over its image."""
        disk = self.dir / "disk.qcow2"
        disk.unlink(missing_ok=True)
        subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b",
                        str(self.image / "disk.img"), str(disk)], check=True)
        for accel in (["kvm", "tcg"] if kvm_usable() else ["tcg"]):
            self.ssh_port = free_port()
            self.serial.write_bytes(b"")
            self.process = subprocess.Popen(self._qemu(accel), stdin=subprocess.DEVNULL,
                                            stdout=open(self.dir / "qemu.log", "ab"),
                                            stderr=subprocess.STDOUT,
                                            preexec_fn=_die_with_parent)
            self.accel = accel
            if accel == "tcg" or self._prints_within(SERIAL_GRACE):
                break
            print(f"[{self.name}] silent on its serial console under KVM; restarting under TCG",
                  flush=True)
            self.kill()
        print(f"[{self.name}] started under {self.accel.upper()} (ssh port {self.ssh_port})",
              flush=True)

    def _prints_within(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.serial.stat().st_size > 0:
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.2)
        return False

    def kill(self):
        """Ends the machine at once: its disk is a throwaway overlay, and a clean shutdown of a
        server holding hundreds of sessions would cost minutes for nothing."""
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)
        self._close_master()

    def wait_for_ssh(self, timeout=600):
        """Waits until a command runs over ssh, and keeps that connection for the next ones."""
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise CheckFailed(f"{self.name}: qemu ended with status {self.process.returncode}")
            self._close_master()
            master = subprocess.run(self._ssh_base() + ["-o", "ControlMaster=yes",
                                                        "-o", "ControlPersist=yes", "-f", "-N"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, timeout=60)
            if master.returncode == 0:
                return
            if time.monotonic() > deadline:
                raise CheckFailed(f"{self.name}: no ssh within {timeout} s")
            time.sleep(2)

    def _close_master(self):
        if self.control.exists():
            subprocess.run(self._ssh_base() + ["-O", "exit"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
            self.control.unlink(missing_ok=True)

    def _ssh_base(self):
        return ["ssh", "-i", str(self.key), "-p", str(self.ssh_port),
                "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                "-o", "ConnectTimeout=20", "-o", "ServerAliveInterval=10",
                "-o", "ServerAliveCountMax=6", "-o", f"ControlPath={self.control}",
                "root@127.0.0.1"]

    def reboot(self, timeout=600, meanwhile=None):
        """Reboots the guest (qemu keeps running and boots the same kernel again); meanwhile,
        when given, runs once the reboot has begun, before the guest is waited for."""
        boot_id = self.succeed("cat /proc/sys/kernel/random/boot_id").strip()
        self.execute("systemctl reboot", timeout=30)
        self._close_master()
        if meanwhile:
            meanwhile()
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise CheckFailed(f"{self.name}: not back from the reboot within {timeout} s")
            self.wait_for_ssh(timeout=remaining)
            rc, out = self.execute("cat /proc/sys/kernel/random/boot_id", timeout=30)
            if rc == 0 and out.strip() != boot_id:
                return
            self._close_master()
            time.sleep(2)

    # ---- commands

    def execute(self, command, timeout=60, stdin=None):
        """Runs command with bash on the guest; returns (status, stdout and stderr)."""
        args = self._ssh_base() + ["bash -c " + shlex.quote("set -o pipefail; " + command)]
        try:
            done = subprocess.run(args, input=(stdin or "").encode(), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            out = (e.stdout or b"").decode(errors="replace")
            return 124, out + f"\n[timed out after {timeout} s]"
        return done.returncode, done.stdout.decode(errors="replace")

    def wait_for_unit(self, unit, timeout=120):
        deadline = time.monotonic() + timeout
        while True:
            state = self.execute(f"systemctl is-active {shlex.quote(unit)}", timeout=30)[1].strip()
            if state == "active":
                return
            if state == "failed" or time.monotonic() > deadline:
                status = self.execute(f"systemctl status --no-pager -n 30 {shlex.quote(unit)}")[1]
                raise CheckFailed(f"{self.name}: unit {unit} is {state or 'unknown'}:\n{status}")
            time.sleep(1)

    def copy_in(self, local, remote, mode="0755"):
        data = Path(local).read_bytes()
        args = self._ssh_base() + [f"cat > {shlex.quote(remote)} && chmod {mode} {shlex.quote(remote)}"]
        subprocess.run(args, input=data, check=True, timeout=300, stdout=subprocess.DEVNULL)

    def write_file(self, remote, text, mode="0644"):
        self.succeed(f"mkdir -p $(dirname {shlex.quote(remote)}) && "
                     f"cat > {shlex.quote(remote)} && chmod {mode} {shlex.quote(remote)}",
                     stdin=text)

    def journal_cursor(self):
        out = self.succeed("journalctl -n 0 --show-cursor --no-pager")
        match = re.search(r"-- cursor: (\S+)", out)
        return match.group(1) if match else ""

    def journal_since(self, cursor, unit=None, identifier=None):
        """The messages logged after cursor, one a line; only unit's or identifier's (syslog
        tag) when given. The filter is applied here: with a match, systemd 252's journalctl
        --after-cursor also skips the first matching entry after the cursor."""
        after = f"--after-cursor={shlex.quote(cursor)}" if cursor else ""
        out = self.execute("journalctl --no-pager -o json "
                           f"--output-fields=MESSAGE,_SYSTEMD_UNIT,SYSLOG_IDENTIFIER {after}",
                           timeout=120)[1]
        messages = []
        for line in out.splitlines():
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            if unit and entry.get("_SYSTEMD_UNIT") not in (unit, unit + ".service"):
                continue
            if identifier and entry.get("SYSLOG_IDENTIFIER") != identifier:
                continue
            message = entry.get("MESSAGE") or ""
            if isinstance(message, list):  # journald's form for a message that is not UTF-8
                message = bytes(message).decode(errors="replace")
            messages.append(message)
        return "\n".join(messages)

    def wait_for_log(self, cursor, pattern, timeout, unit=None, identifier=None):
        """Waits until a message logged after cursor (unit's or identifier's) matches pattern,
        a regular expression; returns the matching lines."""
        deadline = time.monotonic() + timeout
        while True:
            lines = grep(self.journal_since(cursor, unit, identifier), pattern, 20)
            if lines:
                return lines
            if time.monotonic() > deadline:
                raise CheckFailed(f"{self.name}: nothing matching {pattern!r} logged "
                                  f"{'by ' + (unit or identifier) + ' ' if unit or identifier else ''}"
                                  f"within {timeout} s")
            time.sleep(1)

    # ---- logs

    def dump_logs(self):
        if self.process is None:
            return  # never started: a machine that only some phases boot
        print(f"---- {self.name}: last lines of the serial console", flush=True)
        lines = self.serial.read_text(errors="replace").splitlines() if self.serial.exists() else []
        print("\n".join(lines[-25:]), flush=True)
        if not self.process or self.process.poll() is not None:
            print(f"---- {self.name}: qemu is not running", flush=True)
            return
        for command in self.log_commands:
            rc, out = self.execute(command, timeout=60)
            print(f"---- {self.name}: {command}", flush=True)
            print(out.rstrip(), flush=True)


def grep(text, pattern, limit=6):
    """The lines of text that match pattern (a regular expression), at most limit of them."""
    lines = [line for line in text.splitlines() if re.search(pattern, line)]
    return list(dict.fromkeys(lines))[:limit]


class EndOfRun(Exception):
    """Raised by a phase when the phases after it cannot mean anything (no machine booted, no
    installation): they are reported as not run instead of failing one by one."""


class Checks:
    """Runs named checks, prints each as PASS or FAIL with its evidence, and keeps a table."""

    def __init__(self, title, machines):
        self.title = title
        self.machines = machines
        self.results = []  # (name, passed, seconds, note)

    @contextlib.contextmanager
    def check(self, name):
        evidence = []
        started = time.monotonic()
        try:
            yield evidence
        except Exception as e:  # a check's failure of any kind is reported, then the run goes on
            self._failed(name, time.monotonic() - started, evidence, e)
        else:
            seconds = time.monotonic() - started
            self.results.append((name, True, seconds, ""))
            print(f"PASS  {name}  ({seconds:.0f} s)", flush=True)
            for line in evidence:
                print(f"      {line}", flush=True)

    def _failed(self, name, seconds, evidence, error):
        self.results.append((name, False, seconds, ""))
        print(f"FAIL  {name}  ({seconds:.0f} s)", flush=True)
        for line in evidence:
            print(f"      {line}", flush=True)
        message = str(error) if isinstance(error, CheckFailed) else traceback.format_exc()
        for line in message.rstrip().splitlines():
            print(f"      ! {line}", flush=True)
        for machine in self.machines:
            machine.dump_logs()

    def last_passed(self):
        return bool(self.results) and self.results[-1][1]

    def run_phases(self, phases, *args):
        """Runs the (name, function) phases in order, each called with args. A step that fails
        between a phase's checks fails that phase and the run goes on; a phase that raises
        EndOfRun ends the run, and the phases after it are listed as not run."""
        ended = None
        for name, phase in phases:
            if ended is not None:
                self.results.append((name, False, 0, f"not run: {ended}"))
                print(f"FAIL  {name}  (not run: {ended})", flush=True)
                continue
            started = time.monotonic()
            try:
                phase(*args)
            except EndOfRun as e:
                ended = str(e)
            except Exception as e:
                self._failed(f"{name}: a step between its checks", time.monotonic() - started,
                             [], e)

    def passed(self):
        return bool(self.results) and all(ok for _, ok, _, _ in self.results)

    def print_summary(self, extra=""):
        print(f"\n==== {self.title}{extra}", flush=True)
        width = max(len(name) for name, _, _, _ in self.results) if self.results else 10
        for name, ok, seconds, note in self.results:
            status = "PASS" if ok else "FAIL"
            print(f"  {status}  {name:<{width}}  {note or f'{seconds:5.0f} s'}", flush=True)


def expect(condition, message):
    if not condition:
        raise CheckFailed(message)
