"""Shared helpers of the black-box tests: find the programs, pick ports, run a program and read its
lines with time limits, run a test inside a private network namespace, the RFB client of every test
(handshake, messages, updates, tile lanes), the test pattern as the server draws it, and decoding tiles
with the zstd and djpeg programs into a client's gray picture.

Anything that may broadcast (the discovery beacon) or bind the server's fixed ports must call
enter_private_network() first: it re-runs the test program under `unshare --net` with only its own
loopback (and, on request, a veth pair) so nothing leaves this machine's namespace.

The simulated machine: Machine writes a machine file in a temporary folder, with the framebuffer
files of its monitors beside it, changes it under the file's lock while programs run, presents
pictures and reads back what the programs observed (still_down and to_absolute read its log of
injected input); FakeTray is the tray's end of the IPC socket, and FakeTablet the tablet's app at the
far end of an accessory on the simulated USB bus."""
import fcntl
import functools
import json
import os
import queue
import re
import shutil
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

NETNS_FLAG = "VYMORA_PRIVATE_NETNS"

# Encoding numbers of update rectangles, and the pseudo-encodings a client lists.
RAW, COPY_RECT, CORRE, HEXTILE, ZLIB, ZLIBHEX, ZRLE = 0, 1, 4, 5, 6, 8, 16
JPEG, NEW_NAMED_TILE, NAMED_TILE = 21, 22, 23
GRAY_SOLID, GRAY_LOSSLESS, GRAY_DELTA, GRAY_JPEG = 25, 26, 27, 28
TILE_LANES = 29
DESKTOP_SIZE, SCREEN_LAYOUT, POINTER_POS = -223, -222, -232
RICH_CURSOR, CURSOR_WITH_ALPHA, UPDATE_MARK = -239, -314, -350
RFB_VERSION = b"RFB 003.008\n"

# A display-log line: every server run writes its first ones to standard error.
DISPLAY_LOG_LINE = re.compile(r"^\[ *\d+\.\d{3}\] ")


def without_display_log(lines):
    """Standard error's lines apart from the display log's."""
    return [line for line in lines if not DISPLAY_LOG_LINE.match(line)]


def server_path():
    path = os.environ.get("VYMORA_SERVER")
    if not path:
        raise RuntimeError("VYMORA_SERVER is not set (run the test through ctest)")
    return path


def enter_private_network(veth_address=None):
    """Re-executes this test in a new network namespace with loopback up. With veth_address
    (for example "10.99.0.2/24") a veth pair is made inside the namespace, one end carrying it."""
    if os.environ.get(NETNS_FLAG) == "1":
        return
    env = dict(os.environ, **{NETNS_FLAG: "1"})
    if veth_address:
        env["VYMORA_NETNS_VETH"] = veth_address
    argv = ["unshare", "--net", "--", sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvpe("unshare", argv, env)


def _setup_namespace():
    if os.environ.get(NETNS_FLAG) != "1":
        return
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    address = os.environ.get("VYMORA_NETNS_VETH")
    if address:
        subprocess.run(["ip", "link", "add", "vy0", "type", "veth", "peer", "name", "vy1"], check=True)
        subprocess.run(["ip", "addr", "add", address, "brd", "+", "dev", "vy0"], check=True)
        subprocess.run(["ip", "link", "set", "vy0", "up"], check=True)
        subprocess.run(["ip", "link", "set", "vy1", "up"], check=True)


_setup_namespace()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    """A running program whose standard output and error are read line by line in the background."""

    def __init__(self, args, env=None, stdin=subprocess.DEVNULL):
        self.args = args
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        self.proc = subprocess.Popen(args, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=full_env)
        self.out = queue.Queue()
        self.err = queue.Queue()
        self.out_lines = []
        self.err_lines = []
        threading.Thread(target=self._pump, args=(self.proc.stdout, self.out), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, self.err), daemon=True).start()

    @staticmethod
    def _pump(stream, q):
        for raw in iter(stream.readline, b""):
            q.put(raw.decode("utf-8", "replace").rstrip("\n"))
        q.put(None)

    def _wait_line(self, q, lines, predicate, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                line = q.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                q.put(None)
                return None
            lines.append(line)
            if predicate(line):
                return line

    def wait_stdout(self, predicate, timeout=10.0):
        return self._wait_line(self.out, self.out_lines, predicate, timeout)

    def wait_stderr(self, predicate, timeout=10.0):
        return self._wait_line(self.err, self.err_lines, predicate, timeout)

    def drain(self, timeout=2.0):
        """Waits for the program to end and collects what is left of both streams."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        self._wait_line(self.out, self.out_lines, lambda _: False, 0.5)
        self._wait_line(self.err, self.err_lines, lambda _: False, 0.5)

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self, timeout=10.0):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.drain(0)
        return self.proc.returncode


def connect(port, host="127.0.0.1", timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        try:
            s = socket.create_connection((host, port), timeout=2.0)
            s.settimeout(timeout)
            return s
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("peer closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


class BufferedReader:
    """Reads exact byte counts from a socket, keeping what arrived beyond them for the next read."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray()

    def recv(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(max(1 << 20, n - len(self.buf)))
            if not chunk:
                raise ConnectionError("server closed the connection")
            self.buf += chunk
        data = bytes(self.buf[:n])
        del self.buf[:n]
        return data


class ServerProgram:
    """The server program on 127.0.0.1 at a free port, started with the given options and waited for
    until it says it started."""

    def __init__(self, *options, env=None):
        self.port = free_port()
        self.prog = Program([server_path(), "-p", str(self.port)] + list(options), env=env)
        if self.prog.wait_stdout(lambda line: "started server" in line, 30) is None:
            self.prog.stop()
            raise AssertionError("server did not start: %s" % self.prog.err_lines)

    def stop(self):
        self.prog.stop()

    def rss_kib(self):
        return self.prog.rss_kib()


# ---- The RFB client ----

def rfb_security(sock, version=RFB_VERSION):
    """The version and security steps of the handshake with security type None, up to the client's
    choice (an RFB 3.3 client has none to make). Returns the minor version the client claimed."""
    if recv_exact(sock, 12) != RFB_VERSION:
        raise AssertionError("not an RFB 3.8 server")
    sock.sendall(version)
    minor = int(version[8:11]) if version.startswith(b"RFB ") else 8
    if minor < 7:
        recv_exact(sock, 4)
    else:
        count = recv_exact(sock, 1)[0]
        recv_exact(sock, count)
        sock.sendall(b"\x01")
    return minor


def rfb_handshake(sock, little=False):
    """The client's side of the RFB 3.8 handshake with security type None up to the end of
    ServerInit (integers little-endian in the own client protocol). Returns (width, height)."""
    e = "<" if little else ">"
    rfb_security(sock)
    if recv_exact(sock, 4) != b"\0\0\0\0":
        raise AssertionError("security type None refused")
    sock.sendall(b"\x01")
    width, height = struct.unpack(e + "HH", recv_exact(sock, 4))
    recv_exact(sock, 16)
    (name_length,) = struct.unpack(e + "I", recv_exact(sock, 4))
    recv_exact(sock, name_length)
    return width, height


class RfbClient:
    """A client past the handshake, integers little-endian in the own client protocol. It sends its
    pixel format (when given) and its encodings (when given, even none) at once. Its messages exist
    as bytes (the *_message methods, for tests that send several in one write) and as sends. It reads
    every rectangle the server writes; with a framebuffer (32-bit pixels B, G, R, X), updates bring
    their Raw, CoRRE and CopyRect rectangles into it."""

    def __init__(self, port, encodings=None, own=False, pixel_format=None, framebuffer=False, timeout=30.0,
                 sock=None):
        """sock: a connected stream to use instead of a TCP connection to port (the USB cable's relay)."""
        self.sock = sock or connect(port, timeout=timeout)
        self.sock.settimeout(timeout)
        self.timeout = timeout
        self.own = own
        self.e = "<" if own else ">"
        self.reader = BufferedReader(self.sock)
        self.width, self.height = rfb_handshake(self.sock, own)
        self.bpp = 4
        self.fb = bytearray(self.width * self.height * 4) if framebuffer else None
        # The last update's mark: (lane tiles, update number, checks as (x, y, w, h, CRC-32)).
        self.mark = None
        self.lanes = []
        if pixel_format:
            self.set_pixel_format(pixel_format)
        if encodings is not None:
            self.set_encodings(encodings)

    def close(self):
        for lane in self.lanes:
            lane.close()
        self.sock.close()

    # -- Messages --

    def send(self, data):
        self.sock.sendall(data)

    def pixel_format_message(self, fmt):
        return b"\x00\x00\x00\x00" + fmt

    def encodings_message(self, numbers):
        return struct.pack(self.e + "BxH", 2, len(numbers)) + b"".join(struct.pack(self.e + "i", n) for n in numbers)

    def request_message(self, incremental=False, x=0, y=0, w=None, h=None):
        w = self.width if w is None else w
        h = self.height if h is None else h
        return struct.pack(self.e + "BBHHHH", 3, int(incremental), x, y, w, h)

    def cut_text_message(self, data):
        if isinstance(data, str):  # Latin-1 for standard clients, UTF-8 in the own protocol
            data = data.encode("utf-8" if self.own else "latin-1")
        return struct.pack(self.e + "BxxxI", 6, len(data)) + data

    def key_message(self, keysym, down):
        return struct.pack(self.e + "BBxxI", 4, int(down), keysym)

    def pointer_message(self, x, y, mask=0):
        return struct.pack(self.e + "BBHH", 5, mask, x, y)

    def key(self, keysym, down):
        self.send(self.key_message(keysym, down))

    def pointer(self, x, y, mask=0):
        self.send(self.pointer_message(x, y, mask))

    def set_pixel_format(self, fmt):
        """Pixels read afterwards have its size."""
        self.send(self.pixel_format_message(fmt))
        self.bpp = fmt[0] // 8

    def set_encodings(self, numbers):
        self.send(self.encodings_message(numbers))

    def request(self, incremental=False, x=0, y=0, w=None, h=None):
        """A FramebufferUpdateRequest, by default for the whole framebuffer."""
        self.send(self.request_message(incremental, x, y, w, h))

    # -- Reading --

    def recv(self, n):
        return self.reader.recv(n)

    def nothing_within(self, seconds):
        if self.reader.buf:
            return False
        self.sock.settimeout(seconds)
        try:
            return self.sock.recv(1, socket.MSG_PEEK) == b""
        except socket.timeout:
            return True
        finally:
            self.sock.settimeout(self.timeout)

    def closed_within(self, seconds):
        deadline = time.monotonic() + seconds
        self.sock.settimeout(1.0)
        while time.monotonic() < deadline:
            try:
                if not self.sock.recv(1 << 20):
                    return True
            except socket.timeout:
                continue
            except OSError:
                return True
        return False

    def drain_for(self, seconds):
        """Asks for an update every 30 ms and throws away what comes; returns the number of bytes."""
        received = len(self.reader.buf)
        self.reader.buf.clear()
        end = time.monotonic() + seconds
        next_request = 0.0
        while time.monotonic() < end:
            if time.monotonic() >= next_request:
                self.request(True)
                next_request = time.monotonic() + 0.03
            readable, _, _ = select.select([self.sock], [], [], 0.03)
            if readable:
                chunk = self.sock.recv(1 << 20)
                if not chunk:
                    raise ConnectionError("server closed the connection")
                received += len(chunk)
        return received

    def length_prefixed(self):
        (length,) = struct.unpack(self.e + "I", self.recv(4))
        return self.recv(length)

    def read_cut_text(self):
        """The next server message, which must be ServerCutText; returns its text bytes."""
        kind = self.recv(1)[0]
        assert kind == 3, "message type %d" % kind
        self.recv(3)
        return self.length_prefixed()

    def read_body(self, w, h, enc):
        """What follows a rectangle's header: the pixels, the CoRRE count, background and subrects,
        the CopyRect source, a cursor shape, a mark, a named tile's id (and a new one's JPEG), or, in
        the own client protocol, a tile-set payload without its length."""
        if enc == RAW:
            return self.recv(w * h * self.bpp)
        if enc == COPY_RECT:
            return self.recv(4)
        if enc == CORRE:
            head = self.recv(4)
            (subrects,) = struct.unpack(self.e + "I", head)
            return head + self.recv(self.bpp + subrects * (self.bpp + 4))
        if enc == CURSOR_WITH_ALPHA:
            return self.recv(4 + w * h * 4)
        if enc == RICH_CURSOR:
            return self.recv(w * h * self.bpp + h * ((w + 7) // 8))
        if enc == UPDATE_MARK:
            return self.recv(102)
        if enc == SCREEN_LAYOUT:
            return self.recv(12)
        if enc in (DESKTOP_SIZE, POINTER_POS):
            return b""
        if enc == NAMED_TILE:
            return self.recv(8)
        if enc == NEW_NAMED_TILE and self.own:
            return self.recv(8) + self.length_prefixed()
        if enc in (ZRLE, JPEG):  # these say their payload's length in the standard protocol too
            return self.length_prefixed()
        if self.own:  # only the own client protocol tells a tile set's payload length
            return self.length_prefixed()
        raise AssertionError("unexpected encoding %d" % enc)

    def read_update(self, decode=None, on_header=None):
        """Reads one FramebufferUpdate and returns its rects as (x, y, w, h, encoding, body); on_header
        runs as soon as the message has begun. decode (by default, when the client has a
        framebuffer) brings the rects into the framebuffer."""
        kind, count = struct.unpack(self.e + "BxH", self.recv(4))
        assert kind == 0, "message type %d" % kind
        if on_header:
            on_header()
        decode = self.fb is not None if decode is None else decode
        self.mark = None
        rects = []
        for _ in range(count):
            x, y, w, h, enc = struct.unpack(self.e + "HHHHi", self.recv(12))
            body = self.read_body(w, h, enc)
            rects.append((x, y, w, h, enc, body))
            if enc == UPDATE_MARK:
                checks = [struct.unpack(self.e + "HHHHI", body[6 + i * 12:18 + i * 12]) for i in range(8)]
                self.mark = struct.unpack(self.e + "HI", body[:6]) + (checks,)
            if decode:
                self.decode(x, y, w, h, enc, body)
        return rects

    def decode(self, x, y, w, h, enc, body):
        if enc == RAW:
            self.put_raw(x, y, w, h, body)
        elif enc == CORRE:
            (subrects,) = struct.unpack(self.e + "I", body[:4])
            self.fill(x, y, w, h, body[4:8])
            for i in range(subrects):
                s = body[8 + i * 8:16 + i * 8]
                self.fill(x + s[4], y + s[5], s[6], s[7], s[:4])
        elif enc == COPY_RECT:
            sx, sy = struct.unpack(self.e + "HH", body)
            self.copy(sx, sy, x, y, w, h)
        elif enc == DESKTOP_SIZE:
            # The picture of the new size comes in the updates that follow.
            self.width, self.height = w, h
            self.fb = bytearray(w * h * 4)

    def put_raw(self, x, y, w, h, data):
        for row in range(h):
            at = ((y + row) * self.width + x) * 4
            self.fb[at:at + w * 4] = data[row * w * 4:(row + 1) * w * 4]

    def fill(self, x, y, w, h, pixel):
        for row in range(h):
            at = ((y + row) * self.width + x) * 4
            self.fb[at:at + w * 4] = pixel * w

    def copy(self, sx, sy, x, y, w, h):
        rows = [bytes(self.fb[((sy + r) * self.width + sx) * 4:((sy + r) * self.width + sx + w) * 4]) for r in range(h)]
        for r in range(h):
            at = ((y + r) * self.width + x) * 4
            self.fb[at:at + w * 4] = rows[r]

    def rgb(self, x, y):
        at = (y * self.width + x) * 4
        return (self.fb[at + 2], self.fb[at + 1], self.fb[at])

    # -- Tile lanes (own client protocol) --

    def read_offer(self):
        offer = self.recv(12)
        count, port, token = struct.unpack("<BHQ", offer[1:])
        return offer, count, port, token

    def open_lane(self, port, token, number):
        lane = connect(port, timeout=30.0)
        lane.sendall(struct.pack("<QB", token, number))
        self.lanes.append(lane)
        return lane

    def report(self, count):
        self.send(bytes([250, count]))


class LaneReader:
    """Reads the tiles of one lane in the background: (update, x, y, w, h, encoding, payload)."""

    def __init__(self, sock):
        self.sock = sock
        self.tiles = []
        self.closed = False
        self.lock = threading.Lock()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        try:
            while True:
                header = recv_exact(self.sock, 20)
                fields = struct.unpack("<IHHHHiI", header)
                payload = recv_exact(self.sock, fields[6]) if fields[6] else b""
                with self.lock:
                    self.tiles.append(fields[:6] + (payload,))
        except (OSError, ConnectionError):
            self.closed = True

    def taken(self):
        with self.lock:
            return list(self.tiles)


# ---- The test pattern, as the server draws it ----

SEED = 12345678
M32 = 0xFFFFFFFF
CELLS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0),
         (255, 0, 255), (0, 255, 255), (128, 128, 128), (255, 128, 0)]


# Flags of the injected-input log (SendInput's KEYEVENTF_* and MOUSEEVENTF_*).
KEY_EXTENDED, KEY_UP, KEY_UNICODE = 0x1, 0x2, 0x4
MOUSE_MOVE, MOUSE_WHEEL, MOUSE_HWHEEL = 0x1, 0x800, 0x1000
MOUSE_BUTTONS = {0x2: ("left", True), 0x4: ("left", False), 0x8: ("right", True), 0x10: ("right", False),
                 0x20: ("middle", True), 0x40: ("middle", False)}
ABSOLUTE_MOVE = 0xC001  # move, virtual desk, absolute


def still_down(events):
    """What the injected events leave pressed: virtual keys ("vk", n), Unicode characters
    ("unicode", n) and buttons ("left", "right", "middle")."""
    down = set()
    for event in events:
        flags = event["flags"]
        if event["type"] == "key":
            name = ("unicode", event["scan"]) if flags & KEY_UNICODE else ("vk", event["vk"])
            (down.discard if flags & KEY_UP else down.add)(name)
            continue
        for bit, (button, pressed) in MOUSE_BUTTONS.items():
            if flags & bit:
                (down.add if pressed else down.discard)(button)
    return down


def to_absolute(x, y, left, top, right, bottom, virtual):
    """SendInput's 0..65535 position of a pixel of the capture rectangle on the virtual desktop
    (x, y, width, height), as the server computes it."""
    vx, vy, vw, vh = virtual
    ax = (min(max(left + x, left), right - 1) - vx) * 65535 / (vw - 1)
    ay = (min(max(top + y, top), bottom - 1) - vy) * 65535 / (vh - 1)
    return int(min(max(ax, 0), 65535) + 0.5), int(min(max(ay, 0), 65535) + 0.5)


def xorshift(n):
    n ^= (n << 13) & M32
    n ^= n >> 17
    n ^= (n << 5) & M32
    return n


def noise(n):
    return (n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF)


def checker_level(x, y, p):
    """The moving checkerboard under the pattern at phase p: 50 or 200 in each channel."""
    return 50 if (((p + x) % 64 < 32) == ((p + y) % 64 < 32)) else 200


def pattern_pixel(x, y, w, h, p):
    """The pattern's colour at phase p; with p None, None where the checkerboard shows."""
    colour = None if p is None else (checker_level(x, y, p),) * 3
    if not (x % 80 < 10 or x % 80 > 69 or y % 80 < 10 or y % 80 > 69):
        colour = CELLS[(x // 80 + (y // 80) * ((w + 79) // 80)) % 8]
    if x < 256 and y < 32:
        v = (x // 8) * 255 // 31
        colour = [(v, v, v), (v, 0, 0), (0, v, 0), (0, 0, v)][y // 8]
    if ((x // 16) % 5 * 3 + (y // 16) % 7 * 5) % 11 == 0:
        colour = noise(xorshift(SEED ^ (((x + y * w) * 0x9E3779B1) & M32)))
    t = (x + y) % 48
    if 100 < y < h - 100 and t > 39:
        n = xorshift(((t * 1664525) & M32) ^ SEED)
        colour = ((n & 0x7F) + 100, ((n >> 8) & 0x7F) + 50, ((n >> 16) & 0x3F) + 150)
    a = (y // 12) % 11
    b = (x // 12) % 13
    if (a * 11 + b * 7) % 17 == 3 and 2 <= x % 12 <= 9 and 2 <= y % 12 <= 9:
        colour = noise(xorshift(SEED ^ ((a * 1103515245 - b * 291350072) & M32)))
    if y % 37 == 0 and 50 < x < w - 50:
        colour = noise(xorshift(((y * 48271) & M32) ^ SEED))
    if x % 41 == 0 and 50 < y < h - 50:
        colour = noise(xorshift(((x * 16807) & M32) ^ SEED))
    return colour


@functools.lru_cache(maxsize=None)
def pattern_layer(w, h):
    """The pattern's pixels that every phase shares, row by row, with None where the checkerboard shows."""
    return [[pattern_pixel(x, y, w, h, None) for x in range(w)] for y in range(h)]


def luma(rgb):
    """The gray level the server gives a colour."""
    return (77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8


def gray_phases(levels, x, y, w, h, width, height):
    """The phases at which a tile's gray levels are exactly the pattern's gray ([] when none is)."""
    layer = pattern_layer(width, height)
    moving = []
    for r in range(h):
        row = layer[y + r]
        for c in range(w):
            level = levels[r * w + c]
            colour = row[x + c]
            if colour is None:
                moving.append((x + c, y + r, level))
            elif level != luma(colour):
                return []
    return [p for p in range(64) if all(checker_level(cx, cy, p) == level for cx, cy, level in moving)]


def pattern_error(samples, components, x, y, w, h, width, height):
    """The mean absolute error of a decoded tile (RGB, or gray levels when components is 1) against the
    pattern's pixels that every phase shares; None when the tile shows none of them."""
    layer = pattern_layer(width, height)
    total = count = 0
    for r in range(h):
        row = layer[y + r]
        at = r * w * components
        for c in range(w):
            colour = row[x + c]
            if colour is None:
                continue
            if components == 1:
                total += abs(samples[at + c] - luma(colour))
            else:
                s = at + c * 3
                total += abs(samples[s] - colour[0]) + abs(samples[s + 1] - colour[1]) + abs(samples[s + 2] - colour[2])
            count += components
    return total / count if count else None


def identity(rgb):
    return rgb


def find_phase(client, colour_filter):
    """The checkerboard phases whose pictures match a sample of a client's picture (anything with a
    width, a height and rgb(x, y))."""
    w, h = client.width, client.height
    sample = [(x, y) for y in range(3, h, 17) for x in range(5, w, 19)]
    return [p for p in range(64)
            if all(client.rgb(x, y) == colour_filter(pattern_pixel(x, y, w, h, p)) for x, y in sample)]


def mismatches(client, colour_filter, phase):
    w, h = client.width, client.height
    bad = []
    for y in range(h):
        for x in range(w):
            want = colour_filter(pattern_pixel(x, y, w, h, phase))
            if client.rgb(x, y) != want:
                bad.append((x, y, client.rgb(x, y), want))
                if len(bad) >= 5:
                    return bad
    return bad


def picture_mismatches(client, colour_filter):
    """Where the picture differs from the filtered pattern at its best-matching phase; [] when it is
    exactly one step of the pattern."""
    candidates = find_phase(client, colour_filter)
    if not candidates:
        return ["no phase of the pattern matches"]
    worst = None
    for p in candidates:
        bad = mismatches(client, colour_filter, p)
        if not bad:
            return []
        worst = worst or bad
    return worst


def run_tool(args, data):
    done = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    if done.returncode != 0:
        raise AssertionError("%s failed: %s" % (args[0], done.stderr.decode(errors="replace")))
    return done.stdout


def unzstd(body, prefix=None):
    if prefix is None:
        return run_tool(["zstd", "-d", "-q", "-c"], body)
    with tempfile.NamedTemporaryFile() as held:
        held.write(prefix)
        held.flush()
        return run_tool(["zstd", "-d", "-q", "-c", "--patch-from=" + held.name], body)


def djpeg(body):
    """Decodes a JPEG; returns (components, width, height, samples): 1 for gray levels, 3 for RGB."""
    pnm = run_tool(["djpeg", "-pnm"], body)
    fields, at = [], 0
    while len(fields) < 4:  # P5 or P6, width, height, maximum
        while pnm[at:at + 1].isspace():
            at += 1
        end = at
        while not pnm[end:end + 1].isspace():
            end += 1
        fields.append(pnm[at:end])
        at = end
    components = {b"P5": 1, b"P6": 3}.get(fields[0])
    assert components, "not a gray or RGB picture: %r" % fields[0]
    return components, int(fields[1]), int(fields[2]), pnm[at + 1:]


class GrayPicture:
    """A gray client's picture: one level a pixel, and whether each level is exact (from a solid,
    lossless or delta tile) or from a JPEG tile."""

    def __init__(self, width, height):
        self.width = width
        self.plane = bytearray(width * height)
        self.exact = bytearray(width * height)

    def block(self, x, y, w, h, plane=None):
        plane = self.plane if plane is None else plane
        return b"".join(bytes(plane[(y + r) * self.width + x:(y + r) * self.width + x + w]) for r in range(h))

    def store(self, x, y, w, h, levels, exact):
        for r in range(h):
            at = (y + r) * self.width + x
            self.plane[at:at + w] = levels[r * w:(r + 1) * w]
            self.exact[at:at + w] = (b"\x01" if exact else b"\x00") * w

    def copy(self, sx, sy, x, y, w, h):
        rows = [(self.block(sx, sy + r, w, 1), self.block(sx, sy + r, w, 1, self.exact)) for r in range(h)]
        for r, (levels, known) in enumerate(rows):
            at = (y + r) * self.width + x
            self.plane[at:at + w] = levels
            self.exact[at:at + w] = known

    def decode(self, x, y, w, h, enc, body):
        """A gray tile's levels and whether they are exact, read against the picture as it is now."""
        if enc == GRAY_SOLID:
            assert len(body) == 1, "a solid tile of %d bytes" % len(body)
            return body * (w * h), True
        if enc == GRAY_LOSSLESS:
            levels = unzstd(body)
        elif enc == GRAY_DELTA:
            held = self.block(x, y, w, h)
            assert all(self.block(x, y, w, h, self.exact)), "a delta against JPEG pixels"
            assert struct.unpack("<I", body[:4])[0] == zlib.crc32(held), "the delta names other bytes"
            levels = unzstd(body[4:], held)
        elif enc == GRAY_JPEG:
            components, jw, jh, levels = djpeg(body)
            assert (components, jw, jh) == (1, w, h), \
                "JPEG of %dx%d, %d components for a %dx%d tile" % (jw, jh, components, w, h)
            return levels, False
        else:
            raise AssertionError("encoding %d is no gray tile" % enc)
        assert len(levels) == w * h, "%d levels for a %dx%d tile" % (len(levels), w, h)
        return levels, True

    def apply(self, x, y, w, h, enc, body):
        self.store(x, y, w, h, *self.decode(x, y, w, h, enc, body))


# Where the tray keeps its login item in the simulated registry, as the machine file names it.
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
APPROVAL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run"
LOGIN_ITEM = "Halvorne Vare"
# The desktop's light and dark settings, as the machine file names their key.
THEME_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"


def tray_path():
    path = os.environ.get("VYMORA_TRAY")
    if not path:
        raise RuntimeError("VYMORA_TRAY is not set (run the test through ctest)")
    return path


class TrayHome:
    """A private home for one run of the tray program: its own configuration folder (the settings
    file), local application data (the log folder), temporary folder and simulated machine, and the
    off-screen Qt platform; its temporary folder also holds the single-instance socket, so copies of
    the tray see each other only within one home. Use as a context manager."""

    def __init__(self):
        self.tray = tray_path()
        self._dir = tempfile.TemporaryDirectory()
        self.path = self._dir.name
        self.config = os.path.join(self.path, "config")
        self.appdata = os.path.join(self.path, "appdata")
        self.tmp = os.path.join(self.path, "tmp")
        for folder in (self.config, self.appdata, self.tmp):
            os.makedirs(folder)
        self.runtime = os.path.join(self.path, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.machine = os.path.join(self.path, "machine.json")
        self.env = {"XDG_CONFIG_HOME": self.config, "XDG_RUNTIME_DIR": self.runtime, "LOCALAPPDATA": self.appdata, "TMPDIR": self.tmp,
                    "WINSHIM_MACHINE": self.machine, "QT_QPA_PLATFORM": "offscreen"}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._dir.cleanup()

    @property
    def settings_file(self):
        return os.path.join(self.config, "Halvorne", "Halvorne Vare.conf")

    @property
    def log_folder(self):
        return os.path.join(self.appdata, "Halvorne Vare", "logs")

    def logs(self):
        folder = self.log_folder
        if not os.path.isdir(folder):
            return []
        return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.startswith("tray-"))

    def start(self, *args, env=None, **popen):
        full = dict(self.env)
        full.update(env or {})
        return Program([self.tray] + list(args), env=full, **popen)

    def run(self, *args, env=None, timeout=60):
        """Runs the tray to its end; returns (exit code, standard output bytes, standard error text)."""
        full = dict(os.environ)
        full.update(self.env)
        full.update(env or {})
        done = subprocess.run([self.tray] + list(args), env=full, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")

    @property
    def instance_socket(self):
        return os.path.join(self.tmp, "HalvorneLinkTray")

    def edit_machine(self, change):
        """Calls change(machine) on the simulated machine under its lock, creating the file."""
        fd = os.open(self.machine, os.O_RDWR | os.O_CREAT, 0o600)
        with os.fdopen(fd, "r+") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            text = f.read()
            machine = json.loads(text) if text.strip() else {}
            change(machine)
            f.seek(0)
            f.truncate()
            json.dump(machine, f)

    def read_machine(self):
        if not os.path.exists(self.machine):
            return {}
        with open(self.machine) as f:
            fcntl.flock(f, fcntl.LOCK_SH)
            text = f.read()
        return json.loads(text) if text.strip() else {}

    def registry_value(self, key, name):
        """A value of the simulated registry, keys and names as the machine file spells them; None
        when missing."""
        return self.read_machine().get("registry", {}).get(key, {}).get(name)

    def set_registry_value(self, key, name, value):
        """Text is REG_SZ, a number REG_DWORD, a list of byte numbers REG_BINARY."""
        self.edit_machine(lambda m: m.setdefault("registry", {}).setdefault(key, {}).__setitem__(name, value))

    def set_theme(self, apps_light, system_light):
        """The apps' and the taskbar's light (1) or dark (0) setting."""
        self.set_registry_value(THEME_KEY, "AppsUseLightTheme", apps_light)
        self.set_registry_value(THEME_KEY, "SystemUsesLightTheme", system_light)

    def set_fault(self, api, **entry):
        self.edit_machine(lambda m: m.setdefault("faults", {}).__setitem__(api, entry))

    def settings(self):
        """The stored settings as {"group/key": "text"}; empty when nothing is stored."""
        if not os.path.exists(self.settings_file):
            return {}
        values, group = {}, ""
        with open(self.settings_file, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line.startswith("[") and line.endswith("]"):
                    group = line[1:-1]
                elif "=" in line:
                    key, value = line.split("=", 1)
                    values[(group + "/" if group != "General" else "") + key] = value
        return values

    def store(self, values):
        """Writes settings as the tray's store keeps them: {"group/key": "text"}."""
        groups = {}
        for key, value in values.items():
            group, name = key.split("/", 1)
            groups.setdefault(group, []).append("%s=%s" % (name, value))
        os.makedirs(os.path.dirname(self.settings_file), exist_ok=True)
        with open(self.settings_file, "w", encoding="utf-8") as f:
            for group, lines in groups.items():
                f.write("[%s]\n%s\n\n" % (group, "\n".join(lines)))


def wait_for_file_line(path_of, predicate, timeout=30.0):
    """Waits until a line of the file that path_of() names satisfies predicate; returns it or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        path = path_of()
        if path and os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if predicate(line.rstrip("\n")):
                        return line.rstrip("\n")
        time.sleep(0.05)
    return None


class FakeServerHome(TrayHome):
    """A TrayHome whose tray is a copy of the program in a folder of its own, beside fakeserver.py
    under the server's name (the tray starts the server from its own folder). script is what the fake
    server plays (see fakeserver.py); records() reads what it saw. Without a script the folder holds
    no server at all."""

    def __init__(self, script=None):
        super().__init__()
        self.bin = os.path.join(self.path, "bin")
        os.makedirs(self.bin)
        self.tray = os.path.join(self.bin, "Vymora")
        shutil.copy2(tray_path(), self.tray)
        self.record_file = os.path.join(self.path, "fake-record.jsonl")
        self.server = os.path.join(self.bin, "VymoraServer")
        if script is None:
            return
        script_file = os.path.join(self.path, "fake-script.json")
        with open(script_file, "w") as f:
            json.dump(script, f)
        fake = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakeserver.py")
        with open(self.server, "w") as f:
            f.write("#!/bin/sh\nexec %s %s \"$@\"\n" % (sys.executable, fake))
        os.chmod(self.server, 0o755)
        self.inbox = os.path.join(self.path, "fake-inbox.txt")
        self.env.update({"FAKE_SERVER_SCRIPT": script_file, "FAKE_SERVER_RECORD": self.record_file,
                         "FAKE_SERVER_INBOX": self.inbox})

    def tell(self, *lines):
        """Lines a fake server playing {"relay": true} sends to the tray."""
        with open(self.inbox, "a") as f:
            f.write("".join(line + "\n" for line in lines))

    def sent(self, prefix=""):
        """The lines the tray sent the fake server that begin with prefix, in order."""
        return [r["line"] for r in self.records("line") if r["line"].startswith(prefix)]

    def wait_sent(self, line, timeout=30.0):
        """Waits until the tray has sent this exact line; True when it has."""
        return self.wait_records(lambda e: any(x["event"] == "line" and x["line"] == line for x in e),
                                 timeout) is not None

    def records(self, event=None):
        if not os.path.exists(self.record_file):
            return []
        with open(self.record_file) as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [e for e in entries if event is None or e["event"] == event]

    def wait_records(self, predicate, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            entries = self.records()
            if predicate(entries):
                return entries
            time.sleep(0.05)
        return None

    def observed(self):
        """The simulated machine's "observed" member."""
        return self.read_machine().get("observed", {})


# ---- The simulated machine ------------------------------------------------------------------------
# The file named by WINSHIM_MACHINE is the one way into a program's machine: every change is made under
# the file's flock, as the stand-in reads it, so a running program sees it whole at its next call.

FORMAT_BGRA, FORMAT_RGBA, FORMAT_HALF = 87, 28, 10
KEEP_PRESENTS = 64  # the newest presents of a monitor kept in the file


def bytes_per_pixel(pixel_format):
    return 8 if pixel_format == FORMAT_HALF else 4


def monitor(name, x, y, width, height, **members):
    """A "monitors" entry; members not given take the stand-in's defaults (attached, rotation 1,
    format 87, dpi 96, no framebuffer file: a built-in picture)."""
    entry = {"name": name, "x": x, "y": y, "width": width, "height": height}
    entry.update(members)
    return entry


def pattern_picture(width, height, seed=0, pixel_format=FORMAT_BGRA):
    """A picture in which every pixel differs from its neighbours, different for each seed."""
    bpp = bytes_per_pixel(pixel_format)
    out = bytearray(width * height * bpp)
    for y in range(height):
        for x in range(width):
            value = (x * 7 + y * 13 + seed * 101) & 0xFF
            at = (y * width + x) * bpp
            out[at:at + bpp] = bytes(((value + i * 61) & 0xFF) for i in range(bpp - 1)) + b"\xff"
    return bytes(out)


def noise_picture(width, height, seed=0):
    """A BGRA picture of seeded noise with opaque alpha, made fast enough for full-size monitors."""
    import random
    out = bytearray(random.Random(seed).randbytes(width * height * 4))
    out[3::4] = b"\xff" * (width * height)
    return out


def fill_rect(picture, width, rect, pixel):
    """Paints rect (left, top, right, bottom) of a 4-byte-per-pixel picture with one pixel value."""
    left, top, right, bottom = rect
    for y in range(top, bottom):
        at = (y * width + left) * 4
        picture[at:at + (right - left) * 4] = pixel * (right - left)


def move_block(picture, width, move):
    """Copies the block of a move [source_x, source_y, left, top, right, bottom] to its destination."""
    sx, sy, left, top, right, bottom = move
    rows = [bytes(picture[((sy + r) * width + sx) * 4:((sy + r) * width + sx + right - left) * 4])
            for r in range(bottom - top)]
    for r, row in enumerate(rows):
        at = ((top + r) * width + left) * 4
        picture[at:at + len(row)] = row


def uncovered_changes(before, after, width, rects):
    """The (x, y) of pixels (4 bytes each) that differ between two pictures of one size but lie in
    none of the update rectangles (x, y, w, h, ...)."""
    height = len(after) // 4 // width
    covered = bytearray(width * height)
    for x, y, w, h, *_ in rects:
        for row in range(max(y, 0), min(y + h, height)):
            covered[row * width + x:row * width + min(x + w, width)] = b"\x01" * (min(x + w, width) - x)
    missed = []
    for row in range(height):
        start, end = row * width * 4, (row + 1) * width * 4
        if before[start:end] == after[start:end]:
            continue
        for x in range(width):
            at = start + x * 4
            if before[at:at + 4] != after[at:at + 4] and not covered[row * width + x]:
                missed.append((x, row))
    return missed


RED = b"\x00\x00\xff\xff"


def present_cases(width, height, regionless=False):
    """(name, dirty, moves, change) of the presents every capture backend must serve exactly:
    change(picture) paints the present into the picture. regionless adds a present that names no
    rectangle at all."""
    scattered = [[x, y, x + 5, y + 3]
                 for x, y in ((17 * i % (width - 5), 29 * i % (height - 3)) for i in range(40))]
    fresh = noise_picture(width, height, seed=9)
    cases = [
        ("a filled rectangle", [[40, 30, 200, 90]], [], lambda p: fill_rect(p, width, (40, 30, 200, 90), RED)),
        ("a block moved", [], [[10, 100, 250, 120, 370, 200]],
         lambda p: move_block(p, width, (10, 100, 250, 120, 370, 200))),
        ("many small rectangles", scattered, [],
         lambda p: [fill_rect(p, width, r, bytes([i, 255 - i, i * 3 & 255, 255])) for i, r in enumerate(scattered)]),
    ]
    if regionless:
        cases.append(("no regions at all", [], [], lambda p: fill_rect(p, width, (300, 10, 340, 40), RED)))
    cases.append(("the whole screen", [[0, 0, width, height]], [], lambda p: p.__setitem__(slice(None), fresh)))
    return cases


class Machine:
    """A machine file in a temporary folder of its own, with the framebuffer files beside it."""

    def __init__(self, machine=None):
        self.folder = tempfile.TemporaryDirectory(prefix="vymora-machine-")
        self.path = os.path.join(self.folder.name, "machine.json")
        self.tmp = os.path.join(self.folder.name, "tmp")
        self.appdata = os.path.join(self.folder.name, "appdata")
        os.makedirs(self.tmp)
        os.makedirs(self.appdata)
        with open(self.path, "w") as f:
            json.dump(machine or {}, f)

    def close(self):
        self.folder.cleanup()

    def env(self):
        return {"WINSHIM_MACHINE": self.path, "LOCALAPPDATA": self.appdata, "TMPDIR": self.tmp}

    def start_server(self, *args):
        """VymoraServer on this machine, with its local application data and temporary files here."""
        return Program([server_path()] + list(args), env=self.env())

    def edit(self, change):
        """Calls change(machine) on the parsed file under its exclusive lock and writes the result."""
        with open(self.path, "r+") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            text = f.read()
            machine = json.loads(text) if text.strip() else {}
            result = change(machine)
            f.seek(0)
            f.truncate()
            json.dump(machine, f)
            return result

    def read(self):
        with open(self.path) as f:
            fcntl.flock(f, fcntl.LOCK_SH)
            text = f.read()
        return json.loads(text) if text.strip() else {}

    def set_theme(self, apps_light, system_light):
        """The apps' and the taskbar's light (1) or dark (0) setting."""
        self.set_registry_value(THEME_KEY, "AppsUseLightTheme", apps_light)
        self.set_registry_value(THEME_KEY, "SystemUsesLightTheme", system_light)

    def set_fault(self, api, **entry):
        """A fault plan entry: result, lastError, missing, delay (ms), times; api may be a module's
        file name ("dxgi.dll") with missing=True."""
        self.edit(lambda m: m.setdefault("faults", {}).__setitem__(api, entry))

    def clear_faults(self):
        self.edit(lambda m: m.__setitem__("faults", {}))

    def set_pointer(self, x, y, visible=True, cursor=None):
        """Moves the pointer; cursor (a handle of the "cursors" table) changes its shape, None keeps it."""
        def change(machine):
            shown = machine.get("pointer", {}).get("cursor", 0) if cursor is None else cursor
            machine["pointer"] = {"x": x, "y": y, "visible": visible, "cursor": shown}
        self.edit(change)

    def set_cursor(self, handle, width, height, hotspot, colour=None, mask=None, **members):
        """Puts a cursor into the "cursors" table: colour is width x height pixels B, G, R, A
        (straight alpha), mask one byte per pixel of the AND mask, or, for a monochrome cursor
        (no colour), the AND rows and then the XOR rows. members: resourceId, module, resource.
        Each call writes new files, so the same handle can be given another shape."""
        def change(machine):
            entry = dict(members, width=width, height=height, hotspot=list(hotspot))
            serial = machine.get("cursorFiles", 0) + 1
            machine["cursorFiles"] = serial
            for key, data in (("colour", colour), ("mask", mask)):
                if data is None:
                    continue
                name = "cursor%d.%d.%s" % (handle, serial, key)
                with open(os.path.join(self.folder.name, name), "wb") as f:
                    f.write(bytes(data))
                entry[key] = name
            machine.setdefault("cursors", {})[str(handle)] = entry
        self.edit(change)

    def framebuffer_path(self, index):
        return os.path.join(self.folder.name, "monitor%d.raw" % index)

    def set_monitors(self, monitors, pictures=()):
        """Replaces "monitors"; monitor i gets the framebuffer file monitor<i>.raw holding pictures[i]
        when that is given."""
        def change(machine):
            for i, picture in enumerate(pictures):
                monitors[i]["framebuffer"] = os.path.basename(self.framebuffer_path(i))
                with open(self.framebuffer_path(i), "wb") as f:
                    f.write(picture)
            machine["monitors"] = monitors
        self.edit(change)

    def read_framebuffer(self, index):
        with open(self.path) as lock:
            fcntl.flock(lock, fcntl.LOCK_SH)
            with open(self.framebuffer_path(index), "rb") as f:
                return f.read()

    def present(self, index, picture, dirty=None, moves=(), frame=None):
        """Writes picture (the whole upright frame) into monitor index's framebuffer and appends a
        present of its dirty rectangles [left, top, right, bottom] (default: the whole monitor) and
        moves [source_x, source_y, left, top, right, bottom], both under the lock. frame shapes the
        virtual display driver's reply to it ("flags", "abandon", ...). Returns the present's
        sequence number."""
        def change(machine):
            entry = machine["monitors"][index]
            entry["framebuffer"] = os.path.basename(self.framebuffer_path(index))
            with open(self.framebuffer_path(index), "wb") as f:
                f.write(picture)
            rects = dirty if dirty is not None else [[0, 0, entry["width"], entry["height"]]]
            presents = entry.setdefault("presents", [])
            sequence = presents[-1]["sequence"] + 1 if presents else 1
            presents.append({"sequence": sequence, "dirty": [list(r) for r in rects],
                             "moves": [list(m) for m in moves]})
            if frame is not None:
                presents[-1]["frame"] = frame
            del presents[:-KEEP_PRESENTS]
            return sequence
        return self.edit(change)

    def plug(self, index, connected=True):
        """Plugs monitor index in (off the desktop until something arranges it) or pulls it out."""
        def change(machine):
            entry = machine["monitors"][index]
            entry["connected"] = connected
            entry["attached"] = False
        self.edit(change)

    def detach(self, index):
        """Another program takes monitor index off the desktop."""
        self.edit(lambda m: m["monitors"][index].__setitem__("attached", False))

    def make_primary(self, index):
        """Another program rearranges the desktop so that monitor index is the primary display: every
        monitor moves by the same amount, so that index sits at the origin."""
        def change(machine):
            monitors = machine["monitors"]
            dx, dy = monitors[index].get("x", 0), monitors[index].get("y", 0)
            for i, entry in enumerate(monitors):
                entry["x"] = entry.get("x", 0) - dx
                entry["y"] = entry.get("y", 0) - dy
                entry["primary"] = i == index
        self.edit(change)

    def arrange(self, positions):
        """Another program arranges the desktop: monitor i goes to positions[i] (x, y), or off the
        desktop for None; the first monitor at the origin becomes the primary display."""
        def change(machine):
            primary = next((i for i, p in enumerate(positions) if p == (0, 0)), None)
            for i, (entry, position) in enumerate(zip(machine["monitors"], positions)):
                entry["attached"] = position is not None
                entry["primary"] = i == primary
                if position is not None:
                    entry["x"], entry["y"] = position
        self.edit(change)

    def set_lid(self, open_):
        """Opens or shuts the lid; registered windows are told."""
        self.edit(lambda m: m.__setitem__("lid", "open" if open_ else "shut"))

    def resume(self):
        """The PC wakes up: registered windows get both wake-up notices."""
        self.edit(lambda m: m.__setitem__("resume", m.get("resume", 0) + 1))

    def copy_to_clipboard(self, text=None, image=None):
        """Plays another program's copy: the clipboard then holds text (CF_UNICODETEXT) and/or image
        (CF_DIB bytes), and its sequence number steps, which the programs' listeners hear."""
        def change(machine):
            clipboard = machine.setdefault("clipboard", {})
            clipboard.pop("text", None)
            clipboard.pop("image", None)
            if text is not None:
                clipboard["text"] = text
            if image is not None:
                clipboard["image"] = image.hex()
            clipboard["sequence"] = clipboard.get("sequence", 0) + 1
        self.edit(change)

    def clipboard(self):
        """The clipboard member: "text", "image" (hex), "sequence", "openBy" while a program has it open."""
        return self.read().get("clipboard", {})

    def observed(self):
        """What the programs wrote back: "calls" (counters of the names in "countCalls") and logs."""
        return self.read().get("observed", {})

    def injected(self):
        """The injected-input log: every event SendInput took, with the number of its call."""
        return self.observed().get("input", [])

    def wait_injected(self, count, timeout=10.0, settle=0.3):
        """The injected-input log once it holds count events, and after settle seconds more, so
        that any event beyond them shows too."""
        self.wait_observed(lambda observed: len(observed.get("input", [])) >= count, timeout)
        time.sleep(settle)
        return self.injected()

    def wait_observed(self, predicate, timeout=5.0):
        """The observed member once predicate accepts it (programs flush at least every 100 ms)."""
        deadline = time.monotonic() + timeout
        while True:
            observed = self.observed()
            if predicate(observed) or time.monotonic() > deadline:
                return observed
            time.sleep(0.02)


# Machines of displays for the display configuration. Each monitor is a target with a source of its
# own; monitors at one desktop position form a clone group; "builtIn" panels are the PC's own screen.
PANEL_PATH = "\\\\?\\DISPLAY#HTS1920#4&1a2b3c4d&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}"


def built_in_panel(x=0, y=0, **members):
    """The PC's own 1920x1200 panel at 150 %."""
    entry = monitor("\\\\.\\DISPLAY1", x, y, 1920, 1200, builtIn=True, dpi=144,
                    description="Built-in Panel", devicePath=PANEL_PATH)
    entry.update(members)
    return entry


def external_monitor(number, x, y, width=2560, height=1440, **members):
    """A monitor plugged into the PC: the display device DISPLAY<number>, 2560x1440 unless given."""
    entry = monitor("\\\\.\\DISPLAY%d" % number, x, y, width, height, description="External Monitor %d" % number,
                    devicePath="\\\\?\\DISPLAY#EXT%04d#5&0&UID%d#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}"
                    % (number, 4352 + number))
    entry.update(members)
    return entry


def laptop_machine():
    """A laptop: its panel (primary) and an external monitor to its right, lid open."""
    return {"lid": "open", "monitors": [built_in_panel(primary=True), external_monitor(2, 1920, 0)]}


def panel_machine():
    """A laptop with only its built-in panel, lid open."""
    return {"lid": "open", "monitors": [built_in_panel(primary=True)]}


def mirrored_machine():
    """Two external 1920x1080 monitors showing one desktop: one clone group at the origin."""
    return {"monitors": [external_monitor(1, 0, 0, 1920, 1080, primary=True),
                         external_monitor(2, 0, 0, 1920, 1080)]}


# The virtual display driver on the simulated machine: its package (the stand-in INF the machine
# stages by name), the device it is installed on, and the tool that installs the way the server does.
DRIVER_INF = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "drivers",
                                           "VymoraIdd.inf"))
DRIVER_INTERFACE_CLASS = "{c6a7f9b4-3e2d-4b18-9a5c-7d1e0f84b62a}"
DISPLAY_CLASS = "{4d36e968-e325-11ce-bfc1-08002be10318}"


def driver_device(problem=0):
    """A "devices" entry: the root display device with the driver bound, as an installation leaves it."""
    return {"instanceId": "ROOT\\DISPLAY\\0000", "present": True, "problem": problem, "classGuid": DISPLAY_CLASS,
            "hardwareIds": ["Root\\VymoraIdd"], "driverPackage": "oem0.inf", "driverKey": DISPLAY_CLASS + "\\0000",
            "interfaces": [{"class": DRIVER_INTERFACE_CLASS,
                            "path": "\\\\?\\ROOT#DISPLAY#0000#" + DRIVER_INTERFACE_CLASS}]}


def driver_monitor_at_start(width, height, framebuffer, **settings):
    """The "virtualDisplay" member of a machine whose driver has its monitor on the desktop at start,
    at width x height, its picture in the framebuffer file."""
    member = {"attached": True, "attachAt": 0, "modes": [[width, height]], "preferred": 0,
              "framebuffer": framebuffer}
    member.update(settings)
    return member


def device_tool(machine, *args):
    """Runs vy_device_tool on the machine (create, bind INF, restart, remove); (exit code, output)."""
    tool = os.path.join(os.environ["VYMORA_BUILD_DIR"], "tests", "tools", "vy_device_tool")
    done = subprocess.run([tool] + list(args), env=dict(os.environ, **machine.env()), capture_output=True,
                          text=True, timeout=30)
    return done.returncode, done.stdout.strip()


class FakeTray:
    """The tray's end: listens on a local socket, takes the server's connection, reads its lines."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "tray.sock")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(1)
        self.listener.settimeout(30)
        self.conn = None
        self.buffer = b""

    def accept(self):
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(20)

    def send(self, text):
        self.conn.sendall(text.encode("utf-8"))

    def line(self, timeout=20):
        self.conn.settimeout(timeout)
        while b"\n" not in self.buffer:
            chunk = self.conn.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8")

    def expect(self, prefix, timeout=20):
        """The next line that begins with prefix; lines before it are skipped."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.line(max(0.1, deadline - time.monotonic()))
            if line is None:
                return None
            if line.startswith(prefix):
                return line
        return None

    def display_support(self):
        """The virtual display support value the server reports: field 7 of its DISPLAY_STATE answer."""
        self.send("DISPLAY_QUERY\n")
        return self.expect("DISPLAY_STATE ").split(" ")[7]

    def close(self):
        if self.conn:
            self.conn.close()
        self.listener.close()


def server_with_fake_tray(test, machine):
    """A server on machine reporting to a fake tray that has had its STARTED line; both end with test.
    The server binds its fixed trace port: run it in a private network namespace."""
    tray = FakeTray(machine.folder.name)
    test.addCleanup(tray.close)
    server = machine.start_server("-T", "--port", str(free_port()), "--ipc", tray.path)
    test.addCleanup(server.stop)
    tray.accept()
    tray.expect("STARTED\t")
    return tray


# ---- The tablet on the USB cable ----

# VYM2 frame types, and the keepalive capability of a Hello.
VYM2_HELLO, VYM2_DATA, VYM2_PING, VYM2_GOODBYE = 1, 2, 3, 4
VYM2_HELLO_ACK, VYM2_PONG, VYM2_SESSION_ERROR = 0x81, 0x83, 0xFF
VYM2_KEEPALIVE = 1


def vym2_frame(kind, payload=b""):
    return b"VYM2" + struct.pack("<BBHI", kind, 0, 0, len(payload)) + payload


PHONE_SERIAL = "R58M40K7ZQ"


def switching_phone(**aoa):
    """A phone in its normal mode at 1-4 of the simulated bus that speaks the accessory protocol and
    comes back in accessory mode (0x18D1:0x2D01) with the same serial; aoa adds or replaces members of
    its accessory switch."""
    mtp = {"class": [6, 1, 1], "endpoints": [{"address": 0x81, "attributes": 2},
                                             {"address": 0x01, "attributes": 2}]}
    return {"bus": 1, "ports": [4], "vendorId": 0x04E8, "productId": 0x6860, "serial": PHONE_SERIAL,
            "manufacturer": "samsung", "product": "SM-X200",
            "configurations": [{"value": 1, "interfaces": [{"altSettings": [mtp]}]}],
            "aoa": dict({"version": 2, "returnAfterMs": 300, "returnProduct": 0x2D01}, **aoa)}


class FakeTablet:
    """The tablet's app on an accessory of the simulated bus: it connects to the bus's bridge socket
    of the device at location ("usb-<location>.sock" beside the machine file) and speaks VYM2 there.
    A reader thread parses the server's frames: they queue for frame() (Pings are answered unless
    answer_pings is off, so the tablet can fall silent), and once rfb() has made the relay, the
    payloads of Data frames go to its RFB client instead, whose bytes leave as Data frames."""

    def __init__(self, folder, location, timeout=20.0, answer_pings=True):
        path = os.path.join(folder, "usb-%s.sock" % location)
        deadline = time.monotonic() + timeout
        while True:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.answer_pings = answer_pings
        self.frames = queue.Queue()
        self.send_lock = threading.Lock()
        self.relay = None
        self.relay_lock = threading.Lock()
        self.closed = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.end_rfb()

    # -- Sending --

    def send(self, data):
        with self.send_lock:
            self.sock.sendall(data)

    def send_frame(self, kind, payload=b""):
        self.send(vym2_frame(kind, payload))

    def hello(self, caps=0, version=3):
        self.send_frame(VYM2_HELLO, struct.pack("<HI", version, caps))

    def data(self, payload):
        self.send_frame(VYM2_DATA, payload)

    def ping(self, token):
        self.send_frame(VYM2_PING, struct.pack("<Q", token))

    def goodbye(self, reason=0):
        self.send_frame(VYM2_GOODBYE, bytes([reason]))

    # -- Receiving --

    def _recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def _read(self):
        try:
            while True:
                header = self._recv_exact(12)
                if header is None or header[:4] != b"VYM2":
                    break
                kind, _, _, length = struct.unpack("<BBHI", header[4:])
                payload = self._recv_exact(length) if length else b""
                if payload is None:
                    break
                self._take(kind, payload)
        except OSError:
            pass
        self.closed.set()
        self.frames.put(None)
        self.end_rfb()

    def _take(self, kind, payload):
        if kind == VYM2_PING and self.answer_pings:
            self.send_frame(VYM2_PONG, payload[:8])
        with self.relay_lock:
            relay = self.relay if kind == VYM2_DATA else None
        if relay:
            try:
                relay.sendall(payload)
            except OSError:
                pass
            return
        self.frames.put((kind, payload))

    def frame(self, timeout=20.0):
        """The next queued frame as (type, payload); None when the bridge closed or nothing came."""
        try:
            return self.frames.get(timeout=timeout)
        except queue.Empty:
            return None

    def expect(self, kind, timeout=20.0):
        """The payload of the next frame of type kind; frames of other types before it are skipped.
        None when the bridge closed or none came in time."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.frame(max(0.0, deadline - time.monotonic()))
            if got is None:
                return None
            if got[0] == kind:
                return got[1]

    def rfb(self, received=b"", **options):
        """An RfbClient whose stream is the Data frames of the open session. received: Data payload
        bytes the test has already taken from the queue, handed to the client first."""
        ours, theirs = socket.socketpair()
        with self.relay_lock:
            pending, others = [received], []
            while True:
                try:
                    got = self.frames.get_nowait()
                except queue.Empty:
                    break
                if got is not None and got[0] == VYM2_DATA:
                    pending.append(got[1])
                else:
                    others.append(got)
            for got in others:
                self.frames.put(got)
            ours.sendall(b"".join(pending))
            self.relay = ours
        threading.Thread(target=self._pump, args=(ours,), daemon=True).start()
        return RfbClient(None, sock=theirs, **options)

    def end_rfb(self):
        """Ends the relay of rfb(): later Data frames queue again (for the next session's client)."""
        with self.relay_lock:
            relay, self.relay = self.relay, None
        if relay:
            # Wakes a reader thread blocked on the relay, whose client no longer reads.
            try:
                relay.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            relay.close()

    def _pump(self, relay):
        try:
            while True:
                chunk = relay.recv(65536)
                if not chunk:
                    return
                self.data(chunk)
        except OSError:
            return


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
        self.started = self.server.wait_stdout(lambda line: "started server" in line, 30)
        test.assertIsNotNone(self.started, self.server.err_lines)
        self.client = RfbClient(self.port, encodings=list(encodings), framebuffer=True, timeout=10)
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

    def updates_until(self, picture, seconds=10):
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


# ---- Windows on a private X server --------------------------------------------------------------
# The harness of the window tests: each test gets an X server of its own (Xvfb, 1920x1080x24, no TCP,
# the display number the server picks), with a notification area (trayer) at the bottom right when
# asked. The tray runs there on Qt's xcb platform without a D-Bus session, in a home of its own.
# Pictures: every picture a test takes is kept under <build>/pictures/review and listed when the test
# program ends. References live in tests/pictures; after a deliberate change of the look, regenerate
# them with
#     VYMORA_UPDATE_PICTURES=1 ctest -R blackbox.tray_window
# (from the build folder) and review the new files before committing them.

PICTURES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pictures"))
UPDATE_PICTURES = "VYMORA_UPDATE_PICTURES"
# What the X session's system libraries never free, for the leak checker of the sanitizer builds.
X11_LEAKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "x11-leaks.supp")
PERSONALIZE = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"
_kept_pictures = []
# The fonts every program started here draws with: the project's own fontconfig names them, so a
# picture does not change with the font packages the machine happens to have. Set here as well as by
# ctest, for a test run by hand.
FONTS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fonts", "fonts.conf"))
os.environ["FONTCONFIG_FILE"] = FONTS


def window_harness_path():
    path = os.environ.get("VYMORA_WINDOW_HARNESS")
    if not path:
        raise RuntimeError("VYMORA_WINDOW_HARNESS is not set (run the test through ctest)")
    return path


def _review_folder():
    folder = os.path.join(os.environ.get("VYMORA_BUILD_DIR") or tempfile.gettempdir(), "pictures", "review")
    os.makedirs(folder, exist_ok=True)
    return folder


def _list_kept_pictures():
    if _kept_pictures:
        sys.stderr.write("pictures kept for review:\n" + "".join("  %s\n" % p for p in _kept_pictures))


def keep_picture(image, name):
    """Saves a PIL image for review as <test program>-<name>.png; the list is printed at exit."""
    program = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    path = os.path.join(_review_folder(), "%s-%s.png" % (program, name))
    image.save(path)
    if not _kept_pictures:
        import atexit
        atexit.register(_list_kept_pictures)
    _kept_pictures.append(path)
    return path


def matching_share(image, reference, tolerance=6):
    """The share of pixels whose every channel is within tolerance of the reference; 0 when the sizes
    differ."""
    a, b = image.convert("RGB"), reference.convert("RGB")
    if a.size != b.size:
        return 0.0
    pa, pb = a.tobytes(), b.tobytes()
    close = sum(1 for i in range(0, len(pa), 3)
                if abs(pa[i] - pb[i]) <= tolerance and abs(pa[i + 1] - pb[i + 1]) <= tolerance
                and abs(pa[i + 2] - pb[i + 2]) <= tolerance)
    return close / (len(pa) // 3)


def check_picture(image, name, tolerance=6, share=0.995):
    """Compares a picture with tests/pictures/<name>.png: every channel within tolerance on at least
    share of the pixels. With VYMORA_UPDATE_PICTURES=1 the reference is written instead. Returns
    (matches, measured share); the picture is kept for review either way."""
    from PIL import Image
    keep_picture(image, name)
    reference = os.path.join(PICTURES, name + ".png")
    if os.environ.get(UPDATE_PICTURES) == "1":
        os.makedirs(PICTURES, exist_ok=True)
        image.save(reference)
        return True, 1.0
    if not os.path.exists(reference):
        return False, 0.0
    measured = matching_share(image, Image.open(reference), tolerance)
    return measured >= share, measured


def wait_picture(grab, name, tolerance=6, share=0.995, timeout=60.0):
    """check_picture on grab()'s picture, taken again until it matches or timeout passes: a slow machine
    draws the frame later, not otherwise. Returns (matches, measured share, picture)."""
    deadline = time.monotonic() + timeout
    while True:
        picture = grab()
        matches, measured = check_picture(picture, name, tolerance, share)
        if matches or time.monotonic() > deadline:
            return matches, measured, picture
        time.sleep(0.2)


class Desktop:
    """A private X server for one test; with tray_area, trayer's notification area at the bottom right.
    Removes the D-Bus session address from this process, so programs started here find no session
    bus. Use as a context manager."""

    def __init__(self, tray_area=False):
        os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.display = ":" + self._read_display(read_end)
        self.trayer = None
        if tray_area:
            self._start_trayer()

    @staticmethod
    def _read_display(fd, timeout=20.0):
        data = b""
        deadline = time.monotonic() + timeout
        try:
            while not data.endswith(b"\n") and time.monotonic() < deadline:
                ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(fd, 64) if ready else b""
                if ready and not chunk:
                    break
                data += chunk
        finally:
            os.close(fd)
        if not data.strip():
            raise RuntimeError("Xvfb did not tell its display number")
        return data.decode().strip()

    def _start_trayer(self):
        self.trayer = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                        "--height", "32", "--SetDockType", "true", "--transparent", "false"],
                                       env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not self.wait_window(lambda: self.search("--class", "trayer") or self.search("--name", "panel")):
            raise RuntimeError("trayer's notification area did not appear")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        for process in (self.trayer, self.xvfb):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    def env(self):
        full = dict(os.environ)
        full["DISPLAY"] = self.display
        return full

    def tool(self, *args):
        """Runs an X tool (xwininfo, xdotool, xclip) on this display; its standard output."""
        done = subprocess.run(list(args), env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=30)
        return done.stdout.decode("utf-8", "replace")

    def search(self, *criteria):
        """Window ids that xdotool search finds with the criteria (e.g. "--name", "popup")."""
        return [int(w) for w in self.tool("xdotool", "search", *criteria).split()]

    def geometry(self, window):
        """(x, y, width, height) of a window on the root, by xwininfo."""
        out = self.tool("xwininfo", "-id", str(window))
        value = {}
        for key, label in (("x", "Absolute upper-left X:"), ("y", "Absolute upper-left Y:"),
                           ("w", "Width:"), ("h", "Height:")):
            for line in out.splitlines():
                if line.strip().startswith(label):
                    value[key] = int(line.split(":")[1])
        return value["x"], value["y"], value["w"], value["h"]

    @staticmethod
    def wait_window(find, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = find()
            if found:
                return found
            time.sleep(0.1)
        return None

    def grab(self, box=None):
        """A PIL image of the screen, or of box (left, top, right, bottom)."""
        from PIL import ImageGrab
        return ImageGrab.grab(bbox=box, xdisplay=self.display)


class DesktopTray:
    """What a window test's home adds to a TrayHome: the tray on desktop's X server
    (QT_QPA_PLATFORM=xcb), its log folder (--log-dir) here, and the harness's default machine: build
    22631, x64, apps and taskbar dark, and no d3d11.dll, so the tray draws with the software scene graph
    and pictures are stable. machine adds or replaces members."""

    def put_on_desktop(self, desktop, machine=None):
        self.desktop = desktop
        self.log_dir = os.path.join(self.path, "logs")
        content = {"windowsBuild": 22631, "nativeMachine": "x64",
                   "registry": {PERSONALIZE: {"AppsUseLightTheme": 0, "SystemUsesLightTheme": 0}},
                   "faults": {"d3d11.dll": {"missing": True}}}
        content.update(machine or {})
        with open(self.machine, "w") as f:
            json.dump(content, f)
        self.env.update({"QT_QPA_PLATFORM": "xcb", "DISPLAY": desktop.display,
                         "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0" % X11_LEAKS})

    @property
    def log_folder(self):
        return self.log_dir

    def start(self, *args, env=None, **popen):
        return super().start("--log-dir=" + self.log_dir, *args, env=env, **popen)

    def run(self, *args, env=None, timeout=60):
        return super().run("--log-dir=" + self.log_dir, *args, env=env, timeout=timeout)


class WindowHome(DesktopTray, TrayHome):
    """A TrayHome for window tests on desktop (see DesktopTray), with HOME (holding Downloads) here."""

    def __init__(self, desktop, machine=None):
        TrayHome.__init__(self)
        self.put_on_desktop(desktop, machine)
        self.home = os.path.join(self.path, "home")
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.downloads)
        self.env["HOME"] = self.home

    def start_harness(self, qml, gfx="auto", grab_name="window.png", env=None):
        """The test-only window program on this home's machine: shows the QML file at the top left
        and prints "ready <id> <x> <y> <w> <h>" once it has drawn and saved its own grab."""
        full = dict(self.env)
        full.update(env or {})
        return Program([window_harness_path(), "--gfx=" + gfx, "--qml=" + qml,
                        "--grab=" + os.path.join(self.path, grab_name), "--log-dir=" + self.log_dir],
                       env=full, stdin=subprocess.PIPE)


def lone_tray(home):
    """Puts a copy of the tray program in a folder of its own in home and runs that one from then on: no
    server program stands beside it, so its server starts fail and nothing can broadcast."""
    folder = os.path.join(home.path, "lone")
    os.makedirs(folder, exist_ok=True)
    home.tray = os.path.join(folder, os.path.basename(tray_path()))
    shutil.copy2(tray_path(), home.tray)
    return home


class FakeServerWindowHome(DesktopTray, FakeServerHome):
    """A FakeServerHome whose tray runs on desktop (see DesktopTray). The tray's default arguments ask
    for the beacon: use it inside enter_private_network."""

    def __init__(self, desktop, script, machine=None):
        FakeServerHome.__init__(self, script)
        self.put_on_desktop(desktop, machine)

    def log_lines(self, path=None):
        """The lines of the log at path (by default the newest tray log); empty before there is one."""
        logs = self.logs()
        path = path or (logs[-1] if logs else None)
        if not path or not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def wait_log(self, predicate, timeout=30.0, after=0, path=None):
        """Waits for a line of the log at path (by default the newest), from line number after on, that
        satisfies predicate; (its number, the line) or (None, None)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.log_lines(path)
            for number in range(after, len(lines)):
                if predicate(lines[number]):
                    return number, lines[number]
            time.sleep(0.05)
        return None, None


_AUDIT_RECORD = re.compile(r"^\[[^\]]*\] ([TIWE]) audit    [ *] (.*)$")


def audit_records(log_text):
    """The tray log's "audit" records in a text (standard error or a log file), each as its level
    letter, a blank and its text: "W moved /ColumnLayout  x 12.0->12.2"."""
    records = []
    for line in log_text.splitlines():
        match = _AUDIT_RECORD.match(line)
        if match:
            records.append(match.group(1) + " " + match.group(2))
    return records


_QML_WARNING = re.compile(r"^\[\s*[\d.]+\] [WE] .*qrc:/qml/[^ ]+\.qml:\d+")


def qml_warnings(log_text):
    """The tray log's warnings and errors that name a place in the tray's QML; the windows' own info
    lines name their place too and are left out."""
    return [line for line in log_text.splitlines() if _QML_WARNING.search(line)]


# The audit's kinds of finding that mean a window's layout is wrong.
LAYOUT_FAULTS = ("clipped", "overflow", "truncated", "overlap")


def snapshot_texts(snapshot):
    """The texts of an audit snapshot's items, in its order."""
    return [item["text"] for item in snapshot["items"] if item.get("text")]


def layout_faults(records, name):
    """The audit's layout warnings about the window or state name ("W stage-idle overflow x3"), each
    followed by its samples."""
    faults = []
    for i, record in enumerate(records):
        words = record.split()
        if len(words) >= 3 and words[:2] == ["W", name] and words[2] in LAYOUT_FAULTS:
            faults.append(record)
            faults.extend(r for r in records[i + 1:i + 4] if r.startswith("W     "))
    return faults


def wait_gallery(desktop):
    """The gallery window's id once it is on desktop, or None."""
    found = desktop.wait_window(lambda: desktop.search("--name", "^Skin gallery$"))
    return found[0] if found else None


def page_box(geometry):
    """(left, top, right, bottom) of an (x, y, width, height) geometry."""
    x, y, w, h = geometry
    return (x, y, x + w, y + h)


def wait_page_turn(desktop, box, before, timeout=60.0):
    """Waits until the picture in box differs from before, then lets the turn settle; the new picture,
    or None after timeout (a page turns every 2.5 s; a slow machine draws it later)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if desktop.grab(box).tobytes() != before.tobytes():
            time.sleep(0.8)
            return desktop.grab(box)
        time.sleep(0.1)
    return None


def wait_gallery_page(desktop, box, shows, name, timeout=60.0):
    """The gallery's picture in box once it shows the wanted page (shows(picture) holds) and matches
    the reference name: the pages turn by themselves and a slow machine draws them later, so pictures
    are taken until one does or timeout passes. Returns (matches, measured share, picture)."""
    def page():
        picture = Desktop.wait_window(lambda: (lambda p: p if shows(p) else None)(desktop.grab(box).convert("RGB")),
                                      timeout=timeout)
        if picture is None:
            raise AssertionError("the pages turn: %s never showed" % name)
        return picture
    return wait_picture(page, name, timeout=timeout)


def wait_still(grab, still, timeout=60.0):
    """grab()'s picture once it has stayed the same for still seconds, or None after timeout."""
    deadline = time.monotonic() + timeout
    picture, since = grab(), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = grab()
        if now.tobytes() != picture.tobytes():
            picture, since = now, time.monotonic()
        elif time.monotonic() - since >= still:
            return picture
    return None


def graphics_paths():
    """The tray's two graphics paths by name, each as (its options, the machine it needs, its
    environment): the software scene graph, and the default path, which a machine with a Direct3D
    device lets --gfx=hardware take (OpenGL here). Mesa's driver leaves blocks at the end that the
    leak check cannot name, so the OpenGL path's end is not checked for leaks."""
    return {
        "software": (("--gfx=raster",), None, None),
        "opengl": (("--gfx=hardware",), {"faults": {}},
                   {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}),
    }


def picture_leak_env():
    """ASAN_OPTIONS with full unwinding on every allocation, so that x11-leaks.supp recognises Qt Quick's
    image cache (which outlives the last window) by its callers: for tray runs that show pictures."""
    return {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":fast_unwind_on_malloc=0"}
