"""The one reader of what the verifier is handed: the download and the rebuild's
output alike. A file is opened without following a link, refused unless it is a
plain file, and read once into the verifier's own copy, within a size; every
later check is of that copy. JSON is read within a depth, each key once."""
import errno
import hashlib
import json
import os
import re
import stat

from release_papers import table

from .words import Malformed, Missing, PastABound, shown

# What a file of a release may be at most, by its kind, and all of its files
# together: many times what the build writes (in bytes, the record 5 KiB, the
# provenance 15 KiB, the bill 45 KiB, SHA256SUMS 1 KiB, each package under
# 300 KiB; .ci/release-contents holds each file under 1 MiB), and small enough
# that what a reader builds from one stays small beside a memory.
FILE_LIMIT = 16 << 20
KIND_LIMITS = {"record": 256 << 10, "provenance": 1 << 20, "bom": 2 << 20}
NAME_LIMITS = {"SHA256SUMS": 64 << 10, "SHA256SUMS.asc": 64 << 10, "InRelease": 64 << 10,
               "Release": 64 << 10, "Release.gpg": 64 << 10, "Packages": 64 << 10,
               "Packages.gz": 64 << 10, "repomd.xml": 64 << 10, "repomd.xml.asc": 64 << 10}
RELEASE_LIMIT = 128 << 20
# The deepest that a paper of ours nests its arrays and objects is 8.
JSON_DEPTH = 32
FILE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+~-]*")
KINDS = {stat.S_IFIFO: "a FIFO", stat.S_IFLNK: "a symbolic link", stat.S_IFDIR: "a directory",
         stat.S_IFCHR: "a device", stat.S_IFBLK: "a device", stat.S_IFSOCK: "a socket"}


def limit_of(name):
    """The most that the file NAME of a release may hold, by its kind."""
    if name in NAME_LIMITS:
        return NAME_LIMITS[name]
    for kind, limit in KIND_LIMITS.items():
        if re.fullmatch(table.release().name_pattern(kind), name):
            return limit
    return FILE_LIMIT


def larger(shown_as, limit):
    sized = f"{limit >> 20} MiB" if limit >= 1 << 20 else f"{limit >> 10} KiB"
    return PastABound(f"{shown(shown_as)} is larger than {sized}, which no file of its kind in a "
                      "release is")


class PastTheBudget(PastABound):
    """A release whose files together are larger than RELEASE_LIMIT."""


class Budget:
    """What may still be copied, in bytes, of all the files of one release."""

    def __init__(self, limit=None):
        self.left = RELEASE_LIMIT if limit is None else limit

    def take(self, size, shown_as):
        if size > self.left:
            raise PastTheBudget(f"{shown(shown_as)} takes the release past "
                                f"{RELEASE_LIMIT >> 20} MiB in all, which no release of this "
                                "project is")
        self.left -= size


def open_plain(directory, name, shown_as):
    """NAME of the open DIRECTORY, opened for reading if it is a plain file: a link is
    not followed, and a FIFO or a device is refused without waiting on it."""
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
                     | os.O_NOCTTY, dir_fd=directory)
    except FileNotFoundError:
        raise Missing(f"{shown(shown_as)} is missing") from None
    except OSError as error:
        if error.errno == errno.ELOOP:
            raise Malformed(f"{shown(shown_as)} is a symbolic link, not a plain file") from None
        if error.errno in (errno.ENXIO, errno.ENODEV, errno.EACCES, errno.EPERM,
                           errno.ENAMETOOLONG, errno.EISDIR):
            raise Malformed(f"{shown(shown_as)} cannot be read ({os.strerror(error.errno)})"
                            ) from None
        raise
    mode = os.fstat(fd).st_mode
    if not stat.S_ISREG(mode):
        os.close(fd)
        raise Malformed(f"{shown(shown_as)} is {KINDS.get(stat.S_IFMT(mode), 'something else')}, "
                        "not a plain file")
    return fd


def fetch(directory, name, into, shown_as=None, budget=None):
    """Copies the plain file NAME of the open DIRECTORY into the directory INTO, reading
    it once, and gives its SHA-256. Its size is held to its kind's limit before a byte
    is read (a sparse file says it), and again while it is read (a file that grows)."""
    shown_as = shown_as or name
    limit = limit_of(name)
    fd = open_plain(directory, name, shown_as)
    digest = hashlib.sha256()
    with open(fd, "rb") as source:
        if os.fstat(fd).st_size > limit:
            raise larger(shown_as, limit)
        os.set_blocking(fd, True)
        copied = 0
        with open(os.path.join(into, name), "xb") as target:
            for block in iter(lambda: source.read(1 << 16), b""):
                copied += len(block)
                if copied > limit:
                    raise larger(shown_as, limit)
                if budget is not None:
                    budget.take(len(block), shown_as)
                digest.update(block)
                target.write(block)
    # The verifier's copy is the caller's alone: a download may be a hard link to
    # what only the caller may read.
    os.chmod(os.path.join(into, name), 0o600)
    return digest.hexdigest()


def open_directory(name, directory=None):
    """The directory NAME (of DIRECTORY, if given), opened without following a link."""
    try:
        return os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                       dir_fd=directory)
    except (NotADirectoryError, FileNotFoundError):
        try:
            link = stat.S_ISLNK(os.lstat(name, dir_fd=directory).st_mode)
        except OSError:
            link = False
        raise Malformed(f"{shown(name)} is {'a symbolic link, ' if link else ''}not a directory"
                        ) from None
    except OSError as error:
        if error.errno == errno.ELOOP:
            raise Malformed(f"{shown(name)} is a symbolic link, not a directory") from None
        if error.errno in (errno.EACCES, errno.EPERM, errno.ENAMETOOLONG):
            raise Malformed(f"{shown(name)} cannot be read ({os.strerror(error.errno)})") from None
        raise


def fetch_all(top, parts, into, allowed, shown_as):
    """Every entry of the directory PARTS (a path's parts) below the directory TOP, each
    part opened without following a link, each entry a plain file whose name ALLOWED (a
    compiled pattern) matches, copied into INTO: name -> SHA-256, hashed here."""
    directory = open_directory(top)
    try:
        for part in parts:
            inner = open_directory(part, directory)
            os.close(directory)
            directory = inner
        names = sorted(os.listdir(directory))
        strange = [n for n in names if not allowed.fullmatch(n)]
        if strange:
            raise Malformed(f"{shown_as} holds {shown(', '.join(strange[:5]))}, not the name of a "
                            "file of the release")
        budget = Budget()
        return {n: fetch(directory, n, into, f"{shown_as}/{n}", budget) for n in names}
    finally:
        os.close(directory)


def read_text(path, encoding="utf-8"):
    """The copy at PATH as text, or why it is none."""
    with open(path, "rb") as f:
        data = f.read(limit_of(os.path.basename(path)) + 1)
    try:
        return data.decode(encoding)
    except UnicodeDecodeError:
        raise Malformed(f"{shown(os.path.basename(path))} is not {encoding} text") from None


def too_deep(text, limit):
    """Whether the JSON TEXT nests arrays and objects deeper than LIMIT, counted
    outside its strings."""
    depth = 0
    quoted = escaped = False
    for c in text:
        if quoted:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c in "[{":
            depth += 1
            if depth > limit:
                return True
        elif c in "]}":
            depth -= 1
    return False


def unique_keys(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"a key given twice in one object: {sorted(keys)[0]!r}")
    return dict(pairs)


def refuse_constant(name):
    raise ValueError(f"{name} is not a number of JSON")


def read_json(path):
    """The JSON document at PATH, each object's keys once, within JSON_DEPTH."""
    name = os.path.basename(path)
    text = read_text(path)
    if too_deep(text, JSON_DEPTH):
        raise PastABound(f"{shown(name)} nests deeper than {JSON_DEPTH}, which no paper of this "
                         "project does")
    try:
        return json.loads(text, object_pairs_hook=unique_keys, parse_constant=refuse_constant)
    except (ValueError, RecursionError) as error:
        raise Malformed(f"{shown(name)} is not JSON ({shown(str(error))})") from None
