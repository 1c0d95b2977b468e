"""The server capturing the desktop of a simulated machine, watched by a client."""
import socket
import time

from .machine import FakeTray, Machine, fill_rect, present_cases, uncovered_changes
from .programs import SERVER_START_SECONDS, free_port
from .rfb import DESKTOP_SIZE, RAW, RfbClient


class CaptureRun:
    """The server capturing the desktop of a machine of its own (with a fake tray on --ipc on request)
    and, once it started, a Raw client (with further encodings on request) past its first update."""

    def __init__(self, test, monitors, pictures, *options, machine=None, first_update=True, tray=False,
                 encodings=(RAW,)):
        self.machine = Machine(machine or {})
        test.addCleanup(self.machine.close)
        self.machine.set_monitors(monitors, pictures)
        self.port = free_port()
        self.tray = None
        if tray:
            self.tray = FakeTray(self.machine.folder.name)
            test.addCleanup(self.tray.close)
            options += ("--ipc", self.tray.path)
        self.server = self.machine.start_server("-p", str(self.port), *options)
        test.addCleanup(self.server.stop)
        if tray:
            self.tray.accept()
        self.started = self.server.wait_stdout(lambda line: "started server" in line, SERVER_START_SECONDS)
        test.assertIsNotNone(self.started, self.server.err_lines)
        self.client = RfbClient(self.port, encodings=list(encodings), framebuffer=True, timeout=30)
        test.addCleanup(self.client.close)
        if first_update:
            self.client.request()
            self.client.read_update()

    def burst(self, picture, width, rects, index=0):
        """Presents one small change per rectangle to monitor index about once a capture cycle. After
        an idle spell the plugin compares pictures; within a run of frames it trusts the backend's
        rectangles, so these are what a burst proves."""
        for i, rect in enumerate(rects):
            fill_rect(picture, width, rect, bytes([40 + i * 5 & 255, i * 11 & 255, 200, 255]))
            self.machine.present(index, bytes(picture), dirty=[list(rect)])
            time.sleep(0.016)

    def check_presents(self, test, picture, width, height, regionless=False, index=0):
        """Presents each case of present_cases to monitor index (holding picture, width x height)
        after an idle spell, then a burst: the client's picture must equal the monitor's each time,
        with every changed pixel inside an update and, where the present named its rectangles,
        little else sent."""
        for name, dirty, moves, change in present_cases(width, height, regionless):
            with test.subTest(name):
                before = bytearray(picture)
                change(picture)
                self.machine.present(index, bytes(picture), dirty=dirty, moves=moves)
                rects = self.updates_until(picture)
                test.assertIsNotNone(rects, "the client never saw the present")
                test.assertEqual(uncovered_changes(before, picture, width, rects), [])
                # After an idle spell the plugin compares pictures: 16-pixel blocks at worst.
                if name not in ("the whole screen", "no regions at all"):
                    sent = sum(w * h for _, _, w, h, *_ in rects)
                    test.assertLess(sent, width * height // 2, rects)
            time.sleep(0.3)
        self.burst(picture, width, [(8 * i, 4 * i, 8 * i + 20, 4 * i + 10) for i in range(30)], index)
        test.assertIsNotNone(self.updates_until(picture), "the client never saw the burst")

    def check_resized(self, test, width, height, picture):
        """Asks for updates until the client has picture at width x height, which must have come with
        a DesktopSize of that size (the client must take DesktopSize)."""
        rects = self.updates_until(picture)
        test.assertIsNotNone(rects, "the client never saw the picture of the new size")
        test.assertIn((0, 0, width, height, DESKTOP_SIZE), [tuple(r[:5]) for r in rects])
        test.assertEqual((self.client.width, self.client.height), (width, height))

    def updates_until(self, picture, seconds=60):
        """Asks for updates until the client's picture equals picture; returns every rectangle that
        came, or None when it never did."""
        rects = []
        deadline = time.monotonic() + seconds
        while self.client.fb != picture:
            if time.monotonic() > deadline:
                return None
            self.client.request(True)
            try:
                rects += self.client.read_update()
            except socket.timeout:
                return None
        return rects
