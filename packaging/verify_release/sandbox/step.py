"""One step of the rebuild, run within its bounds and watched while it runs:
however it ends, nothing that it started outlives it."""
import ctypes
import functools
import signal
import subprocess
import time

from ..words import Setup, shown
from . import bounds as watched
from .limits import bounded
from .reaping import STOPPING, end

POLL_SECONDS = 0.1
PR_SET_CHILD_SUBREAPER = 36
# A step's first word that confines it: the kernel's count of processes is then
# the sandbox's own.
CONFINERS = ("bwrap", "setpriv")


def build_step(argv, cwd, env, out, deadline, area=None, bounds=None):
    """Runs one step of the rebuild in a process group of its own, of which nothing
    outlives the step, however it ends: a signal to the verifier, or a bound gone
    past (the DEADLINE, time.monotonic(); the processes, memory or disk above, AREA's
    for the disk). Gives the step's status and None, or None and the bound. The
    group is asked first, since ninja puts each job in a group of its own and ends
    them when it is asked to end; what is left after a few seconds is killed, and so
    is anything that left the group, since the verifier is their reaper."""
    bounds = bounds or watched.Bounds(area)
    ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    try:
        process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
                                   preexec_fn=functools.partial(bounded, argv[0] in CONFINERS,
                                                                bounds.cgroup))
    except subprocess.SubprocessError:
        # The kernel's limits or the cgroup could not be set in the step's process.
        raise Setup(f"a step of the rebuild could not be started within its bounds "
                    f"({shown(argv[0])}): nothing was built") from None
    polls = 0
    try:
        while process.poll() is None:
            bound = watched.past_a_bound(process.pid, bounds, deadline, polls)
            if bound:
                return None, bound
            polls += 1
            time.sleep(POLL_SECONDS)
        # What the kernel refused a step, not the step's own fault, is the bound's.
        return process.returncode, (process.returncode and (
            bounds.memory({}) or (bounds.mounted and bounds.disk(polls)))) or None
    finally:
        signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING)
        end(process)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPPING)
