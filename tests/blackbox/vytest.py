"""Shared helpers of the black-box tests: find the programs, pick ports, run a program and read its
lines with time limits, run a test inside a private network namespace, and decode tiles with the
zstd and djpeg programs into a client's gray picture.

Anything that may broadcast (the discovery beacon) or bind the server's fixed ports must call
enter_private_network() first: it re-runs the test program under `unshare --net` with only its own
loopback (and, on request, a veth pair) so nothing leaves this machine's namespace."""
import json
import os
import shutil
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


def tray_path():
    path = os.environ.get("VYMORA_TRAY")
    if not path:
        raise RuntimeError("VYMORA_TRAY is not set (run the test through ctest)")
    return path


class TrayHome:
    """A private home for one run of the tray program: its own configuration folder (the settings
    file), local application data (the log folder), temporary folder and simulated machine, and the
    off-screen Qt platform. Use as a context manager."""

    def __init__(self):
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
        return Program([tray_path()] + list(args), env=full, **popen)

    def run(self, *args, env=None, timeout=60):
        """Runs the tray to its end; returns (exit code, standard output bytes, standard error text)."""
        full = dict(os.environ)
        full.update(self.env)
        full.update(env or {})
        done = subprocess.run([tray_path()] + list(args), env=full, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")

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
        self.env.update({"FAKE_SERVER_SCRIPT": script_file, "FAKE_SERVER_RECORD": self.record_file})

    def start(self, *args, env=None, **popen):
        full = dict(self.env)
        full.update(env or {})
        return Program([self.tray] + list(args), env=full, **popen)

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
        if not os.path.exists(self.machine):
            return {}
        with open(self.machine) as f:
            return json.load(f).get("observed", {})
