"""The end of a step and of everything it started: its process group asked to
end, then killed, and whatever left the group too, since the verifier is the
reaper of its orphans; and the signals that stop the verifier."""
import os
import resource
import signal
import time

# The signals that stop the verifier, as they would stop any program.
STOPPING = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


class Stopped(Exception):
    """A fatal signal: the builds and the work directory go, and so does the verifier."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def stop(signum, _frame):
    raise Stopped(signum)


def descendants(pid):
    """The processes that descend from PID, each with its resident bytes."""
    children, resident = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
        resident[int(entry)] = int(fields[21]) * resource.getpagesize()
    found, todo = {}, [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            if child not in found:
                found[child] = resident[child]
                todo.append(child)
    return found


def end(process):
    """The step's group asked to end, then killed, with whatever else descends from it."""
    if group_alive(process.pid):
        os.killpg(process.pid, signal.SIGTERM)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and group_alive(process.pid):
            process.poll()
            reap()
            time.sleep(0.05)
        if group_alive(process.pid):
            os.killpg(process.pid, signal.SIGKILL)
    process.wait()
    kill_until_none(lambda: descendants(os.getpid()))


def kill_until_none(left_of):
    """Whatever LEFT_OF() names killed, and reaped, until it names none (or cannot be
    asked), for 10 seconds at most."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            left = left_of()
        except OSError:
            return
        if not left:
            return
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)
        reap()


def reap():
    """Waits for what was orphaned to the verifier, which is their reaper, and has
    ended."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def group_alive(group):
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False
