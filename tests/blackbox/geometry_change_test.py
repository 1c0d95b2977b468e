"""After the picture's geometry changes (size, orientation, fit or source) while the screen itself stays
still, every client ends with the whole new picture: in the standard dialect with requested and with
pushed updates (-C), and in the own dialect (-z) pushed, with and without the update mark, and
requested (-z -C). Nothing is presented after a change, so only what the change itself owes the
clients can make them exact. The real VymoraServer on a simulated machine; -z starts the beacon, so
the file runs in a private network namespace."""
import socket
import struct
import time
import unittest

import vytest

vytest.enter_private_network()

PRIMARY = "\\\\.\\DISPLAY1"
RAW, DESKTOP_SIZE, UPDATE_MARK = vytest.RAW, vytest.DESKTOP_SIZE, vytest.UPDATE_MARK

# (name, server options, own dialect, further encodings, pushed updates)
MODES = [
    ("standard, requested", (), False, (), False),
    ("standard, pushed", ("-C",), False, (), True),
    ("own, pushed", ("-z",), True, (), True),
    ("own, pushed, with the update mark", ("-z",), True, (UPDATE_MARK,), True),
    ("own, requested", ("-z", "-C"), True, (), False),
]

# The monitor's steps, each (what changed, upright width, height, rotation) with a picture of its own:
# turned both ways, resized, turned half round at one size, and turned at one panel size.
STEPS = [
    ("turned to portrait", 240, 320, 2),
    ("turned back to landscape", 320, 240, 1),
    ("resized", 400, 300, 1),
    ("turned half round", 400, 300, 3),
    ("turned from 3 to 2", 300, 400, 2),
    ("turned from 2 to 3", 400, 300, 3),
    ("turned from 2 to 4", 300, 400, 4),
]


class Watcher:
    """A Raw client that takes DesktopSize and reads updates as the mode brings them: it asks for each
    one when updates are requested, and only once at the start when they are pushed."""

    def __init__(self, port, own, encodings, pushed, pixel_format=None):
        self.client = vytest.RfbClient(port, encodings=[RAW, DESKTOP_SIZE] + list(encodings), own=own,
                                       pixel_format=pixel_format, framebuffer=True, timeout=20)
        self.pushed = pushed
        self.client.request(False)

    def close(self):
        self.client.close()

    def settle(self, picture, width, height, seconds=90):
        """Reads updates until the client shows picture at width x height. False when no update comes
        for the client's time-out while it is still wrong (a still screen gives nothing more), or at
        the ceiling."""
        deadline = time.monotonic() + seconds
        while (self.client.width, self.client.height) != (width, height) or self.client.fb != picture:
            if time.monotonic() > deadline:
                return False
            if not self.pushed:
                self.client.request(True)
            try:
                self.client.read_update()
            except socket.timeout:
                return False
        return True

    def wrong_pixels(self, picture):
        if len(self.client.fb) != len(picture):
            return "size %dx%d" % (self.client.width, self.client.height)
        return sum(1 for i in range(0, len(picture), 4) if self.client.fb[i:i + 3] != picture[i:i + 3])


def start_server(test, machine, *options):
    port = vytest.free_port()
    server = machine.start_server("-p", str(port), *options)
    test.addCleanup(server.stop)
    test.assertIsNotNone(server.wait_stdout(lambda line: "started server" in line, 60), server.err_lines)
    return server, port


class MonitorChangeTest(unittest.TestCase):
    def test_every_client_is_exact_after_each_change_of_the_monitor(self):
        for mode, options, own, encodings, pushed in MODES:
            with self.subTest(mode):
                self.run_steps(options, own, encodings, pushed)

    def run_steps(self, options, own, encodings, pushed):
        machine = vytest.Machine({})
        self.addCleanup(machine.close)
        picture = vytest.noise_picture(320, 240, seed=1)
        machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, 320, 240, primary=True)], [bytes(picture)])
        server, port = start_server(self, machine, *options)
        watcher = Watcher(port, own, encodings, pushed)
        self.addCleanup(watcher.close)
        self.assertTrue(watcher.settle(picture, 320, 240), "the first picture never came")
        for seed, (change, width, height, rotation) in enumerate(STEPS, start=2):
            picture = vytest.noise_picture(width, height, seed=seed)
            machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, width, height, primary=True, rotation=rotation)],
                                 [bytes(picture)])
            self.assertTrue(watcher.settle(picture, width, height),
                            "%s: %s wrong" % (change, watcher.wrong_pixels(picture)))
        server.stop()


if __name__ == "__main__":
    unittest.main()
