"""The rebuild's sandbox and its bounds, in rooms: each step runs in bwrap, within
the bounds, watched while it runs, and a step past one is ended with everything
it started.

owners    whose the rebuild's files are: nobody's, where the caller is root;
          and which verifier left a cgroup or a work directory, and if it is gone
policy    what a step may do, as bwrap's words: binds, environment, who it runs as
step      one step run within its bounds, polled, and ended however it ends
bounds    the bounds, and who counts each: the kernel where it can, else the looks
limits    the kernel's own limits on a step, and the caller's hard limits
cgroup    the memory cgroup that root's rebuild runs in, and those that
          killed verifiers left, swept
disk      the disk that the area takes, walked or counted by the kernel
reaping   a step's processes ended, its orphans reaped; the stopping signals
removal   the work directory, named for its owner, removed however deep, by
          nobody where nobody built
"""
from .bounds import (DISK_LIMIT, MEMORY_LIMIT, PROCESS_LIMIT, REBUILD_SECONDS, Bounds,
                     kernel_bounds, past_a_bound)
from .cgroup import cgroup_hierarchy
from .disk import disk_used, filesystem_used
from .limits import ADDRESS_LIMIT, FILE_SIZE_LIMIT, PROCESS_BACKSTOP, limits_refused
from .owners import NOBODY
from .policy import made_area, policy, refused, unreachable
from .reaping import STOPPING, Stopped, descendants, stop
from .removal import made_work, remove_tree, remove_work
from .step import build_step

__all__ = ["ADDRESS_LIMIT", "DISK_LIMIT", "FILE_SIZE_LIMIT", "MEMORY_LIMIT", "NOBODY",
           "PROCESS_BACKSTOP", "PROCESS_LIMIT", "REBUILD_SECONDS", "STOPPING", "Bounds",
           "Stopped", "build_step", "cgroup_hierarchy", "descendants", "disk_used",
           "filesystem_used", "kernel_bounds", "limits_refused", "made_area", "made_work",
           "past_a_bound", "policy", "refused", "remove_tree", "remove_work", "stop",
           "unreachable"]
