"""The kernel's own limits on a step (rlimits), beneath the bounds that are
watched, and the caller's hard limits that would leave a step less."""
import os
import resource
import signal

# Limits of the kernel's own, under the watched ones, for what a poll misses:
# one file's size; each process's address space; and the processes of the
# user that the step runs as, which the kernel counts in the sandbox's user
# namespace or, as nobody, in the whole system.
FILE_SIZE_LIMIT = 256 << 20
ADDRESS_LIMIT = 8 << 30
PROCESS_BACKSTOP = 1024
# What each of the kernel's limits is called, and how a shell shows it.
LIMIT_NAMES = {resource.RLIMIT_FSIZE: ("file size", "ulimit -H -f, in KiB", 1024),
               resource.RLIMIT_AS: ("address space", "ulimit -H -v, in KiB", 1024),
               resource.RLIMIT_NPROC: ("processes", "ulimit -H -u", 1)}


def bounded(confined, cgroup=None):
    """In the step's process, before it runs: the kernel's limits, and its memory
    cgroup, if it has one. The count of processes only in the sandbox, where it counts
    the sandbox's alone."""
    if cgroup is not None:
        cgroup.join()
    limits = [(resource.RLIMIT_FSIZE, FILE_SIZE_LIMIT), (resource.RLIMIT_AS, ADDRESS_LIMIT),
              (resource.RLIMIT_CORE, 0)]
    if confined:
        limits.append((resource.RLIMIT_NPROC, PROCESS_BACKSTOP))
    for limit, value in limits:
        resource.setrlimit(limit, (value, value))
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)


def limits_refused(confined):
    """None, or why the caller's own hard limits leave a step less than the verifier
    gives it: a limit that a process cannot raise is said, with what to do."""
    wanted = [(resource.RLIMIT_FSIZE, FILE_SIZE_LIMIT), (resource.RLIMIT_AS, ADDRESS_LIMIT)]
    if confined:
        wanted.append((resource.RLIMIT_NPROC, PROCESS_BACKSTOP))
    for limit, value in wanted:
        hard = resource.getrlimit(limit)[1]
        if hard == resource.RLIM_INFINITY or hard >= value:
            continue
        try:
            probe = os.fork()
        except OSError:
            probe = None
        if probe == 0:
            try:
                resource.setrlimit(limit, (value, value))
            finally:
                os._exit(0 if resource.getrlimit(limit)[1] >= value else 1)
        if probe is not None and os.waitpid(probe, 0)[1] == 0:
            continue
        name, shown_by, unit = LIMIT_NAMES[limit]
        return (f"your hard limit of {name} ({shown_by}) is {hard // unit}, below the "
                f"{value // unit} that the rebuild's steps are given, and only root may raise "
                "it: run the verifier where that limit is at least so, or unlimited")
    return None
