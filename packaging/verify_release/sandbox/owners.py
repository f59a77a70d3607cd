"""Whose the rebuild's files and processes are: nobody's, where the caller is root;
and which verifier made what one leaves behind, named in it by the process's PID
namespace, PID and start time, so that a later run can tell that its owner is
gone, and a PID that another process has since taken is not taken for it."""
import os
import re
import select

# Whom root's rebuilds run as: no file outside the sandbox is theirs to write.
NOBODY = 65534
OWNER = re.compile(r"([0-9]+)-([0-9]+)-([0-9]+)-")


def pid_namespace():
    return os.stat("/proc/self/ns/pid").st_ino


def started(pid):
    """When PID started, in clock ticks after boot: with PID, it names one process."""
    with open(f"/proc/{pid}/stat", "rb") as f:
        return int(f.read().rsplit(b")", 1)[1].split()[19])


def owner(pid):
    """PID, of this PID namespace, as the names of what it leaves carry it."""
    return f"{pid_namespace()}-{pid}-{started(pid)}"


def named(prefix):
    """PREFIX and this process as owner: a prefix for tempfile.mkdtemp."""
    return f"{prefix}{owner(os.getpid())}-"


def owner_of(name, prefix):
    """The owner that NAME carries, where named(PREFIX) began it, or None."""
    found = OWNER.match(name, len(prefix)) if name.startswith(prefix) else None
    return found and found[0][:-1]


def gone(whose):
    """Whether the owner WHOSE has ended. A pidfd holds the process that has its PID
    while its start is read: if that process still runs after, the start read was its
    own. An owner of another PID namespace cannot be told, and is never gone."""
    namespace, pid, start = (int(n) for n in whose.split("-"))
    if namespace != pid_namespace():
        return False
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    except OSError:
        return False
    try:
        start_now = started(pid)
        # A pidfd is readable once its process has ended.
        ended = bool(select.select([fd], [], [], 0)[0])
    except OSError:
        return True
    finally:
        os.close(fd)
    return ended or start_now != start
