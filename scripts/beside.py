#!/usr/bin/env python3
"""beside.py COMMAND...: runs COMMAND in the idle scheduling class, so that it takes only the processor
time the rest of the machine leaves, until whoever started this program closes its standard input (or
ends, however it ends). COMMAND is then stopped, with everything it started, if it has not ended by
itself; this program ends once nothing of it is left: with COMMAND's status if it ended by itself, with
0 if it was stopped, so that a status other than 0 is always COMMAND's own failure.

This program stays while any of COMMAND's processes does: whatever they leave behind comes to it (it is
their subreaper) and is waited for here, never by a machine's first process that might not wait."""
import ctypes
import os
import signal
import subprocess
import sys

PR_SET_CHILD_SUBREAPER = 36
# What a stopped process has to end in before it is killed outright: ninja takes a moment to remove
# what its compilers left half written.
STOP_SECONDS = 30


def main():
    if len(sys.argv) < 2:
        print("usage: beside.py COMMAND...", file=sys.stderr)
        return 2
    # A session of its own: a signal to the starter's process group does not take this program away
    # and leave COMMAND behind; the closed standard input says when to stop.
    os.setsid()
    os.sched_setscheduler(0, os.SCHED_IDLE, os.sched_param(0))
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("beside: cannot wait for what COMMAND leaves behind: %s" % os.strerror(ctypes.get_errno()),
              file=sys.stderr)
        return 2
    command = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, process_group=0)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_IGN)
    sys.stdin.buffer.read()
    status = command.poll()
    if status is None:
        stop(command.pid)
        status = 0
    reap_all()
    return status


def stop(group):
    print("beside: stopped before the end: %s" % " ".join(sys.argv[1:]), flush=True)
    signal.signal(signal.SIGALRM, lambda *_: kill_group(group, signal.SIGKILL))
    signal.alarm(STOP_SECONDS)
    kill_group(group, signal.SIGTERM)
    kill_group(group, signal.SIGCONT)


def kill_group(group, number):
    try:
        os.killpg(group, number)
    except ProcessLookupError:
        pass


def reap_all():
    while True:
        try:
            os.wait()
        except ChildProcessError:
            break
    signal.alarm(0)


if __name__ == "__main__":
    sys.exit(main())
