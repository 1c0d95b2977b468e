"""The USB bench of the real VymoraServer (--usb-bench) on simulated machines: a tablet already in
accessory mode on the simulated USB bus (WINSHIM_USB=sim), and the tablet's app played on the
accessory's bridge socket, answering the bench's Pings as each case wants. The bench prints its
results and exits with 0, 1 or 2. The bench's host speaks USB only, but the file runs in a private
network namespace all the same."""
import re
import struct
import sys
import threading
import time
import unittest

import vytest

vytest.enter_private_network()

LOCATION = "1-4"
WAITING = "USB bench: waiting for a ZT-4..."
CABLE_UP = "cable up. Tap Connect in the ZT-4 app..."
NO_SESSION = "no client session"
STOPPED = "  the client stopped answering"
USB2 = "  (USB 2.0 high speed peaks near 40 MB/s; full speed, which means a bad cable or hub, near 1 MB/s)"
LATENCY = re.compile(r"^  latency: ([\d.]+) ms best, ([\d.]+) ms median, ([\d.]+) ms worst \((\d+) samples\)$")
THROUGHPUT = re.compile(r"^  throughput: ([\d.]+) MB/s \(([\d.]+) MiB in ([\d.]+) s, (\d+) frames of (\d+) KiB\)$")
HELLO_ACK = vytest.vym2_frame(vytest.VYM2_HELLO_ACK, struct.pack("<HI", 2, 1))


def accessory():
    setting = {"class": [255, 255, 0], "endpoints": [{"address": 0x81, "attributes": 2},
                                                     {"address": 0x01, "attributes": 2}]}
    return {"bus": 1, "ports": [4], "vendorId": 0x18D1, "productId": 0x2D01, "serial": vytest.PHONE_SERIAL,
            "configurations": [{"value": 1, "interfaces": [{"altSettings": [setting]}]}]}


class BenchApp:
    """The tablet's app as the bench meets it. It keeps the payload sizes of the Pings and the
    Goodbyes it got. Latency Pings are answered at once (the one at late_latency 2.5 s late) unless
    answer is off; bulk Pings at once, or, with rounds, held until none came for 0.3 s and then
    answered together, for that many rounds, after which the app falls silent."""

    def __init__(self, folder, answer=True, late_latency=None, rounds=None):
        self.tablet = vytest.FakeTablet(folder, LOCATION, timeout=30, answer_pings=False)
        self.answer = answer
        self.late_latency = late_latency
        self.rounds = rounds
        self.latency_sizes, self.bulk_sizes, self.goodbyes, self.others = [], [], [], []
        self.bulk_answered = 0
        self.rounds_done = 0
        self.held = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def close(self):
        self.tablet.close()
        self.thread.join(10)

    def _pong(self, token):
        try:
            self.tablet.send_frame(vytest.VYM2_PONG, token)
        except OSError:
            pass

    def _answer_round(self):
        # Counted before the Pongs leave, as in _bulk_ping: the bench's end, which the test waits for
        # before it reads the counts, may follow the last Pong at once.
        held, self.held = self.held, []
        self.bulk_answered += len(held)
        self.rounds_done += 1
        for token in held:
            self._pong(token)

    def _run(self):
        while True:
            got = self.tablet.frame(timeout=0.3 if self.held else 120)
            if self.tablet.closed.is_set() and got is None:
                return
            if got is None:
                if self.held:
                    self._answer_round()
                continue
            kind, payload = got
            if kind == vytest.VYM2_PING and len(payload) == 8:
                self._latency_ping(payload)
            elif kind == vytest.VYM2_PING:
                self._bulk_ping(payload)
            elif kind == vytest.VYM2_GOODBYE:
                self.goodbyes.append(payload)
            else:
                self.others.append(vytest.vym2_frame(kind, payload))

    def _latency_ping(self, payload):
        index = len(self.latency_sizes)
        self.latency_sizes.append(len(payload))
        if not self.answer:
            return
        if index == self.late_latency:
            threading.Timer(2.5, self._pong, [payload[:8]]).start()
        else:
            self._pong(payload[:8])

    def _bulk_ping(self, payload):
        self.bulk_sizes.append(len(payload))
        if not self.answer:
            return
        if self.rounds is None:
            self.bulk_answered += 1
            self._pong(payload[:8])
        elif self.rounds_done < self.rounds:
            self.held.append(payload[:8])


class UsbBenchTest(unittest.TestCase):
    def bench(self, *args, devices=(accessory(),)):
        """The bench running on a machine of its own; returns (machine, program)."""
        machine = vytest.Machine({"usb": {"devices": list(devices)}})
        self.addCleanup(machine.close)
        env = dict(machine.env(), WINSHIM_USB="sim")
        program = vytest.Program([vytest.server_path(), "--usb-bench", *args], env=env)
        self.addCleanup(program.stop)
        return machine, program

    def app(self, machine, program, hello=True, **policy):
        """The app, connected once the bench has its pipe, saying Hello when asked to."""
        self.assertIsNotNone(program.wait_stdout(lambda line: line == CABLE_UP, 30), program.out_lines)
        app = BenchApp(machine.folder.name, **policy)
        self.addCleanup(app.close)
        if hello:
            app.tablet.hello(caps=vytest.VYM2_KEEPALIVE)
        return app

    def finish(self, program, timeout=60):
        """The exit code and the bench's own lines (the USB log's left out)."""
        program.drain(timeout)
        self.assertIsNotNone(program.proc.returncode, program.out_lines)
        if program.proc.returncode < 0:
            # A crash or a sanitizer's abort: what it said is on standard error.
            sys.stderr.write("\n".join(program.err_lines) + "\n")
        return program.proc.returncode, [line for line in program.out_lines if not line.startswith("[usb] ")]

    def results(self, lines):
        """The latency and throughput numbers, each a tuple of strings, or None when absent."""
        found = {}
        for line in lines:
            for name, pattern in (("latency", LATENCY), ("throughput", THROUGHPUT)):
                match = pattern.match(line)
                if match:
                    found[name] = match.groups()
        return found.get("latency"), found.get("throughput")

    def test_a_session_is_measured_and_ended_with_a_goodbye(self):
        machine, program = self.bench("2", "--usb-bench-frame", "64")
        app = self.app(machine, program)
        code, lines = self.finish(program)
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[:4], [WAITING, CABLE_UP, "session up.", ""])
        self.assertEqual(lines[-1], USB2)
        latency, throughput = self.results(lines)
        self.assertEqual(latency[3], "50", lines)
        self.assertLessEqual(float(latency[0]), float(latency[1]))
        self.assertLessEqual(float(latency[1]), float(latency[2]))
        self.assertEqual(throughput[4], "64", lines)
        frames = int(throughput[3])
        self.assertGreater(frames, 0)
        self.assertLessEqual(frames, app.bulk_answered)
        self.assertGreaterEqual(float(throughput[2]), 2.0)
        app.thread.join(10)
        self.assertEqual(app.latency_sizes, [8] * 50)
        self.assertEqual(set(app.bulk_sizes), {65536})
        self.assertEqual(app.goodbyes, [b"\x00"])
        self.assertEqual(app.others, [HELLO_ACK])

    def test_frame_sizes_are_held_to_4_to_4096_kib_and_0_seconds_measure_1(self):
        # The load stops at the first answer after the time is up: with 4 MiB frames on a busy
        # machine that can be seconds later, so only small frames show the end of the time.
        for args, size, kib, most in ((["0", "--usb-bench-frame", "1"], 4096, "4", 5.0),
                                      (["0", "--usb-bench-frame", "8192"], 4194304, "4096", None)):
            with self.subTest(args=args):
                machine, program = self.bench(*args)
                app = self.app(machine, program)
                code, lines = self.finish(program)
                self.assertEqual(code, 0, lines)
                _, throughput = self.results(lines)
                self.assertEqual(throughput[4], kib, lines)
                self.assertGreaterEqual(float(throughput[2]), 1.0)
                if most:
                    self.assertLess(float(throughput[2]), most, "0 s measures for 1 s, not the default 10")
                app.thread.join(10)
                self.assertEqual(set(app.bulk_sizes), {size})

    def test_a_late_latency_pong_neither_stops_the_load_nor_counts_as_a_frame(self):
        # The third Pong comes after its 2 s wait, into the bulk phase; the app answers four rounds of
        # bulk Pings and then falls silent, so every frame it answered has arrived when the bench ends.
        machine, program = self.bench("30", "--usb-bench-frame", "16")
        app = self.app(machine, program, late_latency=2, rounds=4)
        code, lines = self.finish(program)
        self.assertEqual(code, 0, lines)
        latency, throughput = self.results(lines)
        self.assertEqual(latency[3], "2", lines)
        self.assertEqual(latency[1], latency[2], "with two samples the median is the larger")
        self.assertLessEqual(float(latency[0]), float(latency[1]))
        self.assertEqual(app.rounds_done, 4)
        self.assertEqual(int(throughput[3]), app.bulk_answered, lines)
        self.assertEqual(len(app.bulk_sizes), app.bulk_answered + 4)
        self.assertEqual(lines[-3], STOPPED)

    def test_sessions_that_do_not_come_up_and_clients_that_do_not_answer(self):
        older = ["  the client speaks the older VYCT protocol, which has",
                 "  no frame this bench can borrow. Update the client.", NO_SESSION]
        cases = [
            ("an older client", 2, older),
            ("a client that leaves before its Hello", 2, [NO_SESSION]),
            ("a client that answers no Ping", 0, [
                "session up.", "", "  latency: no answer", STOPPED,
                "  throughput: 0.00 MB/s (0.0 MiB in {} s, 0 frames of 256 KiB)", USB2]),
        ]
        for name, code, tail in cases:
            with self.subTest(name):
                machine, program = self.bench("1")
                app = self.app(machine, program, hello=False, answer=False)
                if name == "an older client":
                    app.tablet.send(b"VYCT\x00\x01\x00\x00")
                elif name.startswith("a client that leaves"):
                    app.tablet.goodbye()
                else:
                    app.tablet.hello()
                got, lines = self.finish(program)
                self.assertEqual(got, code, lines)
                self.assertEqual(lines[:2], [WAITING, CABLE_UP])
                if code == 2:
                    # The host stops before the pipe closes: it never opens the accessory again.
                    ending = program.out_lines[program.out_lines.index(NO_SESSION) + 1:]
                    self.assertEqual([line for line in ending if line.startswith("[usb] state: ")],
                                     ["[usb] state: disabled"], ending)
                if code == 0:
                    elapsed = self.results(lines)[1][2]
                    self.assertGreaterEqual(float(elapsed), 5.0)
                    tail = [line.format(elapsed) for line in tail]
                    self.assertEqual(app.latency_sizes, [8])
                    self.assertEqual(set(app.bulk_sizes), {262144})
                    self.assertEqual(len(app.bulk_sizes), 4)
                self.assertEqual(lines[2:], tail)

    def test_an_empty_bus_gives_no_pipe(self):
        machine, program = self.bench("1", devices=())
        started = time.monotonic()
        code, lines = self.finish(program)
        self.assertEqual((code, lines), (1, [WAITING, "no accessory pipe: No fault."]))
        self.assertGreaterEqual(time.monotonic() - started, 19.5)


if __name__ == "__main__":
    unittest.main()
