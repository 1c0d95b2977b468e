"""Clients that misbehave, or only pause, must not cost the other clients their service: viewers
that take one update and go quiet, or keep asking but stop reading; a connection to the lane port
that never greets; a test pattern far larger than a screen; a capture size the capture refuses. The
lane test binds the fixed ports and starts the beacon, so everything runs inside a private network
namespace."""
import base64
import os
import select
import signal
import socket
import struct
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network()

RAW, DESKTOP_SIZE = vytest.RAW, vytest.DESKTOP_SIZE
HYPERJPG, LANES, MARK = vytest.JPEG, vytest.TILE_LANES, vytest.UPDATE_MARK
PORT, LANE_PORT = 5901, 5902
QUIET_CLIENTS = 6
TEXT_CLIENTS = 100
TEXT_LENGTH = 8 * 1024 * 1024 - 8  # the largest text a message may carry
TEXT_SENT = 7 * 1024 * 1024
TEXTS_KEPT = 3  # texts larger than 1 MiB hold at most 24 MiB at once, leaving 8 MiB to ordinary ones
PATTERN_TICK = 0.1  # the test pattern changes ten times a second
HANDSHAKE_GRABS = 10  # the streamer's updates a second client's handshake may take, many times what it needs
PRIMARY, SECOND = "\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"


def rfb_client(port, encodings=(RAW,), own=False, receive_buffer=0):
    """vytest's RFB client in the native pixel format, asking for encodings; with receive_buffer, on a
    socket whose receive buffer is that small."""
    sock = None
    if receive_buffer:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        sock.settimeout(30.0)
        sock.connect(("127.0.0.1", port))
    return vytest.RfbClient(port, encodings=list(encodings), own=own, sock=sock)


def headers(rects):
    """An update's rects without their bodies: (x, y, w, h, encoding)."""
    return [r[:5] for r in rects]


class Streamer:
    """A client that asks for the next update as soon as it has read one, in the background, and
    counts them."""

    def __init__(self, port, encodings=(RAW,), region=(None, None)):
        self.client = rfb_client(port, encodings)
        self.region = region
        self.updates = 0
        self.error = None
        self.stopping = threading.Event()
        self.client.request(False, w=region[0], h=region[1])
        self.client.read_update()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            while not self.stopping.is_set():
                self.client.request(True, w=self.region[0], h=self.region[1])
                self.client.read_update()
                self.updates += 1
        except (OSError, ConnectionError, AssertionError) as error:
            self.error = error

    def wait_more(self, count, timeout=60.0):
        """Waits for count updates beyond those read so far; True when they came."""
        return self.wait_for(self.updates + count, timeout)

    def wait_for(self, wanted, timeout=60.0):
        """Waits until wanted updates in all have been read; True when they were."""
        deadline = time.monotonic() + timeout
        while self.updates < wanted and self.error is None and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.updates >= wanted

    def stop(self):
        self.stopping.set()
        self.client.close()
        self.thread.join(10)


def wait_stdout_count(prog, predicate, count, timeout=60.0):
    """Waits until count of the program's standard output lines satisfy predicate; True when they do."""
    deadline = time.monotonic() + timeout
    while sum(1 for line in prog.out_lines if predicate(line)) < count:
        left = deadline - time.monotonic()
        if left <= 0 or prog.wait_stdout(predicate, left) is None:
            return False
    return True


def take_one_update_and_go_quiet(port):
    """A paused viewer: asks once, reads its update, then neither asks nor reads again."""
    c = rfb_client(port)
    c.request(False)
    c.read_update()
    return c


def ask_but_never_read(port):
    """A viewer held back by its window: keeps asking, reads nothing."""
    c = rfb_client(port, receive_buffer=4096)
    for _ in range(50):
        c.request(True)
    return c


class HostileClientsTest(unittest.TestCase):
    def start(self, *options, env=None):
        server = vytest.ServerProgram(*options, env=env)
        self.addCleanup(server.stop)
        return server

    def client(self, *args, **kwargs):
        c = rfb_client(*args, **kwargs)
        self.addCleanup(c.close)
        return c

    def test_quiet_and_stalled_clients_leave_the_others_their_updates(self):
        # Each kind of misbehaving client has a server of its own. Every stage waits for the pattern's
        # frames, so the servers stream side by side and the streamers count their frames together.
        runs = {}
        for name, misbehave in (("take one update and go quiet", take_one_update_and_go_quiet),
                                ("ask but never read", ask_but_never_read)):
            server = self.start("-T", env=vytest.measured_memory_env())
            streamer = Streamer(server.port)
            self.addCleanup(streamer.stop)
            for _ in range(QUIET_CLIENTS):
                self.addCleanup(misbehave(server.port).close)
            runs[name] = server, streamer
        # The pattern changes ten times a second, and every change is a frame the quiet and stalled
        # sessions do not take. A hub held up by them froze the streamer for good.
        self.stream_on(runs, 10)
        rss_before = {name: server.rss_kib() for name, (server, _) in runs.items()}
        self.stream_on(runs, 10)
        for name, (server, _) in runs.items():
            with self.subTest(name):
                newcomer = self.client(server.port)
                newcomer.request(False)
                self.assertEqual(headers(newcomer.read_update()), [(0, 0, 800, 600, RAW)])
        # Twenty frames more, each of which the stalled sessions could have piled up.
        self.stream_on(runs, 20)
        for name, (server, _) in runs.items():
            with self.subTest(name):
                grown = server.rss_kib() - rss_before[name]
                # Each stalled session may keep one frame (800 x 600 x 4 bytes); nothing may pile up.
                self.assertLess(grown, 32 * 1024, "RSS grew by %d KiB while the clients stalled" % grown)

    def stream_on(self, runs, count):
        """Waits for count more updates of each run's streamer; a run whose streamer stopped fails as a
        subtest of its name and is left out of the stages after."""
        wanted = {streamer: streamer.updates + count for _, streamer in runs.values()}
        vytest.side_by_side(self, runs, lambda run: self.assertTrue(
            run[1].wait_for(wanted[run[1]]), "the streamer's updates stopped: %s" % run[1].error))

    def test_a_silent_lane_connection_leaves_a_session_its_lanes(self):
        for name, report_first in (("lanes greeted before the report", False),
                                   ("lanes greeted after the report", True)):
            with self.subTest(name):
                prog = vytest.Program([vytest.server_path(), "-T", "-z", "-p", str(PORT)])
                try:
                    self.assertIsNotNone(prog.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS))
                    self.lanes_carry_tiles_past_a_silent_connection(prog, report_first)
                finally:
                    prog.stop()

    def lanes_carry_tiles_past_a_silent_connection(self, prog, report_first):
        # An earlier session's offer opens the lane port; a stranger connects there and says nothing.
        first = self.client(PORT, (HYPERJPG, LANES, MARK), own=True)
        first.recv(12)
        silent = vytest.connect(LANE_PORT)
        self.addCleanup(silent.close)

        c = self.client(PORT, (HYPERJPG, LANES, MARK), own=True)
        _, count, port, token = c.read_offer()
        self.assertEqual((count, port), (4, LANE_PORT))
        if report_first:
            c.report(4)
        lanes = []
        for n in range(4):
            lane = vytest.connect(LANE_PORT)
            self.addCleanup(lane.close)
            lane.sendall(struct.pack("<QB", token, n))
            lanes.append(lane)
        if not report_first:
            # The server has read every greeting once nothing waits unread on the lane port; the
            # silent connection has nothing to send.
            deadline = time.monotonic() + 60
            while vytest.unread_bytes(LANE_PORT) > 0 and time.monotonic() < deadline:
                time.sleep(0.05)
            c.report(4)
        self.assertIsNotNone(prog.wait_stdout(lambda l: l.endswith(" tile lanes carrying"), 60))

        # Updates come in-band as marks only, until a tile has travelled on a lane.
        c.request(False)
        carried = 0
        deadline = time.monotonic() + 60
        while carried == 0 and time.monotonic() < deadline:
            rects = c.read_update()
            self.assertEqual([r for r in rects if r[4] != MARK], [], "tiles in-band")
            readable, _, _ = select.select(lanes, [], [], 0)
            carried += sum(len(lane.recv(1 << 20)) for lane in readable)
        self.assertGreater(carried, 0, "no tile travelled on the lanes")
        if not report_first:
            self.assertNotIn("client opened 4 lanes but 0 arrived; using the ones that did", prog.err_lines)

    def test_a_huge_pattern_leaves_the_main_thread_free(self):
        server = self.start("-T", "16384x4096")
        # The capture works on the whole picture; the client asks for a corner it can read quickly.
        streamer = Streamer(server.port, region=(512, 512))
        self.addCleanup(streamer.stop)
        self.assertTrue(streamer.wait_more(1), "the streaming client gets its updates")

        # The whole pattern changes every tick and the streamer asks again as soon as it has read an
        # update, so its updates count the capture's grabs. Held up behind the capture, a handshake
        # waited through grab after grab (over 20 s); a free main thread answers within a grab or two.
        # Counted in grabs rather than seconds, the bound holds however slowly a loaded machine runs.
        before = streamer.updates
        sock = vytest.connect(server.port, timeout=120.0)
        self.addCleanup(sock.close)
        self.assertEqual(vytest.rfb_handshake(sock), (16384, 4096))
        self.assertLessEqual(streamer.updates - before, HANDSHAKE_GRABS,
                             "the second client's handshake waited behind the capture")
        self.assertIsNone(streamer.error)

        server.prog.proc.send_signal(signal.SIGTERM)
        # The stop watchdog ends the process with 1: a 0 is a stop of its own.
        self.assertEqual(server.prog.proc.wait(timeout=60), 0)

    def test_a_capture_size_the_pattern_refuses_is_not_announced(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        tray = vytest.FakeTray(folder.name)
        self.addCleanup(tray.close)
        port = vytest.free_port()
        prog = vytest.Program([vytest.server_path(), "-T", "--port", str(port), "--ipc", tray.path],
                              env={"WINSHIM_MACHINE": os.path.join(folder.name, "machine.json")})
        self.addCleanup(prog.stop)
        tray.accept()
        self.assertIsNotNone(prog.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS))

        c = self.client(port, (RAW, DESKTOP_SIZE))
        c.request(False)
        c.read_update()
        tray.send("CAPTURE_RESIZE 1 1\n")
        self.assertIsNotNone(prog.wait_stdout(lambda l: l == "setCaptureResize: 1x1"))
        # The pattern changes ten times a second: fifteen updates span more than a second of them.
        for _ in range(15):
            c.request(True)
            for x, y, w, h, enc in headers(c.read_update()):
                self.assertNotEqual(enc, DESKTOP_SIZE, "a size the capture did not take")
                self.assertLessEqual(x + w, c.width, "a rect outside the announced size")
                self.assertLessEqual(y + h, c.height, "a rect outside the announced size")

    def tray_run(self, *options, env=None):
        """The server program with a fake tray on --ipc; returns (program, tray, port)."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        tray = vytest.FakeTray(folder.name)
        self.addCleanup(tray.close)
        port = vytest.free_port()
        prog = vytest.Program([vytest.server_path(), "-T", "--port", str(port), "--ipc", tray.path] + list(options),
                              env=dict(env or {}, WINSHIM_MACHINE=os.path.join(folder.name, "machine.json")))
        self.addCleanup(prog.stop)
        tray.accept()
        self.assertIsNotNone(prog.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS))
        return prog, tray, port

    def test_clients_that_send_large_texts_in_part_cannot_make_the_server_hold_them_all(self):
        prog, tray, port = self.tray_run(env=vytest.measured_memory_env())

        def connect_all():
            clients = []
            for _ in range(TEXT_CLIENTS):
                # Past the setup, so that the session stays however slowly its text comes.
                c = rfb_client(port)
                clients.append(c)
                c.request(False, w=1, h=1)
                c.read_update()
            return clients

        # The server at rest after as many sessions without texts: its frame pool and its threads'
        # heaps have taken the shape that many clients give them.
        for c in connect_all():
            c.close()
        self.assertIsNotNone(tray.expect("CLIENT_DISCONNECTED 0", 60))
        idle = prog.rss_kib()
        part = struct.pack(">BxxxI", 6, TEXT_LENGTH) + bytes(range(256)) * (TEXT_SENT // 256)
        clients = connect_all()
        # What the sessions cost by themselves (a sanitizer build's threads cost much more).
        sessions = prog.rss_kib()
        for c in clients:
            c.sock.sendall(part)
        dropped = "client text of %d bytes dropped: " % TEXT_LENGTH
        for _ in range(TEXT_CLIENTS - TEXTS_KEPT):
            self.assertIsNotNone(prog.wait_stderr(lambda l: l.startswith(dropped), 60))
        deadline = time.monotonic() + 60
        while vytest.unread_bytes(port) > 0 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(vytest.unread_bytes(port), 0, "the server reads what the clients sent")
        held = prog.rss_kib() - sessions
        # The texts kept (3 x 7 MiB) and what is read ahead of each session; reading them all held 850 MB.
        self.assertLess(held, 128 * 1024, "RSS grew by %d KiB while the clients held their texts" % held)

        for c in clients:
            c.close()
        self.assertIsNotNone(tray.expect("CLIENT_DISCONNECTED 0", 60))
        left = prog.rss_kib() - idle
        self.assertLess(left, idle // 5, "RSS still %d KiB above the idle %d KiB once the clients left" % (left, idle))
        prog.proc.send_signal(signal.SIGTERM)
        # The stop watchdog ends the process with 1: a 0 is a stop of its own.
        self.assertEqual(prog.proc.wait(timeout=60), 0)

    def test_debug_reports_of_any_size_keep_the_server_and_its_tray(self):
        prog, tray, port = self.tray_run()
        c = rfb_client(port)
        self.addCleanup(c.close)
        c.request(False, w=1, h=1)
        c.read_update()
        # Far beyond a report's bound: dropped where it arrives, the tray never sees it.
        c.send(c.cut_text_message(b"VymoraClientBEAM" + b"x" * (7000000 - 16)))
        self.assertIsNotNone(prog.wait_stderr(lambda l: l.startswith("client debug report of ") and
                                              l.endswith(" bytes dropped: a report carries at most 4194304 bytes"),
                                              60), prog.err_lines)
        # A performance log of megabytes, far past the line bound of the tray's other lines.
        log = b"".join(b"frame %07d encode 3.2 ms send 1.1 ms\n" % n for n in range(85000))
        c.send(c.cut_text_message(b"VymoraClientBEAM" + log))
        line = tray.expect("CLIENT_DEBUG_BEAM ", 60)
        self.assertIsNotNone(line)
        report = base64.b64decode(line[len("CLIENT_DEBUG_BEAM "):])
        self.assertTrue(report.startswith(log + b"\nSERVER v"), "the report reaches the tray whole")
        # The server still serves its client and keeps its tray.
        c.request(False, w=1, h=1)
        c.read_update()
        tray.send("DISPLAY_QUERY\n")
        self.assertIsNotNone(tray.expect("DISPLAY_STATE ", 30))
        self.assertFalse([l for l in prog.err_lines if "dropping its connection" in l], prog.err_lines)
        self.assertIsNone(prog.proc.poll())

    def test_a_tray_that_falls_behind_keeps_its_connection_whatever_clients_report(self):
        report = b"VymoraClientBEAM" + b"r" * (3 << 20)
        dropped = "bytes unread, client debug report dropped"
        # How the tray reads while the reports come: not at all, or a byte at a time. The server tells
        # of a stall only once it has lasted its time, so both trays fall behind side by side.
        runs = {step: self.falling_behind(step, report) for step in (0, 1)}
        for step, (prog, tray, c, trickling, reader) in runs.items():
            with self.subTest(bytes_a_read=step):
                self.assertIsNotNone(prog.wait_stderr(lambda l: l.startswith("[host] tray has left ") and
                                                      l.endswith(dropped), 60), prog.err_lines)
                # Past the stall the server says so, and keeps the tray all the same.
                self.assertIsNotNone(prog.wait_stderr(lambda l: l.startswith("[host] tray is behind: its connection has taken none of the "),
                                                      60), prog.err_lines)
                trickling.set()
                reader.join()
                c.request(False, w=1, h=1)
                c.read_update()
                self.assertEqual(len([l for l in prog.err_lines if l.endswith(dropped)]), 1, prog.err_lines)
                # The reports that went arrive whole.
                for _ in range(2):
                    line = tray.expect("CLIENT_DEBUG_BEAM ", 60)
                    self.assertIsNotNone(line)
                    self.assertTrue(base64.b64decode(line[len("CLIENT_DEBUG_BEAM "):]).startswith(report[16:] + b"\n"))
                tray.send("DISPLAY_QUERY\n")
                self.assertIsNotNone(tray.expect("DISPLAY_STATE ", 30))
                self.assertFalse([l for l in prog.err_lines if "dropping its connection" in l], prog.err_lines)
                self.assertIsNone(prog.proc.poll())
                prog.stop()

    def falling_behind(self, step, report):
        """A server whose tray reads step bytes at a time (none at 0) until told, and whose client has
        sent report three times; (program, tray, client, the event that ends the reading, its thread)."""
        prog, tray, port = self.tray_run()
        c = rfb_client(port)
        self.addCleanup(c.close)
        c.request(False, w=1, h=1)
        c.read_update()
        trickling = threading.Event()
        self.addCleanup(trickling.set)

        def trickle():
            while step and not trickling.is_set():
                tray.buffer += tray.conn.recv(step)
                trickling.wait(0.05)

        reader = threading.Thread(target=trickle, daemon=True)
        reader.start()
        for _ in range(3):
            c.send(c.cut_text_message(report))
        return prog, tray, c, trickling, reader

    def test_a_burst_of_capture_switches_runs_the_last_one_only(self):
        prog, tray, _ = self.tray_run()
        tray.send("".join("CAPTURE_DISPLAY %d\n" % n for n in range(1, 20)) + "CAPTURE_DISPLAY 0\n")
        self.assertIsNotNone(prog.wait_stdout(lambda l: l == "[host] manual capture switch to primary", 30))
        self.assertIsNotNone(prog.wait_stdout(lambda l: l.startswith("capture restarted for "), 30))
        # Every switch has its line, the skipped ones included.
        self.assertTrue(wait_stdout_count(prog, lambda l: l.startswith("[host] manual capture switch to "), 20),
                        prog.out_lines)
        switched = [l for l in prog.out_lines if l.startswith("[host] manual capture switch to ")]
        self.assertEqual(len(switched), 20)
        self.assertEqual([l for l in switched if not l.endswith(" skipped: a later one is queued")],
                         ["[host] manual capture switch to primary"])
        self.assertEqual(len([l for l in prog.out_lines if l == "restarting capture for display switch..."]), 1)

    def test_a_tray_that_never_reads_is_dropped(self):
        prog, tray, _ = self.tray_run()
        tray.conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        burst = b"DISPLAY_QUERY\n" * 4096
        sender = threading.Thread(target=lambda: [tray.conn.sendall(burst) for _ in range(16)], daemon=True)
        sender.start()
        self.assertIsNotNone(prog.wait_stderr(lambda l: l.startswith("[host] tray has left ") and
                                              l.endswith(" bytes unread, dropping its connection"), 60))
        self.assertIsNotNone(prog.wait_stdout(lambda l: l == "[host] tray disconnected, shutting down...", 30))
        self.assertEqual(prog.proc.wait(timeout=30), 0)

    def test_a_client_that_greets_while_the_capture_restarts_is_told_the_new_size(self):
        # No client completes its setup: the display manager's start-up fallback, which would switch
        # the capture back to the primary display, stays out of this.
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 128, 96, primary=True),
                                       vytest.monitor(SECOND, 128, 0, 160, 120)],
                                [vytest.noise_picture(128, 96, seed=1), vytest.noise_picture(160, 120, seed=2)],
                                tray=True, machine={"countCalls": ["D3D11CreateDevice"]}, first_update=False)
        # The running capture's device is counted first.
        made = run.machine.wait_observed(lambda o: o.get("calls", {}).get("D3D11CreateDevice", 0) > 0)
        made = made.get("calls", {}).get("D3D11CreateDevice", 0)
        self.assertGreater(made, 0, "the capture's device is not counted")
        # The new capture's device takes a while to come: the restart stays in progress meanwhile.
        run.machine.set_fault("D3D11CreateDevice", delay=3000, times=1)
        sock = vytest.connect(run.port)
        self.addCleanup(sock.close)
        vytest.rfb_security(sock)
        self.assertEqual(vytest.recv_exact(sock, 4), b"\0\0\0\0")

        run.tray.send("CAPTURE_DISPLAY %s\n" % SECOND)
        restarting = run.machine.wait_observed(
            lambda o: o.get("calls", {}).get("D3D11CreateDevice", 0) > made)
        self.assertGreater(restarting.get("calls", {}).get("D3D11CreateDevice", 0), made, "no capture restart")
        sock.sendall(b"\x01")
        self.assertEqual(struct.unpack(">HH", vytest.recv_exact(sock, 4)), (160, 120))

    def test_a_desktop_too_large_to_serve_is_refused_and_the_next_size_announced(self):
        picture = vytest.noise_picture(64, 48, seed=3)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 64, 48, primary=True)], [picture])
        c = vytest.RfbClient(run.port, encodings=[RAW, DESKTOP_SIZE])
        self.addCleanup(c.close)
        c.request()
        c.read_update()
        idle = run.server.rss_kib()

        def resize(width, height):
            run.machine.edit(lambda m: m["monitors"][0].update(width=width, height=height))

        # Larger in area than the frame pool can afford. The simulated machine holds the picture a
        # few times over (about 800 MB); taking it into the pool cost gigabytes more.
        resize(8192, 8200)
        self.assertIsNotNone(run.server.wait_stderr(lambda l: l.startswith("desktop of 8192x8200 refused: "), 60))
        grown = run.server.rss_kib() - idle
        self.assertLess(grown, 1536 * 1024, "RSS grew by %d KiB for a refused desktop" % grown)
        # The capture stays as it is: rebuilding it would leave the server without one (and new clients
        # with a desktop of no size) for as long as the desktop is too large. Its check runs every 2 s.
        self.assertIsNone(run.server.wait_stdout(lambda l: l == "restarting capture plugin", 5))
        # A client that comes meanwhile is served the last size, at once, and the picture kept.
        started = time.monotonic()
        late = vytest.RfbClient(run.port, encodings=[RAW, DESKTOP_SIZE], framebuffer=True, timeout=8)
        self.addCleanup(late.close)
        self.assertEqual((late.width, late.height), (64, 48))
        self.assertLess(time.monotonic() - started, 8, "the handshake outlasted its bound")
        late.request()
        late.read_update()
        self.assertEqual(late.fb, bytes(picture))

        resize(96, 64)
        announced = None
        deadline = time.monotonic() + 60
        while announced is None and time.monotonic() < deadline:
            c.request(True)
            for x, y, w, h, enc, _ in c.read_update():
                if enc == DESKTOP_SIZE:
                    announced = (w, h)
                    break
                self.assertLessEqual(x + w, 64, "pixels beyond the announced size")
                self.assertLessEqual(y + h, 48, "pixels beyond the announced size")
        self.assertEqual(announced, (96, 64))

    def test_a_flood_of_client_settings_is_logged_in_part(self):
        prog, tray, port = self.tray_run()
        c = self.client(port)
        c.sock.sendall(b"".join(bytes([253, n % 101]) for n in range(2000)))  # backlight, two bytes each
        c.request(False)
        c.read_update()  # read after every setting before it
        # The tray hears of every setting; the log, of some.
        for n in range(2000):
            self.assertEqual(tray.expect("CLIENT_BACKLIGHT "), "CLIENT_BACKLIGHT %d" % (n % 101))
        prog.wait_stdout(lambda _: False, 0.5)
        for prefix in ("client backlight: ", "[host] IPC send: CLIENT_BACKLIGHT "):
            with self.subTest(prefix):
                lines = [l for l in prog.out_lines if l.startswith(prefix)]
                self.assertGreater(len(lines), 0)
                # Ten lines a second; each setting had a line of its own.
                self.assertLess(len(lines), 200)

    def test_a_pixel_format_without_colour_channels_is_refused(self):
        server = self.start("-T")
        c = self.client(server.port)
        # 32 bits per pixel, depth 24, little-endian, true colour, every maximum 0.
        c.sock.sendall(struct.pack(">BxxxBBBBHHHBBBxxx", 0, 32, 24, 0, 1, 0, 0, 0, 16, 8, 0))
        c.request(False)
        self.assertEqual(headers(c.read_update()), [(0, 0, 800, 600, RAW)], "pixels in the format the session had")
        self.assertIsNotNone(server.prog.wait_stdout(lambda l: l == "    no colour channel (every maximum is 0)"))
        self.assertNotIn("    pixel format accepted!", server.prog.out_lines)

    def test_client_chosen_log_lines_stay_short_and_escaped(self):
        server = self.start("-T")
        many = self.client(server.port, encodings=list(range(65535)))
        many.request(False)
        many.read_update()
        line = server.prog.wait_stdout(lambda l: l.startswith("client encodings: "))
        self.assertIsNotNone(line)
        self.assertLess(len(line), 400)
        self.assertTrue(line.endswith(" \u2026 "), line[-20:])

        sock = vytest.connect(server.port)
        self.addCleanup(sock.close)
        self.assertEqual(vytest.recv_exact(sock, 12), b"RFB 003.008\n")
        sock.sendall(b"R\n[host] \\\x07\n")
        line = server.prog.wait_stdout(lambda l: l.startswith("client protocol: "))
        self.assertEqual(line, "client protocol: R\\x0A[host] \\x5C\\x07")
        self.assertNotIn("[host] ", [l[:7] for l in server.prog.out_lines])


if __name__ == "__main__":
    unittest.main()
