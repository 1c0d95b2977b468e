"""The server program's trace stream on 127.0.0.1 port 5898, read by a plain TCP client: the greeting
with the span and thread tables, clock answers, and the capture thread's records once a client session
makes it grab the test pattern. The port is fixed, so the file runs in a private network namespace."""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network()

TRACE_PORT = 5898
SPANS = ["wait", "acquire", "reduce", "readback", "damage", "publish", "convert", "encode", "write",
         "input", "size", "queue", "onlink", "onscreen", "rtt", "frame", "dropped", "refresh", "deferred",
         "tilesent", "tilenamed", "copied", "unwritable", "linkrate", "flight", "outstanding", "age",
         "update", "source", "grab", "grablost", "helperwork", "ringwait", "produced", "pointerqueued",
         "pointersent"]
PUBLISH, PRODUCED = SPANS.index("publish"), SPANS.index("produced")


class TraceReader:
    def __init__(self):
        self.sock = vytest.connect(TRACE_PORT)
        self.pending = b""

    def line(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def close(self):
        self.sock.close()


class TraceStreamTest(unittest.TestCase):
    def setUp(self):
        self.port = vytest.free_port()
        self.prog = vytest.Program([vytest.server_path(), "-T", "320x240", "-p", str(self.port)])
        self.addCleanup(self.prog.stop)
        started = self.prog.wait_stdout(lambda l: "started server" in l, 30)
        self.assertIsNotNone(started, self.prog.err_lines)
        self.trace = TraceReader()
        self.addCleanup(self.trace.close)

    def greeting(self):
        lines = []
        while True:
            line = self.trace.line()
            self.assertIsNotNone(line, lines)
            if line == "begin":
                return lines
            lines.append(line)

    def test_greeting_names_every_span_and_the_main_thread(self):
        lines = self.greeting()
        self.assertEqual(lines[0], "vyflight 1 server %d" % self.prog.proc.pid)
        clock = lines[1].split()
        self.assertEqual(clock[0], "clock")
        self.assertGreaterEqual(int(clock[1]), int(clock[2]))
        self.assertAlmostEqual(int(clock[1]) / 1e9, time.time(), delta=60)
        self.assertEqual(lines[2:2 + len(SPANS)], ["span %d %s" % (i, n) for i, n in enumerate(SPANS)])
        self.assertIn("thread 0 main", lines[2 + len(SPANS):])

        # A clock request is answered at once, with nothing recorded yet.
        self.trace.sock.sendall(b"t")
        line = self.trace.line()
        self.assertIsNotNone(line)
        self.assertTrue(line.startswith("clock "), line)

    def test_a_session_makes_the_capture_thread_publish_into_the_stream(self):
        threads = {}

        def note_thread(fields):
            if fields[:1] == ["thread"]:
                threads[" ".join(fields[2:])] = int(fields[1])

        for line in self.greeting():
            note_thread(line.split())
        # A client session up to ServerInit, then one full update request.
        session = vytest.RfbClient(self.port)
        self.addCleanup(session.close)
        session.request(False)

        produced, published = [], []
        deadline = time.monotonic() + 20
        while len(produced) < 4 and time.monotonic() < deadline:
            self.trace.sock.sendall(b"x")
            line = self.trace.line(1.0)
            while line is not None:
                fields = line.split()
                note_thread(fields)
                if fields[:1] == ["r"]:
                    start, duration, cpu, span, thread, value = map(int, fields[1:])
                    if span == PRODUCED:
                        produced.append((thread, value, duration))
                    if span == PUBLISH:
                        published.append((thread, duration))
                line = self.trace.line(0.05)
        self.assertGreaterEqual(len(produced), 4, self.prog.err_lines)
        capture_thread = threads.get("capture")
        self.assertIsNotNone(capture_thread, threads)
        self.assertEqual({t for t, _, _ in produced}, {capture_thread})
        values = [v for _, v, _ in produced]
        self.assertEqual(values, sorted(values))
        self.assertEqual(len(set(values)), len(values))
        self.assertEqual({d for _, _, d in produced}, {0}, "marks have no duration")
        self.assertTrue(published)
        self.assertEqual({t for t, _ in published}, {capture_thread})
        self.assertTrue(all(d > 0 for _, d in published))


if __name__ == "__main__":
    unittest.main()
