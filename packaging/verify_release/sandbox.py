"""The rebuild's sandbox and its bounds. Each step runs in bwrap: no network, no
other process, the system read-only, the source its only input and its work
area the only place it may write; never as root, since a caller who is root
has it run as nobody; and within the bounds below, each watched while the step
runs, a step past one ended with everything it started."""
import ctypes
import dataclasses
import functools
import itertools
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import time

from .project import PREREQUISITES
from .words import Refusal, shown

# The bounds of a rebuild: many times what this project's takes (about 20 s,
# under 10 MiB of disk, 14 processes and 140 MiB resident at once on fifteen
# cores; docs/verifier.md says how to measure them again).
REBUILD_SECONDS = 1800
DISK_LIMIT = 1 << 30
MEMORY_LIMIT = 4 << 30
PROCESS_LIMIT = 256
# Limits of the kernel's own, under the watched ones, for what a poll misses:
# one file's size; each process's address space; and the processes of the
# user that the step runs as, which the kernel counts in the sandbox's user
# namespace or, as nobody, in the whole system.
FILE_SIZE_LIMIT = 256 << 20
ADDRESS_LIMIT = 8 << 30
PROCESS_BACKSTOP = 1024
# A tree deeper than this is no build's: its disk is not counted further.
DEPTH_LIMIT = 256
# Room above the disk's bound on the area's own filesystem, so that a step
# past the bound is seen there before the kernel refuses it more.
DISK_ROOM = 1 << 20
CLONE_NEWNS = 0x00020000
MS_NOSUID, MS_NODEV, MS_REC, MS_PRIVATE = 2, 4, 0x4000, 1 << 18
MNT_DETACH = 2
# The sandbox's own /tmp, /var/tmp and /dev/shm, in memory.
TMPFS_SIZE = 256 << 20
POLL_SECONDS = 0.1
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# Whom root's rebuilds run as: no file outside the sandbox is theirs to write.
NOBODY = 65534
# The signals that stop the verifier, as they would stop any program.
STOPPING = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)
PR_SET_CHILD_SUBREAPER = 36
CONFINERS = ("bwrap", "setpriv")


class Stopped(Exception):
    """A fatal signal: the builds and the work directory go, and so does the verifier."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def stop(signum, _frame):
    raise Stopped(signum)


def system():
    """bwrap's words for the system, read-only, and fresh /proc, /dev, /tmp and /var/tmp."""
    words = []
    for name in ("usr", "etc", "bin", "sbin", "lib", "lib32", "lib64", "libx32"):
        path = "/" + name
        if os.path.islink(path):
            words += ["--symlink", os.readlink(path), path]
        elif os.path.isdir(path):
            words += ["--ro-bind", path, path]
    words += ["--proc", "/proc", "--dev", "/dev",
              "--perms", "1777", "--size", str(TMPFS_SIZE), "--tmpfs", "/dev/shm",
              "--perms", "1777", "--size", str(TMPFS_SIZE), "--tmpfs", "/tmp",
              "--perms", "0755", "--dir", "/var",
              "--perms", "1777", "--size", str(TMPFS_SIZE), "--tmpfs", "/var/tmp"]
    return words


def binds(readonly, area):
    """bwrap's words for dpkg's database and READONLY, read-only, and AREA, writable."""
    words = []
    # dpkg's database names the packages that the build record lists.
    given = [("--ro-bind", "/var/lib/dpkg")] + [("--ro-bind", p) for p in readonly]
    made = {"/", "/tmp", "/var", "/var/tmp"}
    for option, path in given + [("--bind", area)]:
        # bwrap would make the directories above a mount point for root alone.
        parents = []
        parent = os.path.dirname(path)
        while parent not in made:
            parents.insert(0, parent)
            made.add(parent)
            parent = os.path.dirname(parent)
        for parent in parents:
            words += ["--perms", "0555", "--dir", parent]
        words += [option, path, path]
    return words


@dataclasses.dataclass(frozen=True)
class Policy:
    """What the steps run in AREA may do: write AREA alone, read the system and
    READONLY besides, with ENV as all their environment, within BOUNDS; confined
    by bwrap, as RUNS_AS (nobody for root, else None: the caller), unless the
    caller said otherwise."""
    area: str
    readonly: tuple
    env: dict
    bounds: "Bounds"
    confined: bool = True
    runs_as: int = None

    def argv(self, argv, cwd):
        """ARGV as it runs: in bwrap, in namespaces of its own, where it is confined: no
        network, no other process, the system and READONLY read-only, AREA the only place
        it may write, and nothing else of the caller's files; and no user namespace of its
        own inside."""
        if not self.confined:
            return list(argv)
        words = []
        if self.runs_as is not None:
            # bwrap itself runs as nobody, so that the user namespace it makes is
            # nobody's: one made by root counts its processes as root's outside.
            words += ["setpriv", f"--reuid={self.runs_as}", f"--regid={self.runs_as}",
                      "--clear-groups", "--inh-caps=-all", "--bounding-set=-all",
                      "--no-new-privs"]
        words += ["bwrap", "--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts",
                  "--unshare-cgroup-try", "--die-with-parent", "--new-session",
                  "--unshare-user", "--disable-userns", *system(),
                  *binds(self.readonly, self.area),
                  # Nothing else is written: the sandbox's own root and /dev, which are
                  # in memory and without a size, are read-only once made.
                  "--remount-ro", "/", "--remount-ro", "/dev", "--chdir", cwd, "--clearenv"]
        for name, value in self.env.items():
            words += ["--setenv", name, value]
        return words + ["--"] + list(argv)

    def run(self, argv, cwd, out, deadline):
        """ARGV run as a step of this policy, its output to OUT: as build_step says."""
        return build_step(self.argv(argv, cwd), cwd, self.env, out, deadline, self.area,
                          self.bounds)


def policy(bounds, readonly=(), environment=None, confined=True):
    """The policy of steps that write in BOUNDS' area alone: its own HOME and TMPDIR
    made there, the system's PATH and ENVIRONMENT, nothing of the caller's (no compiler
    flags, no rpm or git configuration from a home directory, no PATH); the area given
    to nobody where root's steps run as nobody."""
    area = bounds.area
    home, scratch = os.path.join(area, "home"), os.path.join(area, "tmp")
    os.mkdir(home)
    os.mkdir(scratch)
    env = {"PATH": SYSTEM_PATH, "HOME": home, "TMPDIR": scratch, **(environment or {})}
    runs_as = NOBODY if confined and os.geteuid() == 0 else None
    if runs_as is not None:
        give_to(area, runs_as)
    return Policy(area, tuple(readonly), env, bounds, confined, runs_as)


def can_sandbox(area):
    """None, or why no sandbox can be made here, and what to do about it."""
    if shutil.which("bwrap") is None:
        return ("bwrap, Debian's bubblewrap, is not installed, and the rebuild runs in its "
                f"sandbox: install the prerequisites with {PREREQUISITES}")
    probe = Policy(area, (), {"PATH": SYSTEM_PATH}, Bounds(area),
                   runs_as=NOBODY if os.geteuid() == 0 else None)
    tried = subprocess.run(probe.argv(["true"], area),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, errors="replace", check=False,
                           timeout=60)
    if tried.returncode == 0:
        return None
    return (f"bwrap cannot make the rebuild's sandbox here ({shown(tried.stderr.strip())}). "
            "It needs user namespaces: user.max_user_namespaces above 0 (sysctl), and, for "
            "a user who is not root, kernel.unprivileged_userns_clone=1 where the kernel has "
            "that setting; it cannot make one in a chroot, nor in a container that forbids "
            "them. Run it where it can, or, knowing that the release's code then runs with "
            "your rights, pass --unconfined-rebuild")


def refused(work, area, confined):
    """None, or why the rebuild cannot run here as the caller asks: the caller's hard
    limits, and where it is confined, a work directory that nobody may not reach (for
    root) or no sandbox to be had."""
    why = limits_refused(confined)
    if why or not confined:
        return why
    if os.geteuid() == 0:
        private = unreachable(work, NOBODY)
        if private:
            return (f"the rebuild runs as nobody, who may not enter {private}, above its "
                    f"work directory {work} (in TMPDIR, or /tmp): set TMPDIR to a directory "
                    "that others may enter, such as /var/tmp")
        give_to(area, NOBODY)
    return can_sandbox(area)


def give_to(path, uid):
    """PATH and everything under it owned by UID, for a rebuild that runs as UID."""
    for top, directories, files in os.walk(path):
        for name in [top] + [os.path.join(top, n) for n in directories + files]:
            os.lchown(name, uid, uid)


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


def remove_tree(path):
    """PATH and all below it removed without recursion, whatever its depth: the
    subdirectories of each directory are moved up to PATH's own level, so that each is
    emptied and removed in turn; links are removed, never followed. What cannot be
    removed stays, and nothing is raised."""
    try:
        top = opened_below(None, path)
    except OSError:
        return
    names = itertools.count()
    try:
        pending = cleared(top, top, None)
        while pending:
            name = pending.pop()
            try:
                fd = opened_below(top, name)
            except OSError:
                continue
            pending += cleared(fd, top, names)
            os.close(fd)
            quietly(os.rmdir, name, dir_fd=top)
    finally:
        os.close(top)
    quietly(os.rmdir, path)


def quietly(call, *arguments, **keywords):
    try:
        call(*arguments, **keywords)
    except OSError:
        pass


def cleared(fd, top, names):
    """The directory FD's files removed, and the names of its subdirectories, which are
    first moved into TOP under names of NAMES unless NAMES is None."""
    found = []
    quietly(os.chmod, fd, 0o700)
    with os.scandir(fd) as entries:
        for entry in entries:
            try:
                if not entry.is_dir(follow_symlinks=False):
                    os.unlink(entry.name, dir_fd=fd)
                elif names is None:
                    found.append(entry.name)
                else:
                    # A directory moves to another parent only if its own ".." may be
                    # written.
                    os.chmod(entry.name, 0o700, dir_fd=fd)
                    new = f".removed-{os.getpid()}-{next(names)}"
                    os.rename(entry.name, new, src_dir_fd=fd, dst_dir_fd=top)
                    found.append(new)
            except OSError:
                continue
    return found


def remove_work(work, area):
    """The work directory removed, AREA by nobody where root's rebuild ran as nobody
    there, so that root acts on nothing of the build's."""
    if os.geteuid() == 0 and os.path.isdir(area):
        child = os.fork()
        if child == 0:
            try:
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
                remove_tree(area)
            finally:
                os._exit(0)
        os.waitpid(child, 0)
    remove_tree(work)


def opened_below(directory, name):
    return os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                   dir_fd=directory)


def disk_used(path):
    """The bytes that the files under PATH take on the disk, links not followed, each
    directory opened from the one above it, so that no path is too long to count; or
    None where the tree is deeper than DEPTH_LIMIT, which no build's is."""
    used = 0
    try:
        stack = [opened_below(None, path)]
    except OSError:
        return 0
    pending = [list(os.scandir(stack[0]))]
    try:
        while stack:
            if not pending[-1]:
                os.close(stack.pop())
                pending.pop()
                continue
            entry = pending[-1].pop()
            try:
                used += entry.stat(follow_symlinks=False).st_blocks * 512
                if entry.is_dir(follow_symlinks=False):
                    if len(stack) >= DEPTH_LIMIT:
                        return None
                    inner = opened_below(stack[-1], entry.name)
                    stack.append(inner)
                    pending.append(list(os.scandir(inner)))
            except OSError:
                continue
    finally:
        for fd in stack:
            os.close(fd)
    return used


def filesystem_used(path):
    """The bytes taken on the filesystem at PATH, as the kernel counts them: files
    deleted but still open among them."""
    found = os.statvfs(path)
    return (found.f_blocks - found.f_bfree) * found.f_frsize


class MemoryCgroup:
    """A memory cgroup of the rebuild's own, which root alone may make: what its
    processes hold in memory, files of tmpfs and memfd among it, counted by the
    kernel and bounded by it at LIMIT, swap included."""

    def __init__(self, limit):
        root, self.files = cgroup_hierarchy()
        self.limit = limit
        self.path = tempfile.mkdtemp(prefix="ahoj-verify-", dir=root)
        try:
            for name, value in self.files["limits"]:
                if os.path.exists(os.path.join(self.path, name)):
                    self.write(name, value.format(limit=limit))
        except OSError:
            self.close()
            raise

    def write(self, name, text):
        with open(os.path.join(self.path, name), "w", encoding="ascii") as f:
            f.write(text)

    def read(self, name):
        with open(os.path.join(self.path, name), encoding="ascii") as f:
            return f.read()

    def join(self):
        """In a step's process, before it runs: the process in the cgroup."""
        self.write("cgroup.procs", "0")

    def used(self):
        return int(self.read(self.files["usage"]))

    def killed(self):
        """Whether the kernel has killed a process of the cgroup for its memory."""
        for line in self.read(self.files["events"]).splitlines():
            name, _, count = line.partition(" ")
            if name == "oom_kill" and count.strip() != "0":
                return True
        return False

    def members(self):
        return [int(pid) for pid in self.read("cgroup.procs").split()]

    def close(self):
        """Every process of the cgroup killed, and the cgroup gone."""
        kill_until_none(self.members)
        try:
            os.rmdir(self.path)
        except OSError:
            pass


def cgroup_hierarchy():
    """Where root may make a memory cgroup here, and its files: version 2's, where its
    root hands the memory controller on, or version 1's memory hierarchy."""
    unified = "/sys/fs/cgroup"
    try:
        with open(os.path.join(unified, "cgroup.subtree_control"), encoding="ascii") as f:
            if "memory" in f.read().split():
                return unified, {"limits": [("memory.max", "{limit}"), ("memory.swap.max", "0"),
                                            ("memory.oom.group", "1")],
                                 "usage": "memory.current", "events": "memory.events"}
    except OSError:
        pass
    legacy = os.path.join(unified, "memory")
    if os.path.exists(os.path.join(legacy, "memory.limit_in_bytes")):
        return legacy, {"limits": [("memory.limit_in_bytes", "{limit}"),
                                   ("memory.memsw.limit_in_bytes", "{limit}")],
                        "usage": "memory.usage_in_bytes", "events": "memory.oom_control"}
    raise OSError("no memory controller that a cgroup of its own can have")


def private_disk(area, size, uid):
    """As root: AREA made a tmpfs of SIZE bytes, UID's, in a mount namespace of the
    verifier's own, so that the kernel counts whatever a build holds there (deleted
    files still open, paths of any length) and refuses more; and it goes with the
    verifier, however it ends. None, or why it could not be made."""
    libc = ctypes.CDLL(None, use_errno=True)
    steps = [(libc.unshare, (CLONE_NEWNS,)),
             (libc.mount, (b"none", b"/", None, MS_REC | MS_PRIVATE, None)),
             (libc.mount, (b"tmpfs", os.fsencode(area), b"tmpfs", MS_NOSUID | MS_NODEV,
                           f"size={size},mode=0755,uid={uid},gid={uid}".encode()))]
    for call, arguments in steps:
        if call(*arguments) != 0:
            return os.strerror(ctypes.get_errno())
    return None


def let_go(area):
    """The tmpfs at AREA unmounted, with all that a build left there."""
    ctypes.CDLL(None, use_errno=True).umount2(os.fsencode(area), MNT_DETACH)


class Bounds:
    """What counts a step's bounds: the kernel, where root could have it count (a
    memory cgroup, a filesystem of the area's own), else the verifier's looks."""

    def __init__(self, area, cgroup=None, mounted=False):
        self.area, self.cgroup, self.mounted = area, cgroup, mounted

    def memory(self, found):
        if self.cgroup is not None:
            # The kernel holds the cgroup to its limit, and kills in it to keep it.
            if self.cgroup.killed():
                return f"its memory, {MEMORY_LIMIT >> 20} MiB in all as the kernel counts it"
            return None
        if sum(found.values()) > MEMORY_LIMIT:
            return f"its memory, {MEMORY_LIMIT >> 20} MiB resident in all"
        return None

    def disk(self, polls):
        if not self.area:
            return None
        if self.mounted:
            used = filesystem_used(self.area)
        elif polls % 10 == 0:
            used = disk_used(self.area)
        else:
            return None
        if used is None:
            return f"its disk's depth, {DEPTH_LIMIT} directories"
        return f"its disk, {DISK_LIMIT >> 20} MiB" if used > DISK_LIMIT else None

    def uncounted(self):
        """What the kernel does not count of the bounds here, in words, or None."""
        missing = ([] if self.cgroup else ["memory (no memory cgroup: files in the "
                                           "sandbox's tmpfs and memfd files are not counted)"])
        missing += [] if self.mounted else ["disk (no filesystem of its own: files deleted "
                                            "but still open are not counted)"]
        return " nor its ".join(missing) or None

    def close(self):
        if self.cgroup is not None:
            self.cgroup.close()
        if self.mounted:
            let_go(self.area)


def made_area(work):
    """The sandbox's area, made in WORK: the steps, which run as nobody for root, bind
    what they are given from WORK; they may pass through it, never list or read it."""
    os.chmod(work, 0o711)
    area = os.path.join(work, "sandbox")
    os.mkdir(area, 0o755)
    return area


def kernel_bounds(area):
    """The bounds of a rebuild in AREA, counted by the kernel where it can be had to:
    as root, a memory cgroup and a filesystem of AREA's own; for anyone else, who may
    make neither here, the verifier's looks."""
    if os.geteuid() != 0:
        return Bounds(area)
    mounted = private_disk(area, DISK_LIMIT + DISK_ROOM, NOBODY) is None
    try:
        cgroup = MemoryCgroup(MEMORY_LIMIT)
    except OSError:
        cgroup = None
    return Bounds(area, cgroup, mounted)


def past_a_bound(pid, bounds, deadline, polls):
    """Which bound the step PID has gone past, or None."""
    if time.monotonic() > deadline:
        return f"its time, {REBUILD_SECONDS} s"
    found = descendants(pid)
    if len(found) > PROCESS_LIMIT:
        return f"its number of processes, {PROCESS_LIMIT}"
    return bounds.memory(found) or bounds.disk(polls)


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


# What each of the kernel's limits is called, and how a shell shows it.
LIMIT_NAMES = {resource.RLIMIT_FSIZE: ("file size", "ulimit -H -f, in KiB", 1024),
               resource.RLIMIT_AS: ("address space", "ulimit -H -v, in KiB", 1024),
               resource.RLIMIT_NPROC: ("processes", "ulimit -H -u", 1)}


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


def unreachable(path, uid):
    """The first directory of PATH, from the top, that UID may not enter, or None."""
    parts = os.path.realpath(path).split(os.sep)[1:]
    for n in range(len(parts) + 1):
        directory = os.sep + os.sep.join(parts[:n])
        found = os.stat(directory)
        if not (found.st_mode & 0o001 or (found.st_uid == uid and found.st_mode & 0o100)):
            return directory
    return None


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


def build_step(argv, cwd, env, out, deadline, area=None, bounds=None):
    """Runs one step of the rebuild in a process group of its own, of which nothing
    outlives the step, however it ends: a signal to the verifier, or a bound gone
    past (the DEADLINE, time.monotonic(); the processes, memory or disk above, AREA's
    for the disk). Gives the step's status and None, or None and the bound. The
    group is asked first, since ninja puts each job in a group of its own and ends
    them when it is asked to end; what is left after a few seconds is killed, and so
    is anything that left the group, since the verifier is their reaper."""
    bounds = bounds or Bounds(area)
    ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    try:
        process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
                                   preexec_fn=functools.partial(bounded, argv[0] in CONFINERS,
                                                                bounds.cgroup))
    except subprocess.SubprocessError:
        # The kernel's limits or the cgroup could not be set in the step's process.
        raise Refusal(f"a step of the rebuild could not be started within its bounds "
                      f"({shown(argv[0])}): nothing was built") from None
    polls = 0
    try:
        while process.poll() is None:
            bound = past_a_bound(process.pid, bounds, deadline, polls)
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
