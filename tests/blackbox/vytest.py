"""Shared helpers of the black-box tests: find the programs, pick ports, run a program and read its
lines with time limits, run a test inside a private network namespace, and decode tiles with the
zstd and djpeg programs into a client's gray picture.

Anything that may broadcast (the discovery beacon) or bind the server's fixed ports must call
enter_private_network() first: it re-runs the test program under `unshare --net` with only its own
loopback (and, on request, a veth pair) so nothing leaves this machine's namespace.

The simulated machine: Machine writes a machine file in a temporary folder, with the framebuffer
files of its monitors beside it, changes it under the file's lock while programs run, presents
pictures and reads back what the programs observed; FakeTray is the tray's end of the IPC socket."""
import fcntl
import json
import os
import queue
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

NETNS_FLAG = "VYMORA_PRIVATE_NETNS"
GRAY_SOLID, GRAY_LOSSLESS, GRAY_DELTA, GRAY_JPEG = 25, 26, 27, 28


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


def rfb_handshake(sock, little=False):
    """The client's side of the RFB 3.8 handshake with security type None up to the end of
    ServerInit (integers little-endian in the own client protocol). Returns (width, height)."""
    e = "<" if little else ">"
    if recv_exact(sock, 12) != b"RFB 003.008\n":
        raise AssertionError("not an RFB 3.8 server")
    sock.sendall(b"RFB 003.008\n")
    recv_exact(sock, 2)
    sock.sendall(b"\x01")
    recv_exact(sock, 4)
    sock.sendall(b"\x01")
    width, height = struct.unpack(e + "HH", recv_exact(sock, 4))
    recv_exact(sock, 16)
    (name_length,) = struct.unpack(e + "I", recv_exact(sock, 4))
    recv_exact(sock, name_length)
    return width, height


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

    def set_fault(self, api, **entry):
        """A fault plan entry: result, lastError, missing, delay (ms), times; api may be a module's
        file name ("dxgi.dll") with missing=True."""
        self.edit(lambda m: m.setdefault("faults", {}).__setitem__(api, entry))

    def clear_faults(self):
        self.edit(lambda m: m.__setitem__("faults", {}))

    def set_pointer(self, x, y, visible=True):
        self.edit(lambda m: m.__setitem__("pointer", {"x": x, "y": y, "visible": visible}))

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

    def present(self, index, picture, dirty=None, moves=()):
        """Writes picture (the whole upright frame) into monitor index's framebuffer and appends a
        present of its dirty rectangles [left, top, right, bottom] (default: the whole monitor) and
        moves [source_x, source_y, left, top, right, bottom], both under the lock. Returns the
        present's sequence number."""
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
            del presents[:-KEEP_PRESENTS]
            return sequence
        return self.edit(change)

    def observed(self):
        """What the programs wrote back: "calls" (counters of the names in "countCalls") and logs."""
        return self.read().get("observed", {})

    def wait_observed(self, predicate, timeout=5.0):
        """The observed member once predicate accepts it (programs flush at least every 100 ms)."""
        deadline = time.monotonic() + timeout
        while True:
            observed = self.observed()
            if predicate(observed) or time.monotonic() > deadline:
                return observed
            time.sleep(0.02)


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

    def close(self):
        if self.conn:
            self.conn.close()
        self.listener.close()
