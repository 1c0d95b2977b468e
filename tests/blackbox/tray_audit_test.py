"""The layout audit on a scripted run: `Vymora --probe=15 --audit --audit-dir=A` on a private X server
audits every captured window, logs a summary per shot and writes each window's snapshot as
<shot>.<skin>.json; two runs of the same tree give snapshots that --audit-diff= finds matching."""
import os
import re
import unittest

import vytest


def audited_run(*options):
    """One probe run with the audit on; (audit records, snapshot texts by file name)."""
    with vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
        vytest.lone_tray(home)
        folder = os.path.join(home.path, "audit", "deep")
        code, _, err = home.run("--probe=15", "--audit", "--audit-dir=" + folder, *options, timeout=120)
        if code != 0:
            raise AssertionError("the audited run ended with %s: %s" % (code, err))
        # The folder is made when the options are read, before any window is audited.
        if not os.path.isdir(folder):
            raise AssertionError("no audit folder: %s" % err)
        snapshots = {name: open(os.path.join(folder, name), encoding="utf-8").read()
                     for name in os.listdir(folder)}
        return vytest.audit_records(err), snapshots


class AuditRunTest(unittest.TestCase):
    """Two runs under the default skin and one under mac, which the cases read: each run is a tray on an
    X server of its own, and no case changes what another sees."""

    @classmethod
    def setUpClass(cls):
        cls.default_runs = [audited_run(), audited_run()]
        cls.mac_run = audited_run("--skin=mac")

    def test_an_audited_run_ends_normally(self):
        for records, _ in self.default_runs + [self.mac_run]:
            self.assertFalse([r for r in records if r.startswith("E ")], records)

    def test_each_shot_is_summarised_and_written_under_its_skin(self):
        for (records, snapshots), grid, skin in ((self.default_runs[0], "4", "winui"), (self.mac_run, "off", "mac")):
            summary = re.compile(r"^I 01-menu-open \d+x\d+ items=\d+ hidden=\d+ grid=%s$" % grid)
            self.assertTrue(any(summary.match(r) for r in records), records)
            for step in ("01-menu-open", "02-menu-reopen"):
                self.assertIn("%s.%s.json" % (step, skin), snapshots)

    def test_two_runs_of_one_tree_match(self):
        first, second = (run[1]["01-menu-open.winui.json"] for run in self.default_runs)
        with vytest.TrayHome() as home:
            a = os.path.join(home.path, "a.json")
            b = os.path.join(home.path, "b.json")
            for path, text in ((a, first), (b, second)):
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            code, _, err = home.run("--audit-diff=%s,%s" % (a, b))
        self.assertEqual(code, 0, err)
        self.assertTrue(any(": matches, " in r for r in vytest.audit_records(err)), err)


if __name__ == "__main__":
    unittest.main()
