"""The simulated machine. The file named by WINSHIM_MACHINE is the one way into a program's machine:
every change is made under the file's flock, as the stand-in reads it, so a running program sees it
whole at its next call. Machine writes a machine file in a temporary folder, with the framebuffer files
of its monitors beside it, changes it while programs run, presents pictures and reads back what the
programs observed (still_down and to_absolute read its log of injected input); FakeTray is the tray's
end of the IPC socket."""
import fcntl
import json
import os
import socket
import subprocess
import tempfile
import time

from .programs import BLACKBOX, SERVER_START_SECONDS, Program, free_port, server_path

# Flags of the injected-input log (SendInput's KEYEVENTF_* and MOUSEEVENTF_*).
KEY_EXTENDED, KEY_UP, KEY_UNICODE = 0x1, 0x2, 0x4
MOUSE_MOVE, MOUSE_WHEEL, MOUSE_HWHEEL = 0x1, 0x800, 0x1000
MOUSE_BUTTONS = {0x2: ("left", True), 0x4: ("left", False), 0x8: ("right", True), 0x10: ("right", False),
                 0x20: ("middle", True), 0x40: ("middle", False)}
ABSOLUTE_MOVE = 0xC001  # move, virtual desk, absolute


def read_locked(f, path):
    """The text of the machine file at path, open as f with its lock held. A program killed while it
    rewrote the file left the whole text beside it, under the name the stand-in gives it only once
    complete: that text is then the machine."""
    try:
        with open(path + ".writing") as pending:
            return pending.read()
    except FileNotFoundError:
        return f.read()


def read_machine_file(path):
    """The parsed machine file at path, read under its shared lock; {} when missing or empty."""
    try:
        with open(path) as f:
            fcntl.flock(f, fcntl.LOCK_SH)
            text = read_locked(f, path)
    except FileNotFoundError:
        return {}
    return json.loads(text) if text.strip() else {}


def edit_machine_file(path, change):
    """change(machine) on the parsed machine file at path (created when missing) under its exclusive
    lock, the result written back; returns what change returns."""
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
    with os.fdopen(fd, "r+") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        text = read_locked(f, path)
        machine = json.loads(text) if text.strip() else {}
        result = change(machine)
        f.seek(0)
        f.truncate()
        json.dump(machine, f)
        f.flush()
        # The text is in place: what a killed writer left beside it has been taken over.
        try:
            os.unlink(path + ".writing")
        except FileNotFoundError:
            pass
        return result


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

    def serving_server(self, *args, timeout=SERVER_START_SECONDS):
        """start_server, returned once it says "started server" or has ended."""
        server = self.start_server(*args)
        server.wait_stdout(lambda line: "started server" in line, timeout)
        return server

    def ended_server(self, *args, timeout=30.0):
        """start_server, run to its end, with every line it wrote read."""
        server = self.start_server(*args)
        server.proc.wait(timeout)
        server.drain()
        return server

    def edit(self, change):
        """Calls change(machine) on the parsed file under its exclusive lock and writes the result."""
        return edit_machine_file(self.path, change)

    def read(self):
        return read_machine_file(self.path)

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
        (CF_DIB bytes), and its sequence number steps, which the programs' listeners hear. The
        contents go into the files the clipboard names ("textFile", "imageFile"), as the stand-in
        keeps them, so that the machine file every call parses stays small. The clipboard has no
        owner then: the other program opened it with no window. Like any program, it copies only
        while nobody else has the clipboard open: it tries again until then, as a program whose
        OpenClipboard was refused does."""
        def change(machine):
            clipboard = machine.setdefault("clipboard", {})
            if "openBy" in clipboard:
                return False
            clipboard.pop("owner", None)
            for member, data in (("text", None if text is None else text.encode()), ("image", image)):
                clipboard.pop(member + "File", None)
                if data is None:
                    continue
                name = "clipboard." + member
                with open(os.path.join(self.folder.name, name), "wb") as f:
                    f.write(bytes(data))
                clipboard[member + "File"] = name
            clipboard["sequence"] = clipboard.get("sequence", 0) + 1
            return True
        deadline = time.monotonic() + 30.0
        while "openBy" in self.read().get("clipboard", {}) or not self.edit(change):
            if time.monotonic() > deadline:
                raise AssertionError("the clipboard stayed open by %r" % self.clipboard().get("openBy"))
            time.sleep(0.002)

    def clipboard(self):
        """The clipboard member: "text", "image" (hex), read under the lock from the files it names,
        "sequence", and "openBy" while a program has it open."""
        with open(self.path) as f:
            fcntl.flock(f, fcntl.LOCK_SH)
            text = read_locked(f, self.path)
            clipboard = (json.loads(text) if text.strip() else {}).get("clipboard", {})
            for member in ("text", "image"):
                name = clipboard.get(member + "File")
                if name is None:
                    continue
                with open(os.path.join(self.folder.name, name), "rb") as side:
                    data = side.read()
                clipboard[member] = data.decode() if member == "text" else data.hex()
        return clipboard

    def observed(self):
        """What the programs wrote back: "calls" (counters of the names in "countCalls") and logs."""
        return self.read().get("observed", {})

    def injected(self):
        """The injected-input log: every event SendInput took, with the number of its call."""
        return self.observed().get("input", [])

    def wait_injected(self, count, timeout=30.0, settle=0.3):
        """The injected-input log once it holds count events, and after settle seconds more, so
        that any event beyond them shows too."""
        self.wait_observed(lambda observed: len(observed.get("input", [])) >= count, timeout)
        time.sleep(settle)
        return self.injected()

    def wait_observed(self, predicate, timeout=30.0):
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
DRIVER_INF = os.path.normpath(os.path.join(BLACKBOX, "..", "drivers", "VymoraIdd.inf"))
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

    def line(self, timeout=30.0):
        self.conn.settimeout(timeout)
        while b"\n" not in self.buffer:
            chunk = self.conn.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8")

    def expect(self, prefix, timeout=30.0):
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
