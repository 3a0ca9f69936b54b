"""The bench's login times (bench/vm-fleet.sh), not part of the test's verdict: the main PPTP
account logs in a few times with its password in the server's chap-secrets, then through the
fleet's store on the hub itself (FreeRADIUS over loopback), then on the member (its pppd asks
the hub across the WireGuard link). Same VMs, same client, same account; what differs is where
the password is checked. Each figure is the median of LOGINS logins, from starting pppd to the
link's address, as a user's client waits for it.
"""

import statistics
import time

from client import pptp_connect, pptp_disconnect
from common import SERVER, Account
from fleet import MEMBER
from vm import expect

LOGINS = 5


def timed_logins(run, name, server, where, evidence):
    client, c = run.client, run.credentials
    account = Account(c.pptp_user, c.pptp_password, "")
    times = []
    for _ in range(LOGINS):
        started = time.monotonic()
        rc, log = pptp_connect(client, name, account, server=server)
        took = time.monotonic() - started
        expect(rc == 0, f"PPTP login {where}: pppd exited {rc}:\n{log}")
        pptp_disconnect(client, name)
        times.append(took)
    median = statistics.median(times)
    run.login_times[where] = median
    evidence.append(f"PPTP login {where}: median {median:.2f} s of {LOGINS} (from "
                    f"{min(times):.2f} to {max(times):.2f} s)")
    local = run.login_times.get("from local files")
    if local is not None and where != "from local files":
        evidence.append(f"  {median - local:+.2f} s against local files")


def phase_login_time_local(run):
    with run.checks.check("login time: the main PPTP account from the server's chap-secrets") as e:
        timed_logins(run, "timed", SERVER, "from local files", e)


def phase_login_time_hub(run):
    with run.checks.check("login time: the main PPTP account through the store, on the hub") as e:
        timed_logins(run, "timed", SERVER, "through the hub on the hub", e)


def phase_login_time_member(run):
    if not run.fleet_servers:
        return  # the member never joined
    with run.checks.check("login time: the main PPTP account through the store, on the member "
                          "(across the link)") as e:
        timed_logins(run, "timedm", MEMBER, "through the hub on the member", e)
