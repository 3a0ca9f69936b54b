"""The daemons' journal over every boot of the run: no configuration line rejected, charon's
IKEv2 lines there, no ordering cycle.
"""

import re
from pathlib import Path

from common import SERVER_UNITS
from vm import expect, grep

# How strongSwan's starter, xl2tpd, pppd and nft say that they refused a line of their files.
REJECTED = r"(?i)unknown (keyword|option|field|parameter)|unrecogni[sz]ed|invalid|not supported|" \
           r"syntax error|parse error|deprecated|bad (option|keyword|value|argument)|" \
           r"does not exist|\berror:"


def phase_journal(run):
    server = run.server
    with run.checks.check("journal: no configuration line rejected by the daemons, no ordering "
                          "cycle (every boot)") as e:
        journal = server.succeed(f"journalctl --no-pager -o short {SERVER_UNITS}")
        (Path(server.dir) / "daemons-journal.txt").write_text(journal)
        rejected = grep(journal, REJECTED, 20)
        expect(not rejected, "lines that look like rejected configuration:\n" + "\n".join(rejected))
        e.append(f"{len(journal.splitlines())} journal lines of the daemons' units, none rejected")
        ikev2 = [l for l in journal.splitlines() if re.search(r"IKEv2-EAP|EAP_MSCHAPV2|EAP-MS-CHAPv2", l)]
        expect(ikev2, "no line of charon's IKEv2 connection among them")
        starts = grep(journal, r"charon\[\d+\]: .*loaded plugins:", 100)
        e.append(f"of them {len(ikev2)} of charon's IKEv2 connection, {len(starts)} charon starts")
        cycles = server.execute("journalctl --no-pager -o cat | grep -i 'ordering cycle'")[1]
        expect(not cycles.strip(), "ordering cycles:\n" + cycles)
        e.append(f"{server.succeed('journalctl --list-boots --no-pager | wc -l').strip()} boots, "
                 "no ordering cycle in any")
