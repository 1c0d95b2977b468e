"""After the picture's geometry changes (size, orientation, fit or source) while the screen itself stays
still, every client ends with the whole new picture: in the standard dialect with requested and with
pushed updates (-C), and in the own dialect (-z) pushed, with and without the update mark, and
requested (-z -C); and a standard client that keeps its next request in flight, which at a change
still carries the old size, on every capture backend. Nothing is presented after a change, so only what the change itself owes the
clients can make them exact. The real VymoraServer on a simulated machine; -z starts the beacon, so
the file runs in a private network namespace."""
import random
import select
import socket
import struct
import time
import unittest

import vytest

vytest.enter_private_network()

PRIMARY = "\\\\.\\DISPLAY1"
RAW, ZRLE, DESKTOP_SIZE, UPDATE_MARK = vytest.RAW, vytest.ZRLE, vytest.DESKTOP_SIZE, vytest.UPDATE_MARK

# How a client gets its updates: it asks for each one when it wants it, it asks once and they are
# pushed, or it asks for the next one as soon as one came (a request always in flight, the one that
# meets a change carrying the old size), beginning with a full request followed at once by another.
REQUESTED, PUSHED, PIPELINED = "requested", "pushed", "pipelined"

# (name, server options, own dialect, further encodings, updates)
MODES = [
    ("standard, requested", (), False, (), REQUESTED),
    ("standard, pushed", ("-C",), False, (), PUSHED),
    ("own, pushed", ("-z",), True, (), PUSHED),
    ("own, pushed, with the update mark", ("-z",), True, (UPDATE_MARK,), PUSHED),
    ("own, requested", ("-z", "-C"), True, (), REQUESTED),
]
IN_FLIGHT = ("standard, a request in flight", (), False, (), PIPELINED)
BACKENDS = ("dda", "wgc", "gdi")
# Clients that list no DesktopSize, in each update mode and dialect.
FIXED = [MODES[0], MODES[2]]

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
    """A client (Raw, unless it prefers another encoding) that takes DesktopSize and reads updates as the
    mode brings them: it asks for each one when updates are requested, only once at the start when
    they are pushed, and for the next one as soon as one came when they are pipelined. One that is not
    resizable lists no DesktopSize: its framebuffer keeps its first size, and it must show what of
    each picture fits there, black past it, and get no rectangle past it."""

    def __init__(self, port, own, encodings, updates, pixel_format=None, preferred=(), resizable=True):
        encodings = list(preferred) + [RAW] + [DESKTOP_SIZE] * resizable + list(encodings)
        self.client = vytest.RfbClient(port, encodings=encodings, own=own, pixel_format=pixel_format,
                                       framebuffer=True)
        self.updates = updates
        self.framebuffer = None if resizable else (self.client.width, self.client.height)
        # Rectangles of pixels that reached past the client's framebuffer.
        self.outside = []
        if updates == PIPELINED:
            self.client.send(self.client.request_message(False) + self.client.request_message(True))
        else:
            self.client.request(False)

    def close(self):
        self.client.close()

    def settle(self, picture, width, height, seconds=90):
        """Reads updates until the client shows picture at width x height. False when no update comes
        for the client's time-out while it is still wrong (a still screen gives nothing more), or at
        the ceiling."""
        if self.framebuffer:
            shown = clipped(picture, width, height, *self.framebuffer)
            return self.settle_on(lambda c: shows_bgr(c, NATIVE[1], shown), seconds)
        return self.settle_on(lambda c: (c.width, c.height) == (width, height) and c.fb == picture, seconds)

    def settle_on(self, shows, seconds=90):
        """The same for any test of the client: shows(client) holds."""
        deadline = time.monotonic() + seconds
        while not shows(self.client):
            if time.monotonic() > deadline:
                return False
            if self.updates == REQUESTED:
                self.client.request(True)
            try:
                rects = self.client.read_update()
            except socket.timeout:
                return False
            self.outside += [r[:5] for r in rects if r[4] >= 0 and (r[0] + r[2] > self.client.width or
                                                                    r[1] + r[3] > self.client.height)]
            if self.outside:
                return False
            if self.updates == PIPELINED:
                self.client.request(True)
        return True

    def wrong_pixels(self, picture, width=None, height=None):
        if self.outside:
            return "rects past the framebuffer %s" % self.outside[:3]
        if self.framebuffer:
            picture = clipped(picture, width, height, *self.framebuffer)
        if len(self.client.fb) != len(picture):
            return "size %dx%d" % (self.client.width, self.client.height)
        return len(vytest.wrong_pixels(self.client.fb, picture))


def clipped(picture, width, height, fb_width, fb_height):
    """What a framebuffer of fb_width x fb_height shows of a width x height picture: the picture where
    it reaches, black past it."""
    out = bytearray(fb_width * fb_height * 4)
    row = min(width, fb_width) * 4
    for y in range(min(height, fb_height)):
        out[y * fb_width * 4:y * fb_width * 4 + row] = picture[y * width * 4:y * width * 4 + row]
    return out


def start_server(test, machine, *options):
    port = vytest.free_port()
    server = machine.start_server("-p", str(port), *options)
    test.addCleanup(server.stop)
    test.assertIsNotNone(server.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS), server.err_lines)
    return server, port


class MonitorChangeTest(unittest.TestCase):
    # Each change loses the duplication, which is reopened at most once a second: the modes run side by
    # side, each on a machine and a server of its own, taking every step together.
    def test_every_client_is_exact_after_each_change_of_the_monitor(self):
        picture = vytest.noise_picture(320, 240, seed=1)
        runs = {mode: self.start_run(picture, options, own, encodings, updates)
                for mode, options, own, encodings, updates in MODES}
        mode, options, own, encodings, updates = IN_FLIGHT
        runs.update({"%s, %s" % (backend, mode): self.start_run(picture, options + ("--capture", backend), own,
                                                                encodings, updates) for backend in BACKENDS})
        runs.update({"%s, without DesktopSize" % mode: self.start_run(picture, options, own, encodings, updates,
                                                                      resizable=False)
                     for mode, options, own, encodings, updates in FIXED})
        vytest.side_by_side(self, runs, lambda run: self.assertTrue(run[1].settle(picture, 320, 240),
                                                                    "the first picture never came"))
        for seed, (change, width, height, rotation) in enumerate(STEPS, start=2):
            picture = vytest.noise_picture(width, height, seed=seed)
            for machine, _ in runs.values():
                machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, width, height, primary=True,
                                                     rotation=rotation)], [bytes(picture)])
            vytest.side_by_side(self, runs, lambda run: self.assertTrue(
                run[1].settle(picture, width, height),
                "%s: %s wrong" % (change, run[1].wrong_pixels(picture, width, height))))

    def start_run(self, picture, options, own, encodings, updates, resizable=True):
        """(machine, watcher) of a server of its own on a 320x240 monitor showing picture."""
        machine = vytest.Machine({})
        self.addCleanup(machine.close)
        machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, 320, 240, primary=True)], [bytes(picture)])
        _, port = start_server(self, machine, *options)
        watcher = Watcher(port, own, encodings, updates, resizable=resizable)
        self.addCleanup(watcher.close)
        return machine, watcher

    def test_a_client_that_asked_for_a_part_keeps_to_it_after_a_turn(self):
        # A pushed client that asked for the top-left corner gets the turned picture there, and after
        # that what changes there and nothing else, asked incrementally or not.
        part = (0, 0, 100, 100)
        for mode, options, own, encodings, updates in MODES:
            for incremental in (False, True):
                if updates == PUSHED:
                    with self.subTest(mode, incremental=incremental):
                        self.run_part(options, own, encodings, incremental, part)

    def run_part(self, options, own, encodings, incremental, part):
        machine = vytest.Machine({})
        self.addCleanup(machine.close)
        machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, 320, 240, primary=True)],
                             [bytes(vytest.noise_picture(320, 240, seed=1))])
        server, port = start_server(self, machine, *options)
        client = vytest.RfbClient(port, encodings=[RAW, DESKTOP_SIZE] + list(encodings), own=own, framebuffer=True)
        self.addCleanup(client.close)
        client.request(False, *part)
        client.read_update()
        if incremental:
            client.request(True, *part)
        left, top, width, height = part
        corner = lambda picture: [picture[(y * 240 + left) * 4:(y * 240 + left + width) * 4]
                                  for y in range(top, top + height)]
        turned = vytest.noise_picture(240, 320, seed=2)
        machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, 240, 320, primary=True, rotation=2)], [bytes(turned)])
        while (client.width, client.height) != (240, 320) or corner(client.fb) != corner(turned):
            client.read_update()
        changed = vytest.noise_picture(240, 320, seed=3)
        machine.present(0, bytes(changed))
        while corner(client.fb) != corner(changed):
            for x, y, w, h, enc, _ in client.read_update():
                if enc == RAW:
                    self.assertTrue(x >= left and y >= top and x + w <= left + width and y + h <= top + height,
                                    "a rect %s outside the part asked for" % ((x, y, w, h),))
        server.stop()


def eight_colour_picture(width, height, seed):
    """A picture (B, G, R, A rows) of seeded noise whose every channel is 0 or 255: any client's pixel
    format holds it exactly."""
    levels = bytes(255 if b & 128 else 0 for b in range(256))
    out = bytearray(random.Random(seed).randbytes(width * height * 4).translate(levels))
    out[3::4] = b"\xff" * (width * height)
    return out


class BurstClient:
    """A standard client that takes DesktopSize, in a pixel format of its own, reading every update as
    it comes. With requested updates one asking for its whole framebuffer asks again (incrementally)
    after each update, two requests ahead, so that a change meets requests of the old size; one asking
    for parts asks for three moving parts of its framebuffer in one write after each update. With
    pushed updates each asked once for its whole framebuffer."""

    def __init__(self, port, encodings, pixel_format, whole, requested, rng):
        self.client = vytest.RfbClient(port, pixel_format=pixel_format, framebuffer=True, timeout=30)
        self.client.set_encodings(list(encodings) + [DESKTOP_SIZE])
        self.whole, self.requested, self.rng = whole, requested, rng
        self.client.send(self.client.request_message(False) + self.client.request_message(True) * self.whole)

    def close(self):
        self.client.close()

    def parts(self):
        c, out = self.client, b""
        for _ in range(3):
            w, h = self.rng.randint(1, c.width), self.rng.randint(1, c.height)
            out += c.request_message(True, self.rng.randint(0, c.width - w), self.rng.randint(0, c.height - h), w, h)
        return out

    def take_update(self):
        self.client.read_update()
        if self.requested:
            self.client.send(self.client.request_message(True) if self.whole else self.parts())

    def wrong(self, picture, width, height):
        """The pixels of the client's picture that are not the monitor's, or its size when that is wrong."""
        if (self.client.width, self.client.height) != (width, height):
            return "size %dx%d" % (self.client.width, self.client.height)
        return len(self.wrong_pixels(picture))

    def wrong_pixels(self, picture):
        """The indices of the pixels the client shows otherwise than its format shows picture."""
        return vytest.wrong_pixels(self.client.shown(), self.client.format.expected(picture))

    def settle(self, picture, width, height):
        """Reads updates until the client shows picture; one that asks for parts asks for one around a
        wrong pixel each time. While the client is wrong an update is owed: False when none comes."""
        while self.wrong(picture, width, height):
            if self.requested:
                self.client.request(True, *self.part_around_wrong(picture, width, height))
            try:
                self.client.read_update()
            except socket.timeout:
                return False
        return True

    def part_around_wrong(self, picture, width, height):
        c = self.client
        if self.whole or (c.width, c.height) != (width, height):
            return 0, 0, c.width, c.height
        at = self.wrong_pixels(picture)[0]
        w, h = self.rng.randint(1, width), self.rng.randint(1, height)
        return (min(max(at % width - w // 2, 0), width - w), min(max(at // width - h // 2, 0), height - h), w, h)


def read_for(clients, seconds):
    """Every update that comes to the clients for the given seconds: the time between two changes."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pending = [c for c in clients if c.client.reader.buf]
        if not pending:
            readable, _, _ = select.select([c.client.sock for c in clients], [], [], max(end - time.monotonic(), 0))
            pending = [c for c in clients if c.client.sock in readable]
        for c in pending:
            c.take_update()


class QuickChangeTest(unittest.TestCase):
    """Bursts of five changes of the monitor 0.1 to 0.6 s apart (the gaps drawn from a fixed seed), each
    writing and presenting the whole new picture, then the screen left still: five standard clients end
    with the monitor's picture, on GDI, Graphics Capture and Desktop Duplication, with requested and
    pushed (-C) updates. ZRLE at 32 bits asks for its whole framebuffer; Hextile at 16 bits (565), Raw
    at 8 bits, Zlib big-endian and Raw with CopyRect ask for moving parts."""

    BASE = (256, 192)
    # (upright width, height, rotation): turned half round, to portrait, turned three quarters, larger,
    # smaller.
    BURST = [(256, 192, 3), (192, 256, 2), (192, 256, 4), (320, 256, 1), (200, 152, 1)]
    BURSTS = 2
    # (encodings, pixel format, whether it asks for its whole framebuffer)
    CLIENTS = [((ZRLE,), vytest.NATIVE32, True),
               ((vytest.HEXTILE,), vytest.RGB565, False),
               ((RAW,), vytest.PixelFormat("8-bit 332", bpp=8, maxima=(7, 7, 3), shifts=(5, 2, 0)), False),
               ((vytest.ZLIB,), vytest.BIG_ENDIAN32, False),
               ((RAW, vytest.COPY_RECT), vytest.NATIVE32, False)]

    def test_every_client_is_exact_after_a_burst_of_changes(self):
        # The gaps have a generator of their own: the parts the clients ask for depend on how many
        # updates came.
        gaps, parts = random.Random(115), random.Random(116)
        picture = eight_colour_picture(*self.BASE, seed=0)
        runs = {"%s, %s" % (backend, mode): self.start_run(backend, options, mode == "requested", picture, parts)
                for backend in ("gdi", "wgc", "dda") for mode, options in (("requested", ()), ("pushed", ("-C",)))}
        vytest.side_by_side(self, runs, lambda run: self.settle(run, picture, *self.BASE, "the first picture"))
        for burst in range(self.BURSTS):
            for step, (width, height, rotation) in enumerate(self.BURST):
                picture = eight_colour_picture(width, height, seed=burst * 10 + step + 1)
                for machine, _ in runs.values():
                    machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, width, height, primary=True,
                                                         rotation=rotation)], [bytes(picture)])
                    machine.present(0, bytes(picture))
                read_for([c for _, clients in runs.values() for c in clients], gaps.uniform(0.1, 0.6))
            vytest.side_by_side(self, runs, lambda run: self.settle(run, picture, width, height, "burst %d" % burst))

    def start_run(self, backend, options, requested, picture, rng):
        """(machine, clients) of a server of its own on a monitor showing picture."""
        machine = vytest.Machine({})
        self.addCleanup(machine.close)
        machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, *self.BASE, primary=True)], [bytes(picture)])
        _, port = start_server(self, machine, "--capture", backend, *options)
        clients = []
        for encodings, pixel_format, whole in self.CLIENTS:
            clients.append(BurstClient(port, encodings, pixel_format, whole, requested, rng))
            self.addCleanup(clients[-1].close)
        return machine, clients

    def settle(self, run, picture, width, height, when):
        for number, client in enumerate(run[1]):
            self.assertTrue(client.settle(picture, width, height),
                            "%s: client %d: %s wrong" % (when, number, client.wrong(picture, width, height)))


# The fitted picture of a monitor whose left half is LEFT and right half RIGHT: black outside the
# content rectangle the fit letterboxes it into, each half's colour inside, within the filter's error
# away from the edges and the middle, where the filter blends.
LEFT, RIGHT = (200, 40, 90), (30, 170, 250)
BLEND = 3
FILTER_ERROR = 2


def halves_picture(width, height):
    left, right = bytes(LEFT[::-1] + (255,)), bytes(RIGHT[::-1] + (255,))  # B, G, R, A
    row = left * (width // 2) + right * (width - width // 2)
    return row * height


def letterboxed(src_width, src_height, width, height):
    """(left, top, width, height) of the content in a width x height target: the source's shape, as
    large as fits, centred."""
    scale = min(height / src_height, width / src_width)
    content_width = min(max(int(src_width * scale + 0.5), 1), width)
    content_height = min(max(int(src_height * scale + 0.5), 1), height)
    return (width - content_width) // 2, (height - content_height) // 2, content_width, content_height


def fit_errors(client, src_width, src_height, width, height, framebuffer=None, gray=False):
    """The pixels of the client's picture that are not the fitted halves picture; None when all are.
    framebuffer: the size of a client that cannot be told the fit's, which shows the fit where it
    reaches and black past it. gray: a GrayClient, whose picture holds the colours' gray levels."""
    fb_width, fb_height = framebuffer or (width, height)
    if (client.width, client.height) != (fb_width, fb_height):
        return "size %dx%d" % (client.width, client.height)
    if gray:
        held = lambda at: (client.picture.plane[at],)
        tone = lambda colour: (vytest.luma(colour),)
    else:
        held = lambda at: (client.fb[at * 4 + 2], client.fb[at * 4 + 1], client.fb[at * 4])  # R, G, B
        tone = lambda colour: colour
    black, halves = tone((0, 0, 0)), (tone(LEFT), tone(RIGHT))
    left, top, content_width, content_height = letterboxed(src_width, src_height, width, height)
    middle = left + content_width // 2
    wrong = 0
    for y in range(fb_height):
        inside_y = top + BLEND <= y < top + content_height - BLEND
        outside_y = y < top or y >= top + content_height
        for x in range(fb_width):
            got = held(y * fb_width + x)
            if outside_y or x < left or x >= left + content_width:
                wrong += got != black
            elif inside_y and left + BLEND <= x < left + content_width - BLEND and abs(x - middle) >= BLEND:
                want = halves[x >= middle]
                wrong += max(abs(g - w) for g, w in zip(got, want)) > FILTER_ERROR
    return wrong or None


VIRTUAL = "\\\\.\\DISPLAY2"


def start_fitting_server(test, backend, *options):
    """(machine, tray, port) of a server of its own fitting a 320x240 monitor showing the halves picture
    to 400x300: the primary panel, or for idd the virtual display beside it."""
    if backend == "idd":
        machine = vytest.Machine({"devices": [vytest.driver_device()], "virtualDisplay": {"frames": {}}})
        machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, 320, 240, primary=True),
                              vytest.monitor(VIRTUAL, 320, 0, 320, 240, driver=True)],
                             [bytes(vytest.noise_picture(320, 240, seed=5)), halves_picture(320, 240)])
    else:
        machine = vytest.Machine({})
        machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, 320, 240, primary=True)], [halves_picture(320, 240)])
    test.addCleanup(machine.close)
    tray = vytest.FakeTray(machine.folder.name)
    test.addCleanup(tray.close)
    port = vytest.free_port()
    server = machine.start_server("-p", str(port), "-R", "400", "300", "--capture", backend, "--ipc", tray.path,
                                  *options)
    test.addCleanup(server.stop)
    tray.accept()
    test.assertIsNotNone(server.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS),
                         server.err_lines)
    return machine, tray, port


class FitChangeTest(unittest.TestCase):
    """-R fits a 320x240 monitor to 400x300; the tray turns the tablet to portrait and back
    (CAPTURE_RESIZE), and each new fit reaches the client whole with the desktop left still (a client
    that cannot be told the new size: as far as its framebuffer reaches, with black past the fit). A
    client that connects then is told the new size and gets the same picture. On the virtual display
    (idd) the monitor itself stays as it is: only the tray's turns apply there."""

    CASES = ([(backend, mode) for backend in ("dda", "idd") for mode in MODES] +
             [(backend, MODES[0]) for backend in ("wgc", "gdi")] + [(backend, IN_FLIGHT) for backend in BACKENDS])

    # As in MonitorChangeTest, each change of the monitor waits for the duplication to reopen: the
    # cases run side by side, taking every step together.
    def test_a_new_fit_reaches_every_client_on_a_still_desktop(self):
        runs = {"%s, %s" % (backend, mode[0]): self.start_run(backend, *mode[1:]) for backend, mode in self.CASES}
        runs.update({"dda, %s, without DesktopSize" % mode[0]: self.start_run("dda", *mode[1:], resizable=False)
                     for mode in FIXED})
        src_width, src_height = 320, 240
        fit = (400, 300)
        for change, target, monitor in self.STEPS:
            fit = target or fit
            if monitor:
                src_width, src_height, rotation = monitor
            taking = {name: run for name, run in runs.items() if target or run["backend"] != "idd"}
            for run in taking.values():
                if target:
                    run["tray"].send("CAPTURE_RESIZE %d %d\n" % target)
                if monitor:
                    run["machine"].set_monitors([vytest.monitor(PRIMARY, 0, 0, src_width, src_height, primary=True,
                                                                rotation=rotation)],
                                                [halves_picture(src_width, src_height)])

            def settles(run):
                watcher = run["watcher"]
                errors = lambda c: fit_errors(c, src_width, src_height, *fit, framebuffer=watcher.framebuffer)
                settled = watcher.settle_on(lambda c: errors(c) is None)
                self.assertTrue(settled, "%s: %s" % (change, watcher.outside or errors(watcher.client)))
                newcomer = Watcher(run["port"], *run["mode"])
                try:
                    told = (newcomer.client.width, newcomer.client.height)
                    self.assertEqual(told, fit, "%s: a new client was told another size" % change)
                    self.assertTrue(newcomer.settle_on(lambda c: fit_errors(c, src_width, src_height, *fit) is None),
                                    "%s, a new client: %s" % (change, newcomer.outside or
                                                              fit_errors(newcomer.client, src_width, src_height, *fit)))
                finally:
                    newcomer.close()
            checked = set(taking)
            vytest.side_by_side(self, taking, settles)
            for name in checked - set(taking):
                del runs[name]

    def start_run(self, backend, options, own, encodings, updates, resizable=True):
        """The machine, tray, port, mode and watcher of a server of its own fitting a 320x240 monitor to
        400x300: the primary panel, or for idd the virtual display beside it."""
        machine, tray, port = start_fitting_server(self, backend, *options)
        watcher = Watcher(port, own, encodings, updates, resizable=resizable)
        self.addCleanup(watcher.close)
        return {"backend": backend, "machine": machine, "tray": tray, "port": port,
                "mode": (own, encodings, updates), "watcher": watcher}

    # (what changed, the tray's new target, the monitor's new upright width, height and rotation)
    STEPS = [
        ("the first fit", None, None),
        ("the tablet turned to portrait", (300, 400), None),
        ("the tablet turned back", (400, 300), None),
        ("the monitor resized", None, (400, 200, 1)),
        ("the monitor turned", None, (200, 400, 2)),
        ("the monitor turned at one panel size", None, (400, 200, 3)),
    ]


class GrayFitChangeTest(unittest.TestCase):
    """Gray clients of the own dialect under a fit (-R, as the tray starts the server), with and without
    the update mark and one over two tile lanes, while the tray turns the tablet both ways
    (CAPTURE_RESIZE) on Desktop Duplication and on the virtual display. A DesktopSize leaves a client
    with a black framebuffer whatever frames the server holds: the first update after it codes every
    tile without a reference, and no delta tile ever names pixels a client does not hold. Each new fit
    reaches every client whole on the still desktop."""

    CLIENTS = [("with the mark", {"mark": True}), ("without the mark", {"mark": False}),
               ("over two lanes", {"mark": True, "lanes": 2})]
    TURNS = [(300, 400), (400, 300)]

    def test_the_first_update_after_each_desktop_size_has_no_delta_tile(self):
        runs = {}
        for backend in ("dda", "idd"):
            _, tray, port = start_fitting_server(self, backend, "-z", "-y")
            for name, options in self.CLIENTS:
                client = vytest.GrayClient(port, resizable=True, **options)
                self.addCleanup(client.close)
                runs["%s, %s" % (backend, name)] = {"tray": tray, "client": client}
        fit = (400, 300)
        vytest.side_by_side(self, runs, lambda run: self.settle(run["client"], fit, "the first fit"))
        for fit in self.TURNS:
            for tray in {id(run["tray"]): run["tray"] for run in runs.values()}.values():
                tray.send("CAPTURE_RESIZE %d %d\n" % fit)
            vytest.side_by_side(self, runs, lambda run: self.settle(run["client"], fit, "turned to %dx%d" % fit))

    def settle(self, client, fit, change):
        """Reads updates until the client shows the fitted halves at the fit's size; every update after a
        DesktopSize is checked until one brings tiles."""
        errors = lambda: fit_errors(client, 320, 240, *fit, gray=True)
        fresh = False
        while errors() is not None:
            try:
                rects, _ = client.read_update()
            except socket.timeout:
                self.fail("%s: %s" % (change, errors()))
            kinds = [r[4] for r in rects]
            if fresh and any(kind in vytest.GRAY_TILES for kind in kinds):
                self.assertNotIn(vytest.GRAY_DELTA, kinds, "%s: a delta tile in the first update after the "
                                                           "DesktopSize" % change)
                fresh = False
            fresh = fresh or DESKTOP_SIZE in kinds


class SourceSwitchTest(unittest.TestCase):
    """The tray moves the capture between two monitors of one size and back (CAPTURE_DISPLAY): no
    resize notice goes out, and the clients must still end with the other monitor's whole picture."""

    def test_every_client_follows_the_capture_to_another_monitor(self):
        for mode, options, own, encodings, updates in MODES + [IN_FLIGHT]:
            with self.subTest(mode):
                self.run_switches(options, own, encodings, updates)

    def run_switches(self, options, own, encodings, updates):
        machine = vytest.Machine({})
        self.addCleanup(machine.close)
        pictures = [vytest.noise_picture(160, 120, seed=31), vytest.noise_picture(160, 120, seed=32)]
        names = ["\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"]
        machine.set_monitors([vytest.monitor(names[0], 0, 0, 160, 120, primary=True),
                              vytest.monitor(names[1], 160, 0, 160, 120)], [bytes(p) for p in pictures])
        tray = vytest.FakeTray(machine.folder.name)
        self.addCleanup(tray.close)
        port = vytest.free_port()
        server = machine.start_server("-p", str(port), "--ipc", tray.path, *options)
        self.addCleanup(server.stop)
        tray.accept()
        self.assertIsNotNone(server.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS), server.err_lines)
        watcher = Watcher(port, own, encodings, updates)
        self.addCleanup(watcher.close)
        self.assertTrue(watcher.settle(pictures[0], 160, 120), "the first picture never came")
        for index in (1, 0, 1):
            tray.send("CAPTURE_DISPLAY %s\n" % names[index])
            self.assertTrue(watcher.settle(pictures[index], 160, 120),
                            "to monitor %d: %s wrong" % (index, watcher.wrong_pixels(pictures[index])))
        server.stop()


# Pixel formats of 32 bits, each with where a client's framebuffer holds blue, green and red.
NATIVE = (None, (0, 1, 2))
BIG_ENDIAN = (struct.pack(">BBBBHHHBBB3x", 32, 24, 1, 1, 255, 255, 255, 16, 8, 0), (3, 2, 1))
RED_FIRST = (struct.pack(">BBBBHHHBBB3x", 32, 24, 0, 1, 255, 255, 255, 0, 8, 16), (2, 1, 0))


def shows_bgr(client, offsets, picture):
    """True when the client's framebuffer holds picture's colours (B, G, R, A rows)."""
    return len(client.fb) == len(picture) and all(client.fb[o::4] == picture[i::4] for i, o in enumerate(offsets))


class VirtualDisplayFallBackTest(unittest.TestCase):
    """The virtual display and the panel have one size, so a fall-back from one to the other changes
    only the picture's source: Raw clients at three pixel formats and ZRLE clients at two (and one more
    that keeps its next request in flight) must follow it each way, through repeated detaches and
    attaches, each time with the screen left still after a few presents."""

    PANEL, VIRTUAL = "\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"
    LEFT = "the virtual display left the desktop; Desktop Duplication stands in until it is back"
    BACK = "the virtual display has frames; capturing from the virtual display driver again"
    CYCLES = 20
    WIDTH, HEIGHT = 160, 120

    def test_every_client_follows_each_fall_back_and_return(self):
        width, height = self.WIDTH, self.HEIGHT
        machine = vytest.Machine({"devices": [vytest.driver_device()], "virtualDisplay": {"frames": {}}})
        self.addCleanup(machine.close)
        panel = vytest.noise_picture(width, height, seed=1)
        virtual = vytest.noise_picture(width, height, seed=2)
        machine.set_monitors([vytest.monitor(self.PANEL, 0, 0, width, height, primary=True),
                              vytest.monitor(self.VIRTUAL, width, 0, width, height, driver=True)],
                             [bytes(panel), bytes(virtual)])
        server, port = start_server(self, machine, "--capture", "idd")
        watchers = []
        for (pixel_format, offsets), preferred, updates in (
                (NATIVE, (), REQUESTED), (BIG_ENDIAN, (), REQUESTED), (RED_FIRST, (), REQUESTED),
                (NATIVE, (vytest.ZRLE,), REQUESTED), (BIG_ENDIAN, (vytest.ZRLE,), REQUESTED),
                (NATIVE, (vytest.ZRLE,), PIPELINED)):
            watcher = Watcher(port, False, (), updates, pixel_format, preferred)
            self.addCleanup(watcher.close)
            watchers.append((watcher, offsets))
        self.settle_all(watchers, virtual, "the first picture")
        for cycle in range(self.CYCLES):
            # Each switch comes amid presents to both monitors, and the screen is left still after.
            self.present_boxes(machine, 1, virtual, cycle + 50)
            machine.detach(1)
            self.present_boxes(machine, 0, panel, cycle + 150)
            self.assertIsNotNone(server.wait_stderr(lambda line: line == self.LEFT), server.err_lines[-5:])
            self.present_boxes(machine, 0, panel, cycle)
            self.settle_all(watchers, panel, "cycle %d, on the panel" % cycle)
            self.present_boxes(machine, 0, panel, cycle + 200)
            machine.edit(lambda m: m["monitors"][1].__setitem__("attached", True))
            self.present_boxes(machine, 1, virtual, cycle)
            self.assertIsNotNone(server.wait_stdout(lambda line: line == self.BACK), server.out_lines[-5:])
            self.present_boxes(machine, 1, virtual, cycle + 100)
            self.settle_all(watchers, virtual, "cycle %d, on the virtual display" % cycle)
        server.stop()

    def present_boxes(self, machine, index, picture, seed):
        """Two presents of 90x40 boxes of their own colours, as a desktop that is being drawn on."""
        for i in range(2):
            box = ((seed * 37 + i * 50) % (self.WIDTH - 90), (seed * 23 + i * 60) % (self.HEIGHT - 40))
            rect = (box[0], box[1], box[0] + 90, box[1] + 40)
            vytest.fill_rect(picture, self.WIDTH, rect, bytes([seed * 7 & 255, 90 + i * 40, seed * 13 & 255, 255]))
            machine.present(index, bytes(picture), dirty=[list(rect)])

    def settle_all(self, watchers, picture, when):
        for number, (watcher, offsets) in enumerate(watchers):
            self.assertTrue(watcher.settle_on(lambda c: shows_bgr(c, offsets, picture)),
                            "%s: client %d wrong" % (when, number))


def footprint(i, length, src_length):
    """The source pixels [first, last) under output pixel i of length fitted from src_length, with one
    more on each side for the filters that blend neighbours."""
    return max(0, i * src_length // length - 1), min(src_length, -(-(i + 1) * src_length // length) + 1)


def fitted_bounds(picture, src_width, src_height, width, height):
    """Per byte of a width x height framebuffer (B, G, R, X), the least and the most it may hold when it
    shows picture (src_width x src_height, B, G, R, A) fitted to its size: 0 outside the letterboxed
    content, and inside it the range of the source pixels under and around the pixel's footprint,
    widened by the filter's error, whichever filter fits it. The fourth byte may hold anything."""
    low, high = bytearray(width * height * 4), bytearray(width * height * 4)
    low[3::4] = b"\0" * (width * height)
    high[3::4] = b"\xff" * (width * height)
    left, top, content_width, content_height = letterboxed(src_width, src_height, width, height)
    columns = [footprint(x, content_width, src_width) for x in range(content_width)]
    for y in range(top, top + content_height):
        first, last = footprint(y - top, content_height, src_height)
        for x in range(left, left + content_width):
            x0, x1 = columns[x - left]
            at = (y * width + x) * 4
            for c in range(3):
                values = [picture[(sy * src_width + sx) * 4 + c] for sy in range(first, last) for sx in range(x0, x1)]
                low[at + c] = max(0, min(values) - FILTER_ERROR)
                high[at + c] = min(255, max(values) + FILTER_ERROR)
    return bytes(low), bytes(high)


def fitted_errors(client, bounds, width, height):
    """The pixels of the client's picture outside bounds (fitted_bounds of a width x height fit); None
    when all are inside."""
    if (client.width, client.height) != (width, height):
        return "size %dx%d" % (client.width, client.height)
    low, high = bounds
    wrong = {i // 4 for i, (v, a, b) in enumerate(zip(client.fb, low, high)) if not a <= v <= b}
    return len(wrong) or None


class VirtualDisplayFitTest(unittest.TestCase):
    """-R fits the virtual display (idd) to 400x300. Each cycle presents on it, detaches it while it
    presents, presents on the panel that stands in, and attaches it again while it presents; the tray
    turns the fit (CAPTURE_RESIZE) while the panel stands in or just after the return. With the screen
    left still, every client, in the own dialect pushed and the standard one requested, shows the
    virtual display's picture fitted to the current target."""

    PANEL, VIRTUAL = VirtualDisplayFallBackTest.PANEL, VirtualDisplayFallBackTest.VIRTUAL
    LEFT, BACK = VirtualDisplayFallBackTest.LEFT, VirtualDisplayFallBackTest.BACK
    WIDTH, HEIGHT = 160, 120
    FITS = [(300, 400), (400, 300)]
    # (mode, server options, own dialect, updates)
    MODES = [("own, pushed", ("-z",), True, PUSHED), ("standard, requested", (), False, REQUESTED)]
    # (when the tray turns the fit)
    CYCLES = ["while the panel stands in", "just after the return", "while the panel stands in", None]

    def test_every_client_shows_the_virtual_display_fitted_after_each_return(self):
        runs = {mode: self.start_run(*rest) for mode, *rest in self.MODES}
        fit = (400, 300)
        for cycle, turn in enumerate(self.CYCLES):
            if turn:
                fit = self.FITS[cycle % 2]
            for run in runs.values():
                self.run_cycle(run, cycle, turn, fit)

            def settles(run):
                bounds = fitted_bounds(run["virtual"], self.WIDTH, self.HEIGHT, *fit)
                for number, watcher in enumerate(run["watchers"]):
                    errors = lambda c: fitted_errors(c, bounds, *fit)
                    self.assertTrue(watcher.settle_on(lambda c: errors(c) is None),
                                    "cycle %d (turned %s): client %d: %s" % (cycle, turn, number,
                                                                           errors(watcher.client)))
            vytest.side_by_side(self, runs, settles)

    def start_run(self, options, own, updates):
        machine = vytest.Machine({"devices": [vytest.driver_device()], "virtualDisplay": {"frames": {}}})
        self.addCleanup(machine.close)
        panel = bytearray(bytes((90, 60, 30, 255)) * (self.WIDTH * self.HEIGHT))
        virtual = bytearray(bytes((30, 90, 160, 255)) * (self.WIDTH * self.HEIGHT))
        machine.set_monitors([vytest.monitor(self.PANEL, 0, 0, self.WIDTH, self.HEIGHT, primary=True),
                              vytest.monitor(self.VIRTUAL, self.WIDTH, 0, self.WIDTH, self.HEIGHT, driver=True)],
                             [bytes(panel), bytes(virtual)])
        tray = vytest.FakeTray(machine.folder.name)
        self.addCleanup(tray.close)
        port = vytest.free_port()
        server = machine.start_server("-p", str(port), "-R", "400", "300", "--capture", "idd", "--ipc", tray.path,
                                      *options)
        self.addCleanup(server.stop)
        tray.accept()
        self.assertIsNotNone(server.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS),
                             server.err_lines)
        watchers = []
        for preferred in ((), (vytest.ZRLE,)):
            watcher = Watcher(port, own, (), updates, preferred=preferred)
            self.addCleanup(watcher.close)
            watchers.append(watcher)
        return {"machine": machine, "tray": tray, "server": server, "panel": panel, "virtual": virtual,
                "watchers": watchers}

    def run_cycle(self, run, cycle, turn, fit):
        machine, server, tray = run["machine"], run["server"], run["tray"]
        self.present_boxes(machine, 1, run["virtual"], cycle)
        machine.detach(1)
        self.present_boxes(machine, 0, run["panel"], cycle + 10)
        self.assertIsNotNone(server.wait_stderr(lambda line: line == self.LEFT), server.err_lines[-5:])
        if turn == "while the panel stands in":
            tray.send("CAPTURE_RESIZE %d %d\n" % fit)
        self.present_boxes(machine, 0, run["panel"], cycle + 20)
        machine.edit(lambda m: m["monitors"][1].__setitem__("attached", True))
        self.present_boxes(machine, 1, run["virtual"], cycle + 30)
        self.assertIsNotNone(server.wait_stdout(lambda line: line == self.BACK), server.out_lines[-5:])
        if turn == "just after the return":
            tray.send("CAPTURE_RESIZE %d %d\n" % fit)
        self.present_boxes(machine, 1, run["virtual"], cycle + 40)

    def present_boxes(self, machine, index, picture, seed):
        """Three presents of boxes of their own colours, the last reaching the bottom rows."""
        for i in range(3):
            w, h = 40 + (seed * 17 + i * 29) % 100, 20 + (seed * 11 + i * 13) % 60
            x = (seed * 37 + i * 53) % (self.WIDTH - w)
            y = self.HEIGHT - h if i == 2 else (seed * 23 + i * 31) % (self.HEIGHT - h)
            rect = (x, y, x + w, y + h)
            vytest.fill_rect(picture, self.WIDTH, rect, bytes([seed * 41 + i * 70 & 255, 200 - i * 60, seed * 13 & 255,
                                                              255]))
            machine.present(index, bytes(picture), dirty=[list(rect)])

if __name__ == "__main__":
    unittest.main()
