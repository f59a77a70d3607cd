"""What a step of the rebuild may do, as bwrap's words: no network, no other
process, the system read-only, its inputs read-only, its work area the only place
it may write, the system's PATH and nothing else of the caller's environment;
never as root, since a caller who is root has it run as nobody."""
import dataclasses
import os
import shutil
import subprocess

from ..project import PREREQUISITES
from ..words import shown
from .bounds import Bounds
from .limits import limits_refused
from .owners import NOBODY
from .removal import AREA
from .step import build_step

# The sandbox's own /tmp, /var/tmp and /dev/shm, in memory.
TMPFS_SIZE = 256 << 20
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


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
    bounds: Bounds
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


def unreachable(path, uid):
    """The first directory of PATH, from the top, that UID may not enter, or None."""
    parts = os.path.realpath(path).split(os.sep)[1:]
    for n in range(len(parts) + 1):
        directory = os.sep + os.sep.join(parts[:n])
        found = os.stat(directory)
        if not (found.st_mode & 0o001 or (found.st_uid == uid and found.st_mode & 0o100)):
            return directory
    return None


def made_area(work):
    """The sandbox's area, made in WORK: the steps, which run as nobody for root, bind
    what they are given from WORK; they may pass through it, never list or read it."""
    os.chmod(work, 0o711)
    area = os.path.join(work, AREA)
    os.mkdir(area, 0o755)
    return area
