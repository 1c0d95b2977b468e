#!/usr/bin/env python3
"""A stand-in for the server program under the tray: started as "VymoraServer" (through a small
wrapper) beside a copy of the tray, or beside a test program. It records its arguments, the lines the
tray sends it, the signals it gets and its end into the JSON-lines file FAKE_SERVER_RECORD, and plays
the steps of FAKE_SERVER_SCRIPT (a JSON file): {"runs": [[step, ...], ...], "default": [step, ...]};
the n-th start plays runs[n] when there is one, else default.

Steps: {"connect": true} connects to the tray's local socket ($TMPDIR/<--ipc name>);
{"send": "LINE"}; {"print": "TEXT"} and {"stderr": "TEXT"} write a line to standard output or error;
{"sleep": seconds}; {"exit": code}; {"wait_stop": true} waits for "STOP" and exits 0;
{"ignore_stop": true}; {"ignore_term": true}; {"crash": signal} ends the program by that signal;
{"forever": true} waits until a signal ends it; {"relay": true} sends every line appended to the file
FAKE_SERVER_INBOX, as the test writes them, until a signal or "STOP" ends it.
"STOP" ends the program with 0 unless ignored; SIGTERM ends it with 0 unless ignored."""
import json
import os
import signal
import socket
import sys
import threading
import time

RECORD = os.environ.get("FAKE_SERVER_RECORD")
state = {"ignore_stop": False, "ignore_term": False}
# Re-entrant: the signal handler records on the main thread, which may be inside record() already,
# between its line reaching the file and the lock's release.
lock = threading.RLock()
stop_seen = threading.Event()


def record(event, **fields):
    if not RECORD:
        return
    fields["event"] = event
    fields["pid"] = os.getpid()
    with lock, open(RECORD, "a") as f:
        f.write(json.dumps(fields) + "\n")


def runs_so_far():
    if not RECORD or not os.path.exists(RECORD):
        return 0
    with open(RECORD) as f:
        return sum(1 for line in f if json.loads(line)["event"] == "args")


def steps():
    path = os.environ.get("FAKE_SERVER_SCRIPT")
    if not path:
        return [{"forever": True}]
    with open(path) as f:
        script = json.load(f)
    runs = script.get("runs", [])
    n = runs_so_far()
    return runs[n] if n < len(runs) else script.get("default", [{"forever": True}])


def on_term(signum, frame):
    record("signal", signal=signum)
    if not state["ignore_term"]:
        record("end", code=0)
        os._exit(0)


def reader(sock):
    buf = b""
    while True:
        try:
            chunk = sock.recv(4096)
        except OSError:
            return
        if not chunk:
            record("disconnected")
            return
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            text = line.decode("utf-8", "replace")
            record("line", line=text)
            if text == "STOP":
                stop_seen.set()
                if not state["ignore_stop"]:
                    record("end", code=0)
                    os._exit(0)


def relay(sock):
    path = os.environ.get("FAKE_SERVER_INBOX")
    offset = 0
    while True:
        if path and os.path.exists(path):
            with open(path, "rb") as f:
                f.seek(offset)
                data = f.read()
            complete = data[:data.rfind(b"\n") + 1]
            offset += len(complete)
            if complete:
                sock.sendall(complete)
        time.sleep(0.02)


def ipc_name(args):
    return args[args.index("--ipc") + 1] if "--ipc" in args else None


def main():
    args = sys.argv[1:]
    plan = steps()
    # The handlers come first: a test that saw the start recorded may signal at once.
    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)
    record("args", args=args)
    sock = None
    for step in plan:
        if "ignore_stop" in step:
            state["ignore_stop"] = True
        if "ignore_term" in step:
            state["ignore_term"] = True
        if "connect" in step:
            path = os.path.join(os.environ.get("TMPDIR", "/tmp"), ipc_name(args))
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.connect(path)
            threading.Thread(target=reader, args=(sock,), daemon=True).start()
        if "send" in step:
            sock.sendall(step["send"].encode() + b"\n")
        if "print" in step:
            sys.stdout.write(step["print"] + "\n")
            sys.stdout.flush()
        if "stderr" in step:
            sys.stderr.write(step["stderr"] + "\n")
            sys.stderr.flush()
        if "sleep" in step:
            time.sleep(step["sleep"])
        if "exit" in step:
            record("end", code=step["exit"])
            sys.stdout.flush()
            os._exit(step["exit"])
        if "crash" in step:
            record("end", crash=step["crash"])
            os.kill(os.getpid(), step["crash"])
        if "wait_stop" in step:
            stop_seen.wait()
            record("end", code=0)
            os._exit(0)
        if "relay" in step:
            relay(sock)
        if "forever" in step:
            while True:
                time.sleep(1)
    record("end", code=0)


if __name__ == "__main__":
    main()
