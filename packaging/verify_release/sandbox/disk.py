"""The disk that a rebuild's area takes: counted by the verifier's walk, or, as
root, by the kernel on a filesystem of the area's own."""
import ctypes
import os

from .removal import opened_below

# A tree deeper than this is no build's: its disk is not counted further.
DEPTH_LIMIT = 256
CLONE_NEWNS = 0x00020000
MS_NOSUID, MS_NODEV, MS_REC, MS_PRIVATE = 2, 4, 0x4000, 1 << 18
MNT_DETACH = 2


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
