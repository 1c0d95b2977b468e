"""Windows on a private X server, the harness of the window tests: each test gets an X server of its
own (Xvfb, 1920x1080x24, no TCP, the display number the server picks), with a notification area
(trayer) at the bottom right when asked. The tray runs there on Qt's xcb platform without a D-Bus
session, in a home of its own.

Pictures: every picture a test takes is kept under <build>/pictures/review and listed when the test
program ends. References live in tests/pictures; after a deliberate change of the look, regenerate
them with
    VYMORA_UPDATE_PICTURES=1 ctest -R blackbox.tray_window
(from the build folder) and review the new files before committing them."""
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

from .programs import BLACKBOX, Program
from .tray import TRAY_START_SECONDS, FakeServerHome, TrayHome, tray_path

PICTURES = os.path.normpath(os.path.join(BLACKBOX, "..", "pictures"))
UPDATE_PICTURES = "VYMORA_UPDATE_PICTURES"
# What the X session's system libraries never free, for the leak checker of the sanitizer builds.
X11_LEAKS = os.path.join(BLACKBOX, "x11-leaks.supp")
PERSONALIZE = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"
_kept_pictures = []
# The fonts every program started here draws with: the project's own fontconfig names them, so a
# picture does not change with the font packages the machine happens to have. Set here as well as by
# ctest, for a test run by hand.
FONTS = os.path.normpath(os.path.join(BLACKBOX, "..", "fonts", "fonts.conf"))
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
    # A pixel is close when its largest channel difference is: PIL counts them, where a loop in Python
    # took seconds of a window test's processor time for every screen-sized picture.
    close = largest_difference(a, b).histogram()[:tolerance + 1]
    return sum(close) / (a.size[0] * a.size[1])


def largest_difference(image, reference):
    """A one-band picture of each pixel's largest channel difference between two RGB pictures of one
    size."""
    from PIL import ImageChops
    bands = ImageChops.difference(image, reference).split()
    return ImageChops.lighter(ImageChops.lighter(bands[0], bands[1]), bands[2])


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
        # An Xvfb that ends before it names its display is started once more: servers that start side by
        # side can reach for the same free display number.
        for attempt in (1, 2):
            try:
                self.xvfb, self.display = self._start_xvfb()
                break
            except RuntimeError:
                if attempt == 2:
                    raise
        self.trayer = None
        if tray_area:
            self._start_trayer()

    @classmethod
    def _start_xvfb(cls):
        """A new Xvfb and its display name; RuntimeError, with what it said, when it names none."""
        read_end, write_end = os.pipe()
        errors = tempfile.TemporaryFile()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=errors)
        os.close(write_end)
        try:
            return xvfb, ":" + cls._read_display(read_end)
        except RuntimeError as error:
            xvfb.kill()
            xvfb.wait()
            errors.seek(0)
            said = errors.read().decode(errors="replace").strip().splitlines()[-5:]
            raise RuntimeError("%s (exit %s): %s" % (error, xvfb.returncode, " | ".join(said))) from None
        finally:
            errors.close()

    @staticmethod
    def _read_display(fd, timeout=60.0):
        # A ceiling, not a wait: Xvfb answers in well under a second on a quiet machine, but past 20 s
        # beside a full build.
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
    def wait_window(find, timeout=60.0):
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
    found = desktop.wait_window(lambda: desktop.search("--name", "^Skin gallery$"), timeout=TRAY_START_SECONDS)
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


def changed_share(image, reference):
    """The share of pixels that differ at all between two pictures of one size."""
    largest = largest_difference(image.convert("RGB"), reference.convert("RGB"))
    return 1.0 - largest.histogram()[0] / (image.size[0] * image.size[1])


def wait_still(grab, still, timeout=60.0, moving=0.0):
    """grab()'s picture once it has stayed the same for still seconds, or None after timeout. moving is
    the share of the picture that may change meanwhile: a busy mark that turns, where a fade or a glide
    covers far more."""
    deadline = time.monotonic() + timeout
    picture, since = grab(), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = grab()
        if now.tobytes() != picture.tobytes() and (moving == 0.0 or changed_share(now, picture) > moving):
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

