"""Finding and running the programs under test: their paths, free ports, a program whose standard
output and error are read line by line with time limits, sockets to a server, cases run side by side,
and the private network namespace. Anything that may broadcast (the discovery beacon) or bind the
server's fixed ports must call enter_private_network() first: it re-runs the test program under
`unshare --net` with only its own loopback (and, on request, a veth pair) so nothing leaves this
machine's namespace."""
import os
import queue
import re
import socket
import subprocess
import sys
import threading
import time

# The black-box tests' folder: the test programs, fakeserver.py and x11-leaks.supp.
BLACKBOX = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NETNS_FLAG = "VYMORA_PRIVATE_NETNS"

# A display-log line: every server run writes its first ones to standard error.
DISPLAY_LOG_LINE = re.compile(r"^\[ *\d+\.\d{3}\] ")


def without_display_log(lines):
    """Standard error's lines apart from the display log's."""
    return [line for line in lines if not DISPLAY_LOG_LINE.match(line)]


# How long a server may take to say it started: the sanitizer build among many others on two busy
# cores has taken over a minute, where a quiet machine takes a second.
SERVER_START_SECONDS = 120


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


def measured_memory_env():
    """The environment of a program whose resident memory a test measures: a sanitizer build keeps
    freed blocks in its quarantine (256 MB by default) and gives free pages back only when asked, which
    would count as held. Nothing changes for a build without the sanitizer."""
    return {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
            ":thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=0"}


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
        with stream:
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

    def wait_stdout(self, predicate, timeout=30.0):
        return self._wait_line(self.out, self.out_lines, predicate, timeout)

    def wait_stderr(self, predicate, timeout=30.0):
        return self._wait_line(self.err, self.err_lines, predicate, timeout)

    def take_written(self):
        """Takes what both streams have written so far into out_lines and err_lines, without waiting."""
        for q, lines in ((self.out, self.out_lines), (self.err, self.err_lines)):
            while True:
                try:
                    line = q.get_nowait()
                except queue.Empty:
                    break
                if line is None:
                    q.put(None)
                    break
                lines.append(line)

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

    def stop(self, timeout=60.0):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.drain(0)
        return self.proc.returncode


def side_by_side(test, runs, check):
    """check(run) for each run of the dict runs, each as a subtest of its name. A run that fails is taken
    out of runs: it has shown its fault, and the steps after leave it out. Cases that each wait on a
    program's own clock (a restart's spacing, a stall's time, the pattern's pace) run side by side,
    each with programs of its own, so that they wait together rather than in turn."""
    for name, run in list(runs.items()):
        passed = False
        with test.subTest(name):
            check(run)
            passed = True
        if not passed:
            del runs[name]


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


def unread_bytes(port):
    """Bytes queued on the TCP connections of port, at either end, not yet read by their program."""
    queued = 0
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            ports = {int(fields[1].split(":")[1], 16), int(fields[2].split(":")[1], 16)}
            if port in ports:
                tx, rx = fields[4].split(":")
                queued += int(tx, 16) + int(rx, 16)
    return queued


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
        if self.prog.wait_stdout(lambda line: "started server" in line, SERVER_START_SECONDS) is None:
            self.prog.stop()
            raise AssertionError("server did not start: %s" % self.prog.err_lines)

    def stop(self):
        self.prog.stop()

    def rss_kib(self):
        return self.prog.rss_kib()
