"""The work directory, named for the verifier that made it, and its removal,
whatever a build left there: a tree of any depth, without recursion and without
following a link, by nobody where nobody built."""
import itertools
import os
import stat
import tempfile

from . import owners
from .owners import NOBODY

PREFIX = "verify-release."
# The sandbox's area in the work directory, which policy.made_area makes.
AREA = "sandbox"


def made_work():
    """A work directory in TMPDIR, the caller's alone, its name carrying its owner."""
    return tempfile.mkdtemp(prefix=owners.named(PREFIX))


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


def remove_left(whose, temporary):
    """The work directories in TEMPORARY that the verifier WHOSE left, removed as it
    would have removed them; only directories of the caller's, never a link."""
    for name in os.listdir(temporary):
        path = os.path.join(temporary, name)
        if owners.owner_of(name, PREFIX) != whose:
            continue
        try:
            found = os.lstat(path)
        except OSError:
            continue
        if stat.S_ISDIR(found.st_mode) and found.st_uid == os.geteuid():
            remove_work(path, os.path.join(path, AREA))


def opened_below(directory, name):
    return os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                   dir_fd=directory)
