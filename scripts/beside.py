#!/usr/bin/env python3
"""beside.py COMMAND...: runs COMMAND in the idle scheduling class, so that it takes only the processor
time the rest of the machine leaves, until whoever started this program closes its standard input (or
ends, however it ends). Then everything COMMAND started that is still running, COMMAND included, is
stopped, and this program ends once nothing of it is left: with COMMAND's status if COMMAND ended by
itself, with 0 if it was stopped, so that a status other than 0 is always COMMAND's own failure.

Whatever COMMAND's processes leave behind comes to this program (it is their subreaper), so all of
them are found, stopped and waited for here, never by a machine's first process that might not wait."""
import ctypes
import os
import signal
import subprocess
import sys

PR_SET_CHILD_SUBREAPER = 36
# What the stopped processes have to end in before they are killed outright: ninja takes a moment to
# remove what its compilers left half written.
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
    command = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_IGN)
    sys.stdin.buffer.read()
    status = command.poll()
    if status is None:
        print("beside: stopped before the end: %s" % " ".join(sys.argv[1:]), flush=True)
        status = 0
    stop_all()
    # A signal that ended COMMAND is told as a shell tells it.
    return status if status >= 0 else 128 - status


def descendants():
    """Every process under this one, read from the kernel's lists of each process' children."""
    found, queue = [], [os.getpid()]
    while queue:
        pid = queue.pop()
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except FileNotFoundError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                    children = [int(child) for child in f.read().split()]
            except FileNotFoundError:
                continue
            found += children
            queue += children
    return found


def signal_all(numbers):
    for pid in descendants():
        for number in numbers:
            try:
                os.kill(pid, number)
            except ProcessLookupError:
                pass


def stop_all():
    signal.signal(signal.SIGALRM, lambda *_: signal_all([signal.SIGKILL]))
    signal.alarm(STOP_SECONDS)
    signal_all([signal.SIGTERM, signal.SIGCONT])
    while True:
        try:
            os.wait()
        except ChildProcessError:
            break
    signal.alarm(0)


if __name__ == "__main__":
    sys.exit(main())
