"""The rebuild's memory cgroup, which root alone may make: the kernel counts
what its processes hold and bounds it. Each is named for the verifier that made
it, so that the next run removes what a verifier killed by SIGKILL left."""
import os
import tempfile

from . import owners
from .reaping import kill_until_none
from .removal import remove_left

PREFIX = "ahoj-verify-"


class MemoryCgroup:
    """A memory cgroup of the rebuild's own, which root alone may make: what its
    processes hold in memory, files of tmpfs and memfd among it, counted by the
    kernel and bounded by it at LIMIT, swap included. Made in HIERARCHY, a root and
    its files as cgroup_hierarchy() gives them, where given in place of its own."""

    def __init__(self, limit, hierarchy=None):
        root, self.files = hierarchy or cgroup_hierarchy()
        sweep(root, tempfile.gettempdir())
        self.limit = limit
        self.path = made(root)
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


def made(hierarchy):
    """A cgroup's directory in HIERARCHY, its name carrying its owner, this process."""
    return tempfile.mkdtemp(prefix=owners.named(PREFIX), dir=hierarchy)


def sweep(hierarchy, temporary):
    """The empty cgroups in HIERARCHY of verifiers that are gone removed, and the work
    directory in TEMPORARY of each: a verifier left them only if it was killed before
    it could remove them. One that ended otherwise removed its cgroup itself, so a
    work directory that it kept (a failed rebuild's log) is never swept."""
    for name in os.listdir(hierarchy):
        whose = owners.owner_of(name, PREFIX)
        if whose is None or not owners.gone(whose):
            continue
        try:
            # A cgroup that a process still holds is not removed.
            os.rmdir(os.path.join(hierarchy, name))
        except OSError:
            continue
        remove_left(whose, temporary)
