"""What the tests of packaging/verify_release share: the package on the path,
Debian's Python, a bound in time, a refusal held to its kind, and small fixtures
of a release's files."""
import contextlib
import gzip
import io
import os
import signal
import sys
import tarfile
import types

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
sys.path.insert(0, os.path.join(TOP, "packaging"))
from release_papers import interpreter  # noqa: E402

interpreter.with_debian_python()

from release_papers import table  # noqa: E402
from verify_release.words import Refusal  # noqa: E402

NAMES = table.release().names("1.0.0")
COMMIT = "a" * 40
TREE = "b" * 40


def quietly(function, *arguments):
    """FUNCTION's result, with what it prints kept from the test's output."""
    with contextlib.redirect_stdout(io.StringIO()):
        return function(*arguments)


def named(kind):
    return f"{kind.__name__} ({kind.code})"


@contextlib.contextmanager
def refused(kind, said=None):
    """Fails the test unless the block raises a Refusal of KIND itself, neither a kind
    above it nor one below, whose words hold SAID where it is given. The refusal is
    the context's .exception once the block has ended."""
    caught = types.SimpleNamespace(exception=None)
    try:
        yield caught
    except Refusal as refusal:
        caught.exception = refusal
        if type(refusal) is not kind:
            raise AssertionError(f"expected {named(kind)}, raised {named(type(refusal))}: "
                                 f"{refusal}") from refusal
        if said is not None and said not in str(refusal):
            raise AssertionError(f"the {named(kind)} does not say {said!r}: {refusal}"
                                 ) from refusal
    else:
        raise AssertionError(f"expected {named(kind)}, nothing was raised")


@contextlib.contextmanager
def within(seconds):
    """Fails the test, rather than waiting on, what does not end in SECONDS."""
    def expired(_signum, _frame):
        raise AssertionError(f"still waiting after {seconds} s")

    previous = signal.signal(signal.SIGALRM, expired)
    signal.alarm(seconds)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


RECORD = f"""Format: 1.0
Source: ahoj
Binary: ahoj
Architecture: amd64
Version: 1.0.0
Checksums-Md5:
 {"0" * 32} 1 {NAMES["deb"]}
Checksums-Sha1:
 {"0" * 40} 1 {NAMES["deb"]}
Checksums-Sha256:
 {"0" * 64} 1 {NAMES["deb"]}
Build-Architecture: amd64
Installed-Build-Depends:
 cmake (= 3.25.1-1),
 tar (= 1.34+dfsg-1.2+deb12u1)
Environment:
 LC_ALL="C"
 SOURCE_DATE_EPOCH="1798761600"
 TZ="UTC"
Commit: {COMMIT}
Tree: {TREE}
Build-Settings:
 CMAKE_BUILD_TYPE=Release
Static-Built-Using: musl (= 1.2.3-1)
"""


def archive(members, header=COMMIT, compress=True, after=b"", pax=None):
    """A source archive of MEMBERS, (name, bytes or None for a directory, type, and a
    mode if not tarfile's), with AFTER after the tar's end and PAX in each member's own
    pax header."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT,
                      pax_headers={"comment": header} if header else {}) as tar:
        for name, data, kind, *mode in members:
            info = tarfile.TarInfo(name)
            info.type = kind
            info.mode = mode[0] if mode else info.mode
            if kind in (tarfile.SYMTYPE, tarfile.LNKTYPE):
                info.linkname = "elsewhere"
            info.size = len(data or b"") if kind in (tarfile.REGTYPE, tarfile.AREGTYPE) else 0
            if pax:
                info.pax_headers = dict(pax)
            tar.addfile(info, io.BytesIO(data) if data else None)
    data = raw.getvalue() + after
    return gzip.compress(data, mtime=0) if compress else data


GOOD = [("ahoj-1.0.0/", None, tarfile.DIRTYPE),
        ("ahoj-1.0.0/README.md", b"# ahoj\n", tarfile.REGTYPE)]
