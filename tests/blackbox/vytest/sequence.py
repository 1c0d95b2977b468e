"""Seeded random sequences of changes of the picture's geometry, and a run of one against the real server
on a simulated machine with several clients at once.

A seed and a configuration (capture backend, fit or none, dialect, requested or pushed updates) draw the
same sequence every time: bursts of changes 0.1-0.6 s apart (a monitor resized or turned, the fit
changed, the virtual display detached and attached, the capture target switched, rectangles presented,
blocks moved), each burst ending in a still point. Pictures are made of 16-pixel cells of one colour
each, and every change keeps to the cells, so that the fitted picture is known within the filter's
error away from the cells' edges.

At a still point nothing moves any more, and a client is judged only once events prove that the server
has had every chance to send: the machine's stamp is stepped and the capture path that should be
serving notes that it has handed on everything up to that stamp (observed.caughtUp); then the
clipboard changes, and each client that reads the update mark waits, after the clipboard's text
reached it, for an update that is only an idle mark, which the server writes only when it has nothing
left to send. A client without the mark is judged once it shows the picture or after a ceiling.
Nothing after a still point repairs a picture: no request is non-incremental and no pixel changes."""
import os
import random
import socket
import struct
import sys
import threading
import time
import traceback
import zlib

from .formats import BGR233, BIG_ENDIAN32, NATIVE32, RGB565
from .machine import FakeTray, Machine, driver_device, monitor
from .programs import SERVER_START_SECONDS, free_port
from .rfb import (COPY_RECT, DESKTOP_SIZE, GRAY_DELTA, GRAY_JPEG, GRAY_LOSSLESS, GRAY_SOLID, HEXTILE, RAW,
                  UPDATE_MARK, ZLIB, ZRLE, RfbClient)
from .tiles import RED_ONLY_8, GrayPicture

CELL = 16
PANEL, SECOND = "\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"
# Landscape sizes of a monitor (a turned one swaps them), small enough for quick seeds; each a whole
# number of cells. The second monitor stands right of the widest.
SIZES = [(640, 480), (800, 600), (1024, 768), (1280, 1024), (1280, 720)]
SECOND_X = 1280
# Fit targets of -R (the tablet's two orientations and others), and the filter's error inside a cell.
FITS = [(800, 600), (600, 800), (960, 720), (720, 960), (1024, 640)]
FILTER_ERROR = 2
# Gray levels a JPEG tile may be off by.
JPEG_ERROR = 40

BACKENDS = ("dda", "wgc", "gdi", "idd")
DIALECTS = ("standard", "own")
UPDATES = ("requested", "pushed")

# How long a still point may take at most: the capture reopens, the sanitizer build on a loaded machine.
PROOF_SECONDS = 120
# How long a client without the mark has, once the others are proven, to show the picture.
UNMARKED_SECONDS = 20
# How many of the server's last lines of each stream a failure shows.
SERVER_LINES = 15


class Config:
    """One configuration: backend, fit (-R) or none, dialect and update mode."""

    def __init__(self, backend, fit, dialect, updates):
        self.backend, self.fit, self.dialect, self.updates = backend, fit, dialect, updates

    @classmethod
    def parse(cls, text):
        """From its name, e.g. "gdi,fit,own,pushed" or "dda,plain,standard,requested"."""
        backend, fit, dialect, updates = text.split(",")
        assert backend in BACKENDS and fit in ("fit", "plain") and dialect in DIALECTS and updates in UPDATES, text
        return cls(backend, fit == "fit", dialect, updates)

    @property
    def name(self):
        return "%s,%s,%s,%s" % (self.backend, "fit" if self.fit else "plain", self.dialect, self.updates)

    @property
    def own(self):
        return self.dialect == "own"

    def server_options(self):
        """-z for the own dialect; -C inverts the dialect's default update mode (own: pushed)."""
        options = ["-z"] if self.own else []
        if (self.updates == "pushed") != self.own:
            options.append("-C")
        return options


def all_configs():
    return [Config(b, f, d, u) for b in BACKENDS for f in (False, True) for d in DIALECTS for u in UPDATES]


# -- The machine's model --

class Screen:
    """A monitor as the model holds it: upright desktop size, rotation, attached, and its cells (one
    B, G, R, A colour each, row by row; a size that is no whole number of cells shows the top left of
    the last row and column)."""

    def __init__(self, name, width, height, rotation=1, attached=True, cells=None, rng=None):
        self.name, self.width, self.height, self.rotation, self.attached = name, width, height, rotation, attached
        self.cells = cells or random_cells(rng, self.cols, self.rows)

    @property
    def cols(self):
        return -(-self.width // CELL)

    @property
    def rows(self):
        return -(-self.height // CELL)

    def picture(self):
        """The monitor's B, G, R, A picture."""
        rows = []
        for cy in range(self.rows):
            row = b"".join(c * CELL for c in self.cells[cy * self.cols:(cy + 1) * self.cols])[:self.width * 4]
            rows.append(row * min(CELL, self.height - cy * CELL))
        return b"".join(rows)

    def cell(self, cx, cy):
        return self.cells[cy * self.cols + cx]


def random_colour(rng):
    return bytes((rng.randrange(256), rng.randrange(256), rng.randrange(256), 255))


def random_cells(rng, cols, rows):
    return [random_colour(rng) for _ in range(cols * rows)]


# -- Drawing a sequence --

def draw_sequence(seed, config, bursts=None):
    """The sequence of a seed: (initial state, steps). Each step is a dict with "kind" and its values,
    and "pause", the seconds before it; kind "still" ends a burst. bursts: how many (3 to 5 by the
    seed when not given)."""
    rng = random.Random("%d/%s" % (seed, config.name))
    # The virtual display keeps the mode its driver offers: the panel changes, the virtual display comes
    # and goes. Other backends capture a lone panel, or either of two monitors.
    alone = config.backend != "idd" and rng.random() < 0.5
    screens = [list(rng.choice(SIZES)) + [1] for _ in range(1 if alone else 2)]
    initial = {"screens": screens, "fit": rng.choice(FITS) if config.fit else None, "seed": rng.randrange(1 << 30)}
    kinds = ["present"] * 4 + ["move"] * 2 + ["resize", "turn"]
    if config.fit:
        kinds += ["fit"] * 2
    if config.backend == "idd":
        kinds += ["virtual"] * 3
    elif not alone:
        # The virtual display backend captures its own monitor, whatever the target says.
        kinds += ["target"]
    steps = [{"kind": "still", "pause": 0.0}]
    state = {"attached": True, "target": 0, "rotation": [1, 1], "alone": alone}
    count = rng.randint(3, 5)
    for _ in range(bursts or count):
        for _ in range(rng.randint(2, 7)):
            steps.append(draw_step(rng, rng.choice(kinds), config, state))
        steps.append({"kind": "still", "pause": round(rng.uniform(0.1, 0.6), 3)})
    return initial, steps


def draw_step(rng, kind, config, state):
    step = {"kind": kind, "pause": round(rng.uniform(0.1, 0.6), 3), "seed": rng.randrange(1 << 30)}
    if kind in ("present", "move"):
        # Mostly the captured monitor; sometimes the other.
        step["screen"] = other_at_times(rng, state)
        if config.backend == "idd":
            step["screen"] = 1 if state["attached"] and rng.random() < 0.8 else 0
    elif kind in ("resize", "turn"):
        step["screen"] = 0 if config.backend == "idd" else other_at_times(rng, state)
        # The desktop often draws itself whole at once after a change of mode.
        step["repaint"] = rng.random() < 0.5
        if kind == "resize":
            # The upright size; a panel may have modes of either shape.
            width, height = rng.choice(SIZES)
            step["size"] = (height, width) if rng.random() < 0.3 else (width, height)
        else:
            rotation = rng.choice([r for r in (1, 2, 3, 4) if r != state["rotation"][step["screen"]]])
            state["rotation"][step["screen"]] = rotation
            step["rotation"] = rotation
    elif kind == "fit":
        step["fit"] = rng.choice(FITS)
    elif kind == "virtual":
        state["attached"] = not state["attached"]
        step["kind"] = "attach" if state["attached"] else "detach"
    elif kind == "target":
        state["target"] = 1 - state["target"]
        step["target"] = state["target"]
    return step


def other_at_times(rng, state):
    """The captured monitor, or now and then the other one."""
    if state["alone"]:
        return 0
    return state["target"] if rng.random() < 0.8 else 1 - state["target"]


def describe(step):
    values = ", ".join("%s=%s" % (k, v) for k, v in step.items() if k not in ("kind", "pause", "seed"))
    return "%s after %.3f s%s" % (step["kind"], step["pause"], " (" + values + ")" if values else "")


# -- The fitted picture --

def fit_plan(src_width, src_height, width, height):
    """How a source fills a width x height target, as the capture fits it: (content left, top, width,
    height, source left, top, source span width, height). The same size and twice the size fill the
    target; a source at most 32 pixels larger on each axis is cropped about its centre; anything else
    is letterboxed."""
    if (src_width, src_height) == (width, height) or (width, height) == (2 * src_width, 2 * src_height):
        return 0, 0, width, height, 0, 0, src_width, src_height
    if src_width < width or src_height < height or src_width - width > 32 or src_height - height > 32:
        scale = min(height / src_height, width / src_width)
        content_width = min(max(int(src_width * scale + 0.5), 1), width)
        content_height = min(max(int(src_height * scale + 0.5), 1), height)
        return ((width - content_width) // 2, (height - content_height) // 2, content_width, content_height,
                0, 0, src_width, src_height)
    return 0, 0, width, height, (src_width - width) // 2, (src_height - height) // 2, width, height


def cell_map(length, content_start, content_length, source_start, span, source_length):
    """For each target pixel of one axis: "black" outside the content, None where the filter may blend
    cells (near a cell's edge or the picture's), else the source cell index."""
    margin = int(span / content_length) + 2
    out = []
    for t in range(length):
        if t < content_start or t >= content_start + content_length:
            out.append("black")
            continue
        s = source_start + (t - content_start + 0.5) * span / content_length - 0.5
        inside = margin <= s <= source_length - 1 - margin and margin <= s % CELL <= CELL - 1 - margin
        out.append(int(s) // CELL if inside else None)
    return out


class Expected:
    """What every client must show at a still point: the captured monitor's picture, fitted when the
    server fits. Plain: exact pixels; fitted: black outside the content, each cell's colour (within the
    filter's error) away from the cells' edges, and no judgement near them."""

    def __init__(self, screen, fit):
        self.screen = screen
        self.fit = fit
        self.width, self.height = fit or (screen.width, screen.height)
        self.picture = screen.picture()
        self._cache = {}
        if fit:
            plan = fit_plan(screen.width, screen.height, *fit)
            self.xs = cell_map(self.width, plan[0], plan[2], plan[4], plan[6], screen.width)
            self.ys = cell_map(self.height, plan[1], plan[3], plan[5], plan[7], screen.height)

    def errors(self, fb, width, height, pixel_format):
        """(wrong pixels, their bounding box) of a framebuffer of the client's format; (0, None) when
        it shows the picture."""
        if (width, height) != (self.width, self.height):
            return width * height or 1, "size %dx%d, not %dx%d" % (width, height, self.width, self.height)
        if self.fit:
            return self._fit_errors(fb, pixel_format.name, lambda colour: tuple(pixel_format.expected(colour)[:3]),
                                    FILTER_ERROR + pixel_format.step())
        key = pixel_format.name
        if key not in self._cache:
            self._cache[key] = pixel_format.expected(self.picture)
        return exact_errors(fb, self._cache[key], width, 4)

    def gray_errors(self, picture, width, height):
        """The same for a gray client's picture: levels exact where its tiles were exact, within
        JPEG_ERROR where they were JPEG."""
        if (width, height) != (self.width, self.height):
            return width * height or 1, "size %dx%d, not %dx%d" % (width, height, self.width, self.height)
        if self.fit:
            return self._fit_errors(picture, "gray", lambda colour: (luma(colour),), FILTER_ERROR, gray=True)
        if "gray" not in self._cache:
            self._cache["gray"] = luma_plane(self.picture)
        want = self._cache["gray"]
        wrong, box = 0, None
        for y in range(height):
            row = slice(y * width, (y + 1) * width)
            if picture.plane[row] == want[row]:
                continue
            for x in range(width):
                at = y * width + x
                error = abs(picture.plane[at] - want[at])
                if error > (0 if picture.exact[at] else JPEG_ERROR):
                    wrong += 1
                    box = grow(box, x, y)
        return wrong, box

    def _fit_errors(self, fb, key, shown, tolerance, gray=False):
        """Judged run by run of pixels that show one cell (or black): a run equal to its colour, as
        nearly all are, costs a comparison of bytes; only others are judged pixel by pixel."""
        wrong, box = 0, None
        colours = self._cache.setdefault(("colours", key), {})
        size = 1 if gray else 4
        pixels = fb.plane if gray else fb
        # Rows within a cell's height mostly repeat the row above: one judged right vouches for them.
        right = None
        for y, cy in enumerate(self.ys):
            if cy is None:
                continue
            row = y * self.width
            line = (cy, bytes(pixels[row * size:(row + self.width) * size]))
            if line == right:
                continue
            before = wrong
            for x0, x1, cx in self._x_runs():
                black = cx == "black" or cy == "black"
                if black:
                    want = (0,) * (1 if gray else 3)
                else:
                    if (cx, cy) not in colours:
                        colours[(cx, cy)] = shown(self.screen.cell(cx, cy))
                    want = colours[(cx, cy)]
                run = line[1][x0 * size:x1 * size]
                if all(run[i::size] == bytes((w,)) * (x1 - x0) for i, w in enumerate(want)):
                    continue
                limit = 0 if black else tolerance
                for x in range(x0, x1):
                    got = run[(x - x0) * size:(x - x0) * size + len(want)]
                    # A gray level from a JPEG tile may be off as far as JPEG goes, the black of the
                    # letterbox beside the picture's edge too.
                    allowed = JPEG_ERROR if gray and not fb.exact[row + x] else limit
                    if any(abs(g - w) > allowed for g, w in zip(got, want)):
                        wrong += 1
                        box = grow(box, x, y)
            right = line if wrong == before else None
        return wrong, box

    def _x_runs(self):
        """(first x, end x, cell column or "black") of each run of judged pixels across a row."""
        if "runs" not in self._cache:
            runs = []
            for x, cx in enumerate(self.xs):
                if cx is None:
                    continue
                if runs and runs[-1][1] == x and runs[-1][2] == cx:
                    runs[-1][1] = x + 1
                else:
                    runs.append([x, x + 1, cx])
            self._cache["runs"] = runs
        return self._cache["runs"]


def luma(bgra):
    return (29 * bgra[0] + 150 * bgra[1] + 77 * bgra[2]) >> 8


def luma_plane(bgra):
    return bytes(luma(bgra[i:i + 3]) for i in range(0, len(bgra), 4))


def grow(box, x, y):
    if box is None:
        return [x, y, x + 1, y + 1]
    box[0], box[1] = min(box[0], x), min(box[1], y)
    box[2], box[3] = max(box[2], x + 1), max(box[3], y + 1)
    return box


def exact_errors(fb, want, width, bpp):
    wrong, box = 0, None
    stride = width * bpp
    for y in range(len(want) // stride):
        a, b = fb[y * stride:(y + 1) * stride], want[y * stride:(y + 1) * stride]
        if a == b:
            continue
        for x in range(width):
            if a[x * bpp:x * bpp + 3] != b[x * bpp:x * bpp + 3]:
                wrong += 1
                box = grow(box, x, y)
    return wrong, box


# -- The clients --

class Client:
    """A client read by a thread of its own. role "whole" asks for its whole framebuffer, "sub" for
    moving areas of it (several requests in one write); requested updates are asked for after every
    update that came, pushed ones once and when the area moves. A marked client lists the update mark,
    which lets a still point be proven for it. At a still point every client asks for its whole
    framebuffer, incrementally, as before."""

    def __init__(self, name, port, config, pixel_format, encodings, role, marked, rng):
        self.name, self.config, self.format, self.role, self.marked = name, config, pixel_format, role, marked
        self.rng = random.Random(rng.randrange(1 << 30))
        listed = list(encodings) + [DESKTOP_SIZE] + ([UPDATE_MARK] if marked else [])
        self.rfb = self.connect(port, listed)
        self.lock = threading.Lock()
        self.send_lock = threading.Lock()
        self.faults = []
        self.still = None  # at a still point: {"probe", "seen", "expected", "done", "result"}
        self.updates = 0
        self.last_message = time.monotonic()
        self.error = None
        first = self.rfb.request_message(False)
        if role == "whole" and config.updates == "requested":
            first += self.rfb.request_message(True)  # a second request in flight from the start
        self.send(first)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def connect(self, port, listed):
        return RfbClient(port, listed, own=self.config.own, pixel_format=self.format, framebuffer=True, timeout=600)

    def close(self):
        try:
            self.rfb.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.rfb.close()

    def send(self, data):
        with self.send_lock:
            self.rfb.send(data)

    def area_requests(self):
        """One to three incremental requests for areas of the framebuffer, in one write."""
        data = b""
        width, height = self.rfb.width, self.rfb.height
        for _ in range(self.rng.randint(1, 3)):
            w, h = self.rng.randint(16, max(16, width // 2)), self.rng.randint(16, max(16, height // 2))
            x, y = self.rng.randrange(0, max(1, width - w)), self.rng.randrange(0, max(1, height - h))
            data += self.rfb.request_message(True, x, y, min(w, width - x), min(h, height - y))
        return data

    def next_requests(self):
        if self.role == "sub" and self.still is None:
            return self.area_requests()
        return self.rfb.request_message(True)

    def moved(self):
        """Called at each change: a pushed client asking for areas moves them."""
        if self.role == "sub" and self.config.updates == "pushed" and self.still is None:
            self.send(self.area_requests())

    def begin_still(self, probe, expected):
        with self.lock:
            self.still = {"probe": probe, "seen": False, "expected": expected, "done": threading.Event(),
                          "result": None, "judge_on_match": False}
            self.send(self.rfb.request_message(True))

    def end_still(self):
        with self.lock:
            self.still = None

    def _run(self):
        try:
            while True:
                self.read_message()
        except (OSError, ConnectionError, ValueError) as error:
            if self.still is not None or not self.closed():
                self.error = self.error or "connection: %s" % error
        except Exception as error:  # noqa: BLE001 - whatever the client could not read is the verdict
            self.error = "could not read the server: %r" % error
        finally:
            still = self.still
            if still:
                still["done"].set()

    def closed(self):
        return self.rfb.sock.fileno() < 0

    def state(self):
        """How many updates it read, how long since the server last wrote to it, and where its reader
        is: whether the server went silent or the client itself was stuck."""
        frame = sys._current_frames().get(self.thread.ident)
        where = " < ".join("%s:%d" % (f.name, f.lineno) for f in reversed(traceback.extract_stack(frame)[-4:])) \
            if frame else "not reading"
        return "%d updates, the last message %.1f s ago, reading in %s" % (
            self.updates, time.monotonic() - self.last_message, where)

    def read_message(self):
        kind = self.rfb.recv(1)[0]
        self.last_message = time.monotonic()
        if kind == 0:
            self.rfb.reader.buf[0:0] = bytes([kind])
            rects = self.read_update()
            with self.lock:
                self.updates += 1
                self.after_update(rects)
            if self.config.updates == "requested":
                self.send(self.next_requests())
        elif kind == 3:
            self.rfb.recv(3)
            text = self.rfb.length_prefixed()
            with self.lock:
                if self.still and text.decode("latin-1") == self.still["probe"]:
                    self.still["seen"] = True
        elif kind == 2:
            pass
        elif kind in (252, 253):
            self.rfb.recv(1)
        else:
            raise AssertionError("server message %d" % kind)

    def read_update(self):
        rects = self.rfb.read_update()
        width, height = self.rfb.width, self.rfb.height
        for x, y, w, h, enc, _ in rects:
            if enc >= 0 and (x + w > width or y + h > height):
                self.faults.append("rect %s past the %dx%d framebuffer" % ((x, y, w, h, enc), width, height))
        return rects

    def after_update(self, rects):
        still = self.still
        if not still or still["result"] is not None:
            return
        idle = len(rects) == 1 and rects[0][4] == UPDATE_MARK
        if self.marked and still["seen"] and idle:
            self.judge()
        elif still["judge_on_match"] and self.errors(still["expected"])[0] == 0:
            self.judge()

    def errors(self, expected):
        return expected.errors(self.rfb.shown(), self.rfb.width, self.rfb.height, self.format)

    def judge(self):
        """Compares with the still point's picture now (with the lock held)."""
        still = self.still
        still["result"] = self.errors(still["expected"])
        still["done"].set()

    def judge_unmarked(self):
        """For a client without the mark: judged at its next update that shows the picture."""
        with self.lock:
            if self.still and self.still["result"] is None:
                self.still["judge_on_match"] = True
                if self.errors(self.still["expected"])[0] == 0:
                    self.judge()

    def judge_now(self):
        with self.lock:
            if self.still and self.still["result"] is None:
                self.judge()


class GrayClient(Client):
    """The own dialect's gray client: red-only 8 bits, gray tiles (25) and CopyRect. It holds a gray
    picture that knows which levels are exact, and flags any delta tile whose reference it does not
    hold exactly, and any tile check of a mark that names other levels than it holds."""

    def connect(self, port, listed):
        rfb = RfbClient(port, [], own=True, timeout=600)
        rfb.bpp = 1
        rfb.send(rfb.pixel_format_message(RED_ONLY_8) + rfb.encodings_message([GRAY_SOLID, COPY_RECT] + listed))
        self.picture = GrayPicture(rfb.width, rfb.height)
        return rfb

    def read_update(self):
        rects = self.rfb.read_update(decode=False)
        marks = []
        self.wrong_tiles = {}
        for x, y, w, h, enc, body in rects:
            if enc == DESKTOP_SIZE:
                self.rfb.width, self.rfb.height = w, h
                self.picture = GrayPicture(w, h)
            elif enc == COPY_RECT:
                sx, sy = struct.unpack("<HH", body)
                self.picture.copy(sx, sy, x, y, w, h)
            elif enc in (GRAY_SOLID, GRAY_LOSSLESS, GRAY_DELTA, GRAY_JPEG):
                self.apply_tile(x, y, w, h, enc, body)
            elif enc == UPDATE_MARK:
                marks.append(body)
        # The checks describe the picture once the update's tiles are in.
        for body in marks:
            self.check_mark(body)
        for what, tiles in self.wrong_tiles.items():
            self.faults.append("update %d: %d %s, first %s" % (self.updates + 1, len(tiles), what, tiles[0]))
        return rects

    def wrong_tile(self, what, tile):
        self.wrong_tiles.setdefault(what, []).append(tile)

    def apply_tile(self, x, y, w, h, enc, body):
        if x + w > self.rfb.width or y + h > self.rfb.height:
            self.faults.append("gray tile %s past the %dx%d framebuffer" % ((x, y, w, h), self.rfb.width,
                                                                               self.rfb.height))
            return
        if enc == GRAY_DELTA:
            held = self.picture.block(x, y, w, h, self.picture.exact)
            if not all(held):
                self.wrong_tile("delta tiles against references the client does not hold", (x, y, w, h))
                self.picture.store(x, y, w, h, bytes(w * h), False)
                return
            if struct.unpack("<I", body[:4])[0] != zlib.crc32(self.picture.block(x, y, w, h)):
                self.wrong_tile("delta tiles against other levels than the client holds", (x, y, w, h))
                self.picture.store(x, y, w, h, bytes(w * h), False)
                return
        self.picture.apply(x, y, w, h, enc, body)

    def check_mark(self, body):
        for i in range(8):
            x, y, w, h, crc = struct.unpack("<HHHHI", body[6 + i * 12:18 + i * 12])
            if w == 0 or crc == 0:
                continue
            inside = x + w <= self.rfb.width and y + h <= self.rfb.height
            exact = inside and all(self.picture.block(x, y, w, h, self.picture.exact))
            if not exact or crc != (zlib.crc32(self.picture.block(x, y, w, h)) or 1):
                self.wrong_tile("tile checks of the mark for levels the client does not hold", (x, y, w, h))

    def errors(self, expected):
        return expected.gray_errors(self.picture, self.rfb.width, self.rfb.height)


# (name, pixel format, encodings by preference, role, marked) of each dialect's clients.
STANDARD_CLIENTS = [
    ("ZRLE 32-bit, whole", NATIVE32, [ZRLE, RAW], "whole", True),
    ("Hextile 565, areas", RGB565, [HEXTILE, RAW], "sub", True),
    ("Raw 8-bit, areas", BGR233, [RAW], "sub", True),
    ("Zlib big-endian, whole, no mark", BIG_ENDIAN32, [ZLIB, RAW], "whole", False),
    ("Raw+CopyRect 32-bit, areas", NATIVE32, [RAW, COPY_RECT], "sub", True),
]
OWN_CLIENTS = [
    ("Raw+CopyRect 32-bit, whole", NATIVE32, [RAW, COPY_RECT], "whole", True),
    ("Raw 565, areas", RGB565, [RAW], "sub", True),
    ("Raw big-endian, whole, no mark", BIG_ENDIAN32, [RAW], "whole", False),
    ("Raw 8-bit, areas", BGR233, [RAW], "sub", True),
    ("gray", None, [], "whole", True),
]


# -- A run --

class Failure(Exception):
    """A still point at which a client was wrong, or the run could not go on."""


class SequenceRun:
    """One seed of one configuration against a server of its own. run() returns None when every still
    point held, else the report of the first that did not (seed, configuration, sequence, which client
    was wrong by how many pixels where, and the command that replays it)."""

    def __init__(self, seed, config, bursts=None, replay="bash scripts/geometry-seeds.sh release", drawn=None):
        """drawn: (initial state, steps) as draw_sequence makes them, for a sequence written out instead
        of drawn from the seed."""
        self.seed, self.config, self.bursts, self.replay = seed, config, bursts, replay
        self.initial, self.steps = drawn or draw_sequence(seed, config, bursts)
        self.rng = random.Random(self.initial["seed"])
        self.stamp = 0
        # The server's lines that say it read each of the tray's lines, and how many are due.
        self.sent = {"setCaptureResize:": 0, "manual capture switch to": 0}
        self.cleanups = []
        self.server = None

    def run(self):
        done = []
        try:
            self.start()
            for number, step in enumerate(self.steps):
                time.sleep(step["pause"])
                if step["kind"] == "still":
                    self.still_point(number)
                else:
                    self.change(step)
                done.append(step)
            return None
        except Failure as failure:
            return self.report(str(failure), len(done))
        finally:
            for cleanup in reversed(self.cleanups):
                try:
                    cleanup()
                except Exception:  # noqa: BLE001 - a cleanup that fails leaves the others to run
                    pass

    def report(self, what, failed_at):
        lines = ["seed %d, configuration %s: %s" % (self.seed, self.config.name, what),
                 "sequence (%s):" % ", ".join("%s %dx%d" % (name, *screen[:2]) for name, screen in
                                              zip(("panel", "second"), self.initial["screens"]))
                 + (" fit %dx%d" % self.initial["fit"] if self.initial["fit"] else "")]
        for number, step in enumerate(self.steps[:failed_at + 1]):
            lines.append("  %2d %s%s" % (number, describe(step), "   <- here" if number == failed_at else ""))
        lines.append("replay: %s --seed %d --config %s%s" % (self.replay, self.seed, self.config.name,
                                                           " --bursts %d" % self.bursts if self.bursts else ""))
        if self.server:
            self.server.take_written()
            for name, written in (("output", self.server.out_lines), ("errors", self.server.err_lines)):
                lines += ["server's last %s:" % name] + ["    " + line for line in written[-SERVER_LINES:]]
        return "\n".join(lines)

    # -- Setting up --

    def start(self):
        config = self.config
        self.machine = Machine({"devices": [driver_device()], "virtualDisplay": {"frames": {}}}
                               if config.backend == "idd" else {})
        self.cleanups.append(self.machine.close)
        self.screens = []
        for (width, height, rotation), name in zip(self.initial["screens"], (PANEL, SECOND)):
            self.screens.append(Screen(name, width, height, rotation, rng=self.rng))
        self.target = 0
        self.fit = self.initial["fit"]
        entries = [monitor(PANEL, 0, 0, self.screens[0].width, self.screens[0].height, primary=True)]
        if len(self.screens) > 1:
            entries.append(monitor(SECOND, SECOND_X, 0, self.screens[1].width, self.screens[1].height,
                                   **({"driver": True} if config.backend == "idd" else {})))
        self.machine.set_monitors(entries, [s.picture() for s in self.screens])
        self.tray = FakeTray(self.machine.folder.name)
        self.cleanups.append(self.tray.close)
        port = free_port()
        options = ["-p", str(port), "--capture", config.backend, "--ipc", self.tray.path]
        if self.fit:
            options += ["-R", str(self.fit[0]), str(self.fit[1])]
        self.server = self.machine.start_server(*(options + config.server_options()))
        self.cleanups.append(self.server.stop)
        self.tray.accept()
        if self.server.wait_stdout(lambda line: "started server" in line, SERVER_START_SECONDS) is None:
            raise Failure("the server did not start: %s" % self.server.err_lines[-5:])
        self.clients = []
        for name, pixel_format, encodings, role, marked in (OWN_CLIENTS if config.own else STANDARD_CLIENTS):
            kind = GrayClient if name == "gray" else Client
            client = kind(name, port, config, pixel_format, encodings, role, marked, self.rng)
            self.cleanups.append(client.close)
            self.clients.append(client)

    # -- Changes --

    def change(self, step):
        rng = random.Random(step["seed"])
        kind = step["kind"]
        if kind == "present":
            self.present(rng, step["screen"])
        elif kind == "move":
            self.move(rng, step["screen"])
        elif kind in ("resize", "turn"):
            screen = self.screens[step["screen"]]
            rotation = step.get("rotation", screen.rotation)
            width, height = step.get("size") or (screen.width, screen.height)
            if (rotation - screen.rotation) % 2:
                width, height = height, width
            # A mode set to the mode the monitor has changes nothing: the desktop does not draw again.
            if (width, height, rotation) != (screen.width, screen.height, screen.rotation):
                self.screens[step["screen"]] = Screen(screen.name, width, height, rotation, screen.attached, rng=rng)
                self.write_screens()
                if step.get("repaint"):
                    self.machine.present(step["screen"], self.screens[step["screen"]].picture())
        elif kind == "fit":
            self.fit = step["fit"]
            self.tray.send("CAPTURE_RESIZE %d %d\n" % self.fit)
            self.sent["setCaptureResize:"] += 1
        elif kind in ("detach", "attach"):
            self.screens[1].attached = kind == "attach"
            self.write_screens()
        elif kind == "target":
            self.target = step["target"]
            self.tray.send("CAPTURE_DISPLAY %s\n" % self.screens[self.target].name)
            self.sent["manual capture switch to"] += 1
        for client in self.clients:
            client.moved()

    def write_screens(self):
        """Writes every monitor's size, rotation, attachment and picture, keeping its presents."""
        def change(machine):
            for index, screen in enumerate(self.screens):
                entry = machine["monitors"][index]
                entry.update(width=screen.width, height=screen.height, rotation=screen.rotation,
                             attached=screen.attached, framebuffer=os.path.basename(self.machine.framebuffer_path(index)))
                with open(self.machine.framebuffer_path(index), "wb") as f:
                    f.write(screen.picture())
        self.machine.edit(change)

    def present(self, rng, index):
        """One to four rectangles of cells, each of one colour or of a colour per cell."""
        screen = self.screens[index]
        dirty = []
        for _ in range(rng.randint(1, 4)):
            cols, rows = screen.cols, screen.rows
            w, h = rng.randint(1, cols // 2), rng.randint(1, rows // 2)
            x, y = rng.randrange(cols - w + 1), rng.randrange(rows - h + 1)
            single = random_colour(rng) if rng.random() < 0.5 else None
            for cy in range(y, y + h):
                for cx in range(x, x + w):
                    screen.cells[cy * cols + cx] = single or random_colour(rng)
            dirty.append([x * CELL, y * CELL, min((x + w) * CELL, screen.width), min((y + h) * CELL, screen.height)])
        self.machine.present(index, screen.picture(), dirty=dirty)

    def move(self, rng, index):
        """A block of cells moved within the monitor's whole cells, as a window dragged."""
        screen = self.screens[index]
        cols, rows = screen.width // CELL, screen.height // CELL
        w, h = rng.randint(1, cols // 2), rng.randint(1, rows // 2)
        sx, sy = rng.randrange(cols - w + 1), rng.randrange(rows - h + 1)
        x, y = rng.randrange(cols - w + 1), rng.randrange(rows - h + 1)
        stride = screen.cols
        block = [screen.cells[(sy + r) * stride + sx:(sy + r) * stride + sx + w] for r in range(h)]
        for r, row in enumerate(block):
            screen.cells[(y + r) * stride + x:(y + r) * stride + x + w] = row
        self.machine.present(index, screen.picture(), dirty=[],
                             moves=[[sx * CELL, sy * CELL, x * CELL, y * CELL, (x + w) * CELL, (y + h) * CELL]])

    # -- Still points --

    def captured(self):
        """(monitor, capture path) that should be serving: the virtual display's backend stands in with
        Desktop Duplication on the panel while the virtual display is away."""
        if self.config.backend == "idd":
            return (self.screens[1], "idd") if self.screens[1].attached else (self.screens[0], "dda")
        return self.screens[self.target], self.config.backend

    def still_point(self, number):
        # The server has read every line the tray sent.
        for text, count in self.sent.items():
            seen = sum(1 for line in self.server.out_lines if text in line)
            while seen < count:
                if self.server.wait_stdout(lambda line: text in line, PROOF_SECONDS) is None:
                    raise Failure("still point %d: the server never answered the tray's line (%s)" % (number, text))
                seen += 1
        screen, path = self.captured()
        expected = Expected(screen, self.fit)
        self.stamp += 1
        probe = "still %d.%d" % (self.seed, self.stamp)
        for client in self.clients:
            client.begin_still(probe, expected)
        self.machine.edit(lambda m: m.__setitem__("stamp", self.stamp))
        self.wait_caught_up(number, screen.name, path)
        self.machine.copy_to_clipboard(text=probe)
        deadline = time.monotonic() + PROOF_SECONDS
        for client in self.clients:
            if client.marked:
                client.still["done"].wait(max(0.0, deadline - time.monotonic()))
        for client in self.clients:
            if not client.marked:
                client.judge_unmarked()
        deadline = time.monotonic() + UNMARKED_SECONDS
        for client in self.clients:
            if not client.marked:
                client.still["done"].wait(max(0.0, deadline - time.monotonic()))
        wrong = []
        for client in self.clients:
            client.judge_now()
            wrong += self.verdict(client)
            client.end_still()
        if wrong:
            raise Failure("still point %d, capturing %s (%dx%d%s) on %s:\n    %s" % (
                number, screen.name, screen.width, screen.height, ", rotation %d" % screen.rotation,
                path + (", fit %dx%d" % self.fit if self.fit else ""), "\n    ".join(wrong)))

    def verdict(self, client):
        out = []
        if client.error:
            out.append("%s: %s" % (client.name, client.error))
        out += ["%s: %s" % (client.name, fault) for fault in client.faults[:3]]
        if len(client.faults) > 3:
            out.append("%s: and %d faults more" % (client.name, len(client.faults) - 3))
        client.faults.clear()
        still = client.still
        if client.marked and still["result"] is not None and not still["seen"]:
            out.append("%s: never got the clipboard's probe (%s)" % (client.name, client.state()))
        wrong, box = still["result"] or (None, None)
        if wrong is None:
            out.append("%s: no idle update came after the probe" % client.name)
        elif wrong:
            where = box if isinstance(box, str) else "in (%d,%d)-(%d,%d)" % tuple(box)
            out.append("%s: %d pixels wrong %s%s" % (client.name, wrong, where,
                                                     "" if client.marked else " (no mark: judged at the ceiling)"))
        return out

    def wait_caught_up(self, number, name, path):
        deadline = time.monotonic() + PROOF_SECONDS
        while time.monotonic() < deadline:
            for entry in self.machine.observed().get("caughtUp", []):
                if entry["monitor"] == name and entry["path"] == path and entry["stamp"] >= self.stamp:
                    return
            time.sleep(0.05)
        raise Failure("still point %d: the %s capture of %s never caught up with the machine" % (number, path, name))


def run_seeds(config, seeds, out=None):
    """Runs seeds of a configuration one after another; the list of (seed, report) that failed."""
    failed = []
    for seed in seeds:
        report = SequenceRun(seed, config).run()
        if report:
            failed.append((seed, report))
            if out:
                out(report)
    return failed


def run_job(job):
    """(configuration's name, seed, bursts or None) -> (name, seed, report or None, seconds)."""
    name, seed, bursts = job
    started = time.monotonic()
    report = SequenceRun(seed, Config.parse(name), bursts).run()
    return name, seed, report, time.monotonic() - started


def main(argv=None):
    """Runs seeds by hand: every configuration (or those named) with seeds first..first+count-1 (or
    the seeds named), jobs servers side by side, and prints each failure and then a table of seeds run
    and failed per configuration. Exit status 1 when any failed."""
    import argparse
    import concurrent.futures
    parser = argparse.ArgumentParser(prog="scripts/geometry-seeds.sh [release|asan]", description=main.__doc__)
    parser.add_argument("--config", action="append", help="e.g. gdi,fit,own,pushed (repeatable; default all)")
    parser.add_argument("--seed", type=int, action="append", help="a seed to run (repeatable)")
    parser.add_argument("--seeds", type=int, default=1, help="how many seeds from --first (default 1)")
    parser.add_argument("--first", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=2, help="servers side by side (default 2)")
    parser.add_argument("--bursts", type=int, help="bursts of changes per seed (default 3 to 5 by the seed)")
    args = parser.parse_args(argv)
    names = args.config or [c.name for c in all_configs()]
    seeds = args.seed or list(range(args.first, args.first + args.seeds))
    jobs = [(name, seed, args.bursts) for seed in seeds for name in names]
    results = {name: [0, []] for name in names}
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        for name, seed, report, seconds in pool.map(run_job, jobs):
            results[name][0] += 1
            if report:
                results[name][1].append(seed)
                print(report + "\n", flush=True)
            print("%-28s seed %-5d %s in %.0f s" % (name, seed, "FAILED" if report else "ok", seconds), flush=True)
    print("\n%-28s %5s %6s  failing seeds" % ("configuration", "run", "failed"))
    for name in names:
        run, failed = results[name]
        print("%-28s %5d %6d  %s" % (name, run, len(failed), " ".join(map(str, failed))))
    return 1 if any(failed for _, failed in results.values()) else 0

