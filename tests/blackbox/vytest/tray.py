"""Homes of the tray program: a private one for each run, and one whose tray starts the fake server
(fakeserver.py) in place of the real one."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from .machine import edit_machine_file, read_machine_file
from .programs import BLACKBOX, Program

# Where the tray keeps its login item in the simulated registry, as the machine file names it.
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
APPROVAL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run"
LOGIN_ITEM = "Halvorne Vare"
# How long the tray may take to build its windows and serve its first server or window: the sanitizer
# build on two busy cores has taken over 50 s, where a quiet machine takes a few.
TRAY_START_SECONDS = 120
# The per-user cache every tray started here shares, as a user's runs share theirs: the QML engine keeps
# each window's compiled code there, and fontconfig its font list. In a home of its own, every run
# compiled the same QML and read the same fonts again.
SHARED_CACHE = os.path.join(os.environ.get("VYMORA_BUILD_DIR") or tempfile.gettempdir(), "tray-cache")
# The desktop's light and dark settings, as the machine file names their key.
THEME_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"


def tray_path():
    path = os.environ.get("VYMORA_TRAY")
    if not path:
        raise RuntimeError("VYMORA_TRAY is not set (run the test through ctest)")
    return path


class TrayHome:
    """A private home for one run of the tray program: its own configuration folder (the settings
    file), local application data (the log folder), temporary folder and simulated machine, the shared
    cache (SHARED_CACHE) and the off-screen Qt platform; its temporary folder also holds the single-instance socket, so copies of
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
                    "XDG_CACHE_HOME": SHARED_CACHE, "WINSHIM_MACHINE": self.machine, "QT_QPA_PLATFORM": "offscreen"}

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
        edit_machine_file(self.machine, change)

    def read_machine(self):
        return read_machine_file(self.machine)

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
        fake = os.path.join(BLACKBOX, "fakeserver.py")
        with open(self.server, "w") as f:
            f.write("#!/bin/sh\nexec %s %s \"$@\"\n" % (sys.executable, fake))
        os.chmod(self.server, 0o755)
        self.inbox = os.path.join(self.path, "fake-inbox.txt")
        self.env.update({"FAKE_SERVER_SCRIPT": script_file, "FAKE_SERVER_RECORD": self.record_file,
                         "FAKE_SERVER_INBOX": self.inbox})

    def start_connected(self, *args, connected="[fake] connected"):
        """The tray started with args, once the fake server it started has printed connected (its
        script's {"print": ...} after {"connect": true}); the tray is stopped and the test fails when
        that line does not come."""
        tray = self.start(*args)
        if tray.wait_stdout(lambda l: l == connected, timeout=TRAY_START_SECONDS) is None:
            tray.stop()
            raise AssertionError("the tray did not get going: %s %s" % (tray.out_lines, tray.err_lines))
        return tray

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
        # A line without its end is a record still being written: it is read on the next call.
        with open(self.record_file) as f:
            entries = [json.loads(line) for line in f if line.endswith("\n") and line.strip()]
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
