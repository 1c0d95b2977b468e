"""The server program's diagnostics on its test pattern, over 127.0.0.1: the --profile report, the
staging dumps (VY_STAGE_*) and the damage audit (VY_DAMAGE_AUDIT)."""
import concurrent.futures
import os
import re
import shutil
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network()

from vytest import COPY_RECT, CORRE, HEXTILE, JPEG, RAW, UPDATE_MARK, ZLIB, ZLIBHEX, ZRLE  # noqa: E402

GRAY = vytest.GRAY_SOLID
# 8 bits per pixel, only a red channel: the pixel format of the gray tiles.
RED_ONLY = struct.pack(">BBBBHHHBBB3x", 8, 8, 0, 1, 255, 0, 0, 0, 0, 0)

FIRST_LINE = re.compile(r"^\[profile\] (\d+) frames in \d+\.\d\ds \(\d+\.\d\d fps, \d+\.\d\d MB/s\)")
MERGE_LINE = re.compile(r"^\[merge\] in rects=(\d+) px=(\d+) -> out rects=(\d+) px=(\d+) \(\+(-?\d+)%\)$")
STAGE_LINE = re.compile(r"^ {11}(\w+) +took +\d+us  p95 +\d+us  max +\d+us  busy +\d+us  n=\d+$")


def client(port, encodings, pixel_format=None):
    """A standard client that has asked for its first update."""
    c = vytest.RfbClient(port, encodings, pixel_format=pixel_format)
    c.request(False)
    return c


def read_raw_update(c):
    """(update number, [(x, y, w, h) of the Raw rects]) of a client listing Raw and the update mark."""
    rects = c.read_update()
    for r in rects:
        if r[4] not in (RAW, UPDATE_MARK):
            raise AssertionError("unexpected encoding %d" % r[4])
    return (c.mark[1] if c.mark else None), [r[:4] for r in rects if r[4] == RAW]


def drain_until(c, done, timeout=120.0):
    """Drains c's updates until done(the bytes read so far) holds; those bytes, or None when timeout
    passed first."""
    deadline = time.monotonic() + timeout
    received = 0
    while not done(received):
        if time.monotonic() > deadline:
            return None
        received += c.drain_for(0.1)
    return received


class DiagnosticsTest(unittest.TestCase):
    def start(self, *options, env=None):
        server = vytest.ServerProgram(*options, env=env)
        self.addCleanup(server.stop)
        return server

    def folder(self):
        path = tempfile.mkdtemp(prefix="vydiag")
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def test_profile_reports_frames_and_stages_while_a_client_is_connected(self):
        server = self.start("-T", "320x240", "--profile")
        c = client(server.port, (RAW,))
        self.addCleanup(c.close)
        reports = []
        end = time.monotonic() + 120
        while len(reports) < 2 and time.monotonic() < end:
            c.drain_for(0.3)
            line = server.prog.wait_stdout(lambda text: text.startswith("[profile]"), 0.01)
            if line:
                reports.append((line, len(server.prog.out_lines)))
        self.assertEqual(len(reports), 2, "no report every 5 s: %s" % server.prog.out_lines[-20:])
        first = FIRST_LINE.match(reports[0][0])
        self.assertIsNotNone(first, reports[0][0])
        self.assertGreater(int(first.group(1)), 0, "the recorder recorded nothing for the report")
        between = server.prog.out_lines[reports[0][1]:reports[1][1]]
        stages = {m.group(1) for m in map(STAGE_LINE.match, between) if m}
        self.assertTrue({"encode", "write"} <= stages, between)

    def test_staging_dumps_the_chosen_updates(self):
        stage = self.folder()
        server = self.start("-T", "320x240", env={"VY_STAGE_DIR": stage, "VY_STAGE_STRIDE": "2",
                                                  "VY_STAGE_FROM": "3", "VY_STAGE_TO": "6"})
        reader = client(server.port, (RAW, UPDATE_MARK))
        self.addCleanup(reader.close)
        sent = {}
        while len(sent) < 8:
            number, rects = read_raw_update(reader)
            sent[number] = rects
            reader.request(True)
        reader.close()
        self.assertEqual(sorted(sent), list(range(1, 9)))
        # An update that only walks the mark's tile checks (the screen stood still for a while, as a
        # loaded machine can make it) carries no picture, so there is nothing of it to stage.
        chosen = [n for n in (4, 6) if sent[n]]
        names = sorted(os.listdir(stage))
        self.assertEqual(names, ["%06d-%s" % (n, kind) for n in chosen for kind in ("1capture.gray", "1sent.rects")])
        for n in chosen:
            with open(os.path.join(stage, "%06d-1capture.gray" % n), "rb") as f:
                gray = f.read()
            self.assertEqual(gray[:8], struct.pack("<ii", 320, 240))
            self.assertEqual(len(gray), 8 + 320 * 240)
            with open(os.path.join(stage, "%06d-1sent.rects" % n)) as f:
                lines = f.read()
            self.assertEqual(lines, "".join("%d %d %d %d\n" % (x, y, x + w, y + h) for x, y, w, h in sent[n]))

    def test_staging_dumps_the_gray_model_unless_only_frames_are_wanted(self):
        for only, models in (("", True), ("1capture", False)):
            with self.subTest(only=only):
                stage = self.folder()
                server = vytest.ServerProgram("-T", "320x240", env={"VY_STAGE_DIR": stage, "VY_STAGE_STRIDE": "1",
                                                                    "VY_STAGE_ONLY": only})
                try:
                    c = client(server.port, (GRAY,), RED_ONLY)
                    # An update's rects are the last of its stages to be written.
                    sent = os.path.join(stage, "000002-1sent.rects")
                    self.assertIsNotNone(drain_until(c, lambda _: os.path.exists(sent)), sorted(os.listdir(stage)))
                    c.close()
                finally:
                    server.stop()
                names = set(os.listdir(stage))
                self.assertIn("000002-1capture.gray", names)
                self.assertIn("000002-1sent.rects", names)
                self.assertEqual("000002-2model.gray" in names, models, sorted(names))
                self.assertEqual("000002-2model-known.gray" in names, models, sorted(names))

    def test_damage_audit_finds_no_leak_with_any_encoder(self):
        log = os.path.join(self.folder(), "audit")
        server = self.start("-T", "320x240", env={"VY_DAMAGE_AUDIT": "", "VY_DAMAGE_AUDIT_LOG": log})
        cases = [((RAW,), None), ((CORRE,), None), ((HEXTILE,), None), ((ZLIB,), None), ((ZLIBHEX,), None),
                 ((ZRLE,), None), ((JPEG,), None), ((GRAY,), RED_ONLY), ((RAW, COPY_RECT, UPDATE_MARK), None)]
        # The clients take their updates side by side: a while of them for the audit, at least one
        # each however slowly they come.
        clients = [client(server.port, encodings, pixel_format) for encodings, pixel_format in cases]
        for c in clients:
            self.addCleanup(c.close)
        with concurrent.futures.ThreadPoolExecutor(len(clients)) as pool:
            received = list(pool.map(lambda c: c.drain_for(1.5), clients))
        for c, got, (encodings, _) in zip(clients, received, cases):
            self.assertIsNotNone(got or drain_until(c, lambda more: more > 0), encodings)
            c.close()
        with open(log + ".wire") as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[:1], ["enabled"])
        self.assertEqual([line for line in lines if " leaked " in line], [])
        server.prog.wait_stdout(lambda line: False, 0.5)
        server.prog.wait_stderr(lambda line: False, 0.1)
        self.assertFalse([line for line in server.prog.err_lines if line.startswith("[merge]")],
                         "a damage log without VY_DAMAGE_LOG")
        self.assertFalse([line for line in server.prog.out_lines if line.startswith("[profile]")],
                         "a report without --profile")

    def test_damage_log_tells_what_each_update_took_from_the_damage(self):
        server = self.start("-T", "320x240", env={"VY_DAMAGE_LOG": "1"})
        c = client(server.port, (RAW,))
        self.addCleanup(c.close)
        c.drain_for(1.0)
        # The log reaches this side after the updates it tells of.
        server.prog.wait_stderr(lambda line: line.startswith("[merge]"), 60)
        merges = [MERGE_LINE.match(line) for line in server.prog.err_lines if line.startswith("[merge]")]
        self.assertTrue(merges, server.prog.err_lines[-10:])
        for m in merges:
            self.assertIsNotNone(m)
            rects_in, px_in, rects_out, px_out, growth = map(int, m.groups())
            self.assertLessEqual(rects_out, min(rects_in, 100))
            change = (px_out - px_in) * 100
            self.assertEqual(growth, 0 if px_in == 0 else (abs(change) // px_in) * (1 if change >= 0 else -1))


if __name__ == "__main__":
    unittest.main()
