"""The source archive: what git archive and gzip write, unpacked within limits."""
import io
import os
import re
import shutil
import tarfile
import zlib

from .untrusted import FILE_LIMIT
from .words import Malformed, PastABound, shown

# What the tar inside a source archive may hold at most: many times what
# this project's does (.ci/release-contents holds it under 2 MiB and 500
# members). A member is written as it is stored, so the stored bytes bound
# what is written.
TAR_LIMIT = 32 << 20
MEMBER_LIMIT = 2000
NAME_LIMIT = 255
PATH_LIMIT = 1024
# What git archive writes in a member's pax header, and in the global one.
PAX_KEYS = {"path", "mtime", "size", "uid", "gid", "uname", "gname", "comment"}
KINDS = (tarfile.REGTYPE, tarfile.AREGTYPE, tarfile.DIRTYPE)
# The pax keys that hold numbers, as git archive writes them.
PAX_NUMBERS = {"size": r"[0-9]{1,12}", "uid": r"[0-9]{1,10}", "gid": r"[0-9]{1,10}",
               "mtime": r"[0-9]{1,12}(\.[0-9]{1,9})?"}


def inflate(archive, name):
    """The tar inside the gzip file ARCHIVE, one member, at most TAR_LIMIT bytes."""
    with open(archive, "rb") as f:
        compressed = f.read(FILE_LIMIT + 1)
    stream = zlib.decompressobj(wbits=31)
    try:
        if compressed[:2] != b"\x1f\x8b":
            raise zlib.error("not gzip")
        data = stream.decompress(compressed, TAR_LIMIT + 1)
    except zlib.error as error:
        raise Malformed(f"{name} is not a gzip-compressed tar archive ({error})") from None
    if len(data) > TAR_LIMIT:
        raise PastABound(f"{name} unpacks to more than {TAR_LIMIT >> 20} MiB, the most that a "
                         "source archive of this project may hold")
    if not stream.eof:
        raise Malformed(f"{name} is not a gzip-compressed tar archive (it ends early)")
    if stream.unused_data:
        raise Malformed(f"{name} holds more after its gzip stream (a second member, or other "
                        "bytes): gzip writes one")
    return data


def strange(member, top):
    """Why MEMBER is not what git archive writes under TOP, or None."""
    name = member.name
    parts = name.rstrip("/").split("/")
    if not all(c.isprintable() for c in name):
        return "a name that is not plain text"
    if any(len(p.encode("utf-8", "surrogateescape")) > NAME_LIMIT for p in parts) or len(
            name.encode("utf-8", "surrogateescape")) > PATH_LIMIT:
        return f"a name longer than {NAME_LIMIT} bytes a part, or {PATH_LIMIT} in all"
    # git archive never writes .git, and git would read one as a repository.
    if (not (name + "/").startswith(top) or {"", ".", "..", ".git"} & set(parts)
            or member.type not in KINDS):
        return f"a source archive holds only files and directories under {top}, and no .git"
    if member.sparse is not None or set(member.pax_headers) - PAX_KEYS:
        keys = ", ".join(sorted(set(member.pax_headers) - PAX_KEYS)) or "sparse"
        return f"a pax header ({shown(keys)}) that git archive does not write"
    numbers = [k for k in PAX_NUMBERS if k in member.pax_headers
               and not re.fullmatch(PAX_NUMBERS[k], member.pax_headers[k])]
    if numbers:
        return f"a pax {numbers[0]} that is not a number as git archive writes one"
    # tarfile strips a pax path's last /, which tar would take for a directory's.
    written = member.pax_headers.get("path", name)
    if member.isfile() and (written.endswith("/") or name.endswith("/")
                            or name == top.rstrip("/")):
        return "a file named as a directory"
    return None


def global_headers(data, name):
    """How git archive writes the tar DATA's headers: one global pax header, the first,
    which tarfile would otherwise let a second one amend."""
    offset, count = 0, 0
    while offset + 512 <= len(data) and data[offset:offset + 512].strip(b"\0"):
        header = data[offset:offset + 512]
        if header[156:157] == b"g":
            count += 1
            if offset:
                raise Malformed(f"{name} holds a global pax header after its first member: git "
                                "archive writes one, first")
        try:
            size = int(header[124:136].rstrip(b"\0 ").decode("ascii") or "0", 8)
        except ValueError:
            raise Malformed(f"{name} is not a gzip-compressed tar archive (a header's size is "
                            "no number)") from None
        offset += 512 + (size + 511) // 512 * 512
    if count == 0:
        raise Malformed(f"{name} is not an archive that git archive made of a commit: its "
                        "header names no commit")


def check_members(members, top, name):
    seen, files = set(), set()
    for member in members:
        why = strange(member, top)
        if why:
            raise Malformed(f"{name} holds {shown(member.name)}: {why}")
        path = member.name.rstrip("/")
        if path in seen:
            raise Malformed(f"{name} holds {shown(member.name)} twice: git archive writes each "
                            "path once")
        seen.add(path)
        if member.isfile():
            files.add(path)
    for path in seen:
        parents = ["/".join(path.split("/")[:n]) for n in range(1, path.count("/") + 1)]
        below = [p for p in parents if p in files]
        if below:
            raise Malformed(f"{name} holds {shown(path)} below the file {shown(below[0])}")
    filled = {os.path.dirname(p) for p in files}
    filled |= {"/".join(d.split("/")[:n]) for d in filled for n in range(1, d.count("/") + 1)}
    for member in members:
        if member.isdir() and member.name.rstrip("/") not in filled:
            raise Malformed(f"{name} holds the empty directory {shown(member.name)}: "
                            "git stores no empty directory, so git archive writes none")


def write_members(tar, members, top, into):
    for member in members:
        path = os.path.join(into, member.name[len(top):])
        if member.isdir():
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with tar.extractfile(member) as source, open(path, "xb") as target:
            shutil.copyfileobj(source, target)
        os.chmod(path, 0o755 if member.mode & 0o100 else 0o644)


def unpack(archive, version, into):
    """The source archive, unpacked into INTO with nothing outside it, and the commit
    its header names. It must be what git archive and gzip write: one gzip member, a
    tar with nothing after its end but zeros, plain files and directories alone, no
    empty directory (git stores none), within the limits above."""
    top = f"ahoj-{version}/"
    name = os.path.basename(archive)
    data = inflate(archive, name)
    try:
        with tarfile.open(fileobj=io.BytesIO(data), mode="r:") as tar:
            members = []
            for member in tar:
                members.append(member)
                if len(members) > MEMBER_LIMIT:
                    raise PastABound(f"{name} holds more than {MEMBER_LIMIT} members, the most "
                                     "that a source archive of this project may hold")
            header = tar.pax_headers.get("comment", "")
            if set(tar.pax_headers) - {"comment"}:
                raise Malformed(f"{name} holds a global pax header that git archive does not "
                                "write")
            if data[tar.offset:].strip(b"\0"):
                raise Malformed(f"{name} holds bytes after the end of its tar: git archive "
                                "writes nothing there")
            check_members(members, top, name)
            global_headers(data, name)
            write_members(tar, members, top, into)
    except (tarfile.TarError, EOFError, ValueError, OverflowError, UnicodeError) as error:
        raise Malformed(f"{name} is not a gzip-compressed tar archive "
                        f"({shown(str(error))})") from None
    if not (len(header) == 40 and all(c in "0123456789abcdef" for c in header)):
        raise Malformed(f"{name} is not an archive that git archive made of "
                        "a commit: its header names no commit")
    return header
