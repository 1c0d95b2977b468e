"""Debian's TigerVNC viewer (xtigervncviewer) on a private X server, watching the real VymoraServer
capture a simulated machine whose cursor has a shape: the desktop is resized, its primary monitor is
unplugged, and the cursor's shape changes while the picture changes; on pushed updates, the monitor is
turned both ways with the screen left still. Throughout, the viewer must stay
connected, and its window must show exactly the monitor's picture (its cursor is an X cursor, not in
the window's pixels). The viewer decodes rectangles on worker threads; one that meets the cursor shape
behind a pixel rectangle of the same update loses the stream, so this is what proves the order of an
update's rectangles. The server binds its fixed trace port, so the file runs in a private network
namespace."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import vytest

vytest.enter_private_network()

VIEWER = shutil.which("xtigervncviewer")
SIDE = 16
HOT = (2, 3)


def rgb(picture):
    """A BGRA picture's pixels as R, G, B bytes, as a grab of the viewer's window holds them."""
    out = bytearray(len(picture) // 4 * 3)
    out[0::3], out[1::3], out[2::3] = picture[2::4], picture[1::4], picture[0::4]
    return bytes(out)


def cursor_shape(step):
    """A SIDE x SIDE cursor, B, G, R, A with straight alpha: opaque, translucent and clear pixels in a
    pattern and colour of the step's own."""
    pixels = bytearray()
    for y in range(SIDE):
        for x in range(SIDE):
            alpha = (0, 128, 255)[(x + y + step) % 3]
            pixels += bytes([(40 * step) & 0xFF, (x * 16) & 0xFF, (y * 16) & 0xFF, alpha])
    return bytes(pixels)


def with_blocks(picture, width, seed):
    """picture with a few flat blocks, so that ZRLE codes runs and palettes as well as raw tiles."""
    out = bytearray(picture)
    for i in range(4):
        left, top = (seed * 37 + i * 53) % (width // 2), (seed * 19 + i * 29) % 40
        vytest.fill_rect(out, width, (left, top, left + 40, top + 24), bytes([i * 60, 200 - i * 40, seed * 9 & 255, 255]))
    return out


class Viewer:
    """xtigervncviewer on desktop, view only, connected to the server at port with the encoding it
    prefers; it exits on any error instead of offering to reconnect."""

    def __init__(self, test, desktop, port, encoding):
        self.desktop = desktop
        home = tempfile.TemporaryDirectory()
        test.addCleanup(home.cleanup)
        self.log = open(os.path.join(home.name, "viewer.log"), "w+")
        test.addCleanup(self.log.close)
        env = desktop.env()
        env["HOME"] = home.name
        self.proc = subprocess.Popen(
            [VIEWER, "127.0.0.1::%d" % port, "-ViewOnly=1", "-Shared=1", "-AutoSelect=0", "-FullColor=1",
             "-PreferredEncoding=" + encoding, "-RemoteResize=0", "-AlertOnFatalError=0", "-ReconnectOnError=0",
             "-SecurityTypes=None"],
            env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        test.addCleanup(self.close)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def picture(self, width, height):
        """The R, G, B bytes of the viewer's window of width x height, or None while there is none."""
        for window in self.desktop.search("--name", "TigerVNC"):
            x, y, w, h = self.desktop.geometry(window)
            if (w, h) == (width, height):
                return self.desktop.grab((x, y, x + w, y + h)).convert("RGB").tobytes()
        return None

    def wait_picture(self, test, picture, width, height, timeout=90.0):
        """Waits until the window shows picture (BGRA, width x height) exactly; fails when the viewer
        ends first or the picture never comes."""
        wanted = rgb(picture)
        deadline = time.monotonic() + timeout
        shown = None
        while time.monotonic() < deadline:
            test.assertIsNone(self.proc.poll(), "the viewer ended:\n" + self.output())
            shown = self.picture(width, height)
            if shown == wanted:
                return
            time.sleep(0.1)
        mismatched = None if shown is None else sum(1 for i in range(0, len(wanted), 3)
                                                    if shown[i:i + 3] != wanted[i:i + 3])
        test.fail("the viewer never showed the %dx%d picture (%s pixels differ):\n%s"
                  % (width, height, mismatched, self.output()))


PRIMARY = "\\\\.\\DISPLAY1"
# Upright width, height and rotation of each turn.
TURNS = [(300, 400, 2), (400, 300, 1), (400, 300, 3), (300, 400, 4), (400, 300, 1)]


@unittest.skipUnless(VIEWER, "xtigervncviewer (package tigervnc-viewer) is not installed")
class TigerVncViewerTest(unittest.TestCase):
    def test_the_viewer_stays_connected_and_exact_through_resize_unplug_and_cursor_changes(self):
        for encoding in ("ZRLE", "Tight"):
            with self.subTest(preferred=encoding), vytest.Desktop() as desktop:
                self.run_through(desktop, encoding)

    def run_through(self, desktop, encoding):
        first = with_blocks(vytest.noise_picture(320, 240, seed=41), 320, 1)
        second = with_blocks(vytest.noise_picture(160, 120, seed=42), 160, 2)
        machine = vytest.Machine({})
        self.addCleanup(machine.close)
        monitors = [vytest.external_monitor(1, 0, 0, 320, 240, primary=True),
                    vytest.external_monitor(2, 320, 0, 160, 120)]
        machine.set_monitors(monitors, [bytes(first), bytes(second)])
        machine.set_cursor(7, SIDE, SIDE, HOT, colour=cursor_shape(0))
        machine.set_pointer(100, 80, cursor=7)
        port = vytest.free_port()
        server = machine.start_server("-p", str(port))
        self.addCleanup(server.stop)
        self.assertIsNotNone(server.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS), server.err_lines)

        viewer = Viewer(self, desktop, port, encoding)
        viewer.wait_picture(self, first, 320, 240)

        with self.subTest("resized"):
            resized = with_blocks(vytest.noise_picture(256, 192, seed=43), 256, 3)
            monitors[0].update(width=256, height=192)
            machine.set_monitors(monitors, [bytes(resized), bytes(second)])
            viewer.wait_picture(self, resized, 256, 192)

        with self.subTest("primary unplugged"):
            machine.plug(0, False)
            viewer.wait_picture(self, second, 160, 120)

        with self.subTest("cursor shape changing with the picture"):
            picture = bytearray(second)
            for step in range(1, 13):
                machine.set_cursor(7, SIDE, SIDE, HOT, colour=cursor_shape(step))
                machine.set_pointer(60 + step, 50 + step, cursor=7)
                rect = (step * 9 % 120, step * 7 % 90, step * 9 % 120 + 40, step * 7 % 90 + 30)
                vytest.fill_rect(picture, 160, rect, bytes([step * 20 & 255, 90, 255 - step * 20 & 255, 255]))
                machine.present(1, bytes(picture), dirty=[list(rect)])
                time.sleep(0.05)  # paces the changes a few capture cycles apart; nothing waits on it
            viewer.wait_picture(self, picture, 160, 120)

        self.assertIsNone(viewer.proc.poll(), viewer.output())
        output = viewer.output()
        for failure in ("decode error", "End of stream", "Exception"):
            self.assertNotIn(failure, output)
        viewer.close()
        server.stop()

    def test_the_viewer_is_exact_after_each_turn_on_pushed_updates(self):
        # Nothing changes on the screen after a turn: only what the turn owes the viewer can make it
        # exact. A quarter turn keeps the picture's byte count, which hid a stale picture once.
        with vytest.Desktop() as desktop:
            machine = vytest.Machine({})
            self.addCleanup(machine.close)
            picture = with_blocks(vytest.noise_picture(400, 300, seed=51), 400, 1)
            machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, 400, 300, primary=True)], [bytes(picture)])
            port = vytest.free_port()
            server = machine.start_server("-p", str(port), "-C")
            self.addCleanup(server.stop)
            self.assertIsNotNone(server.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS), server.err_lines)
            viewer = Viewer(self, desktop, port, "ZRLE")
            viewer.wait_picture(self, picture, 400, 300)
            for seed, (width, height, rotation) in enumerate(TURNS, start=52):
                with self.subTest(width=width, height=height, rotation=rotation):
                    picture = with_blocks(vytest.noise_picture(width, height, seed=seed), width, seed)
                    machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, width, height, primary=True,
                                                         rotation=rotation)], [bytes(picture)])
                    viewer.wait_picture(self, picture, width, height)
            self.assertIsNone(viewer.proc.poll(), viewer.output())
            viewer.close()
            server.stop()


if __name__ == "__main__":
    unittest.main()
