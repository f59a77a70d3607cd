"""The bounds of a rebuild, and who counts each: the kernel, where root can have
it count (a memory cgroup, a filesystem of the area's own), else the verifier's
looks at each poll."""
import os
import time

from . import disk
from .cgroup import MemoryCgroup
from .owners import NOBODY
from .reaping import descendants

# The bounds of a rebuild: many times what this project's takes (about 20 s,
# under 10 MiB of disk, 14 processes and 140 MiB resident at once on fifteen
# cores; docs/verifier.md says how to measure them again).
REBUILD_SECONDS = 1800
DISK_LIMIT = 1 << 30
MEMORY_LIMIT = 4 << 30
PROCESS_LIMIT = 256
# Room above the disk's bound on the area's own filesystem, so that a step
# past the bound is seen there before the kernel refuses it more.
DISK_ROOM = 1 << 20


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
            used = disk.filesystem_used(self.area)
        elif polls % 10 == 0:
            used = disk.disk_used(self.area)
        else:
            return None
        if used is None:
            return f"its disk's depth, {disk.DEPTH_LIMIT} directories"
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
            disk.let_go(self.area)


def kernel_bounds(area):
    """The bounds of a rebuild in AREA, counted by the kernel where it can be had to:
    as root, a memory cgroup and a filesystem of AREA's own; for anyone else, who may
    make neither here, the verifier's looks."""
    if os.geteuid() != 0:
        return Bounds(area)
    mounted = disk.private_disk(area, DISK_LIMIT + DISK_ROOM, NOBODY) is None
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
