#!/usr/bin/python3
"""The source archive: what git archive writes is unpacked, nothing else."""
import gzip
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from common import COMMIT, GOOD, NAMES, archive, refused

from verify_release.archive import unpack
from verify_release.words import Malformed, PastABound

REGULAR = tarfile.REGTYPE


def with_pax(name, records):
    """A tar of GOOD and one more member NAME whose pax header holds RECORDS, raw."""
    body = b"".join(f"{len(k) + len(v) + 3 + len(str(len(k) + len(v) + 3))} {k}={v}\n"
                    .encode() for k, v in records)
    header = tarfile.TarInfo("././@PaxHeader")
    header.type = tarfile.XHDTYPE
    header.size = len(body)
    member = tarfile.TarInfo(name)
    member.size = 1
    raw = archive(GOOD, compress=False)
    end = raw.rstrip(b"\0")
    end += b"\0" * (-len(end) % 512)
    pad = b"\0" * (-len(body) % 512)
    data = (end + header.tobuf(tarfile.USTAR_FORMAT) + body + pad
            + member.tobuf(tarfile.USTAR_FORMAT) + b"x" + b"\0" * 511 + b"\0" * 1024)
    return gzip.compress(data, mtime=0)


def sparse(form):
    """An archive by GNU tar of a 1 GiB sparse file, in FORM, as a forger would pack one."""
    work = tempfile.mkdtemp()
    try:
        top = os.path.join(work, "ahoj-1.0.0")
        os.mkdir(top)
        with open(os.path.join(top, "sparse"), "wb") as f:
            f.truncate(1 << 30)
        quiet = ["--pax-option=delete=atime,delete=ctime"] if form == "pax" else []
        subprocess.run(["tar", "--sparse", f"--format={form}", *quiet, "-C", work, "-cf",
                        os.path.join(work, "a.tar"), "ahoj-1.0.0"], check=True)
        with open(os.path.join(work, "a.tar"), "rb") as f:
            return gzip.compress(f.read(), mtime=0)
    finally:
        shutil.rmtree(work)


class Unpack(unittest.TestCase):
    def unpack(self, data):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        path = os.path.join(work, NAMES["source"])
        with open(path, "wb") as f:
            f.write(data)
        into = os.path.join(work, "unpacked")
        os.mkdir(into)
        return unpack(path, "1.0.0", into), into

    def test_an_archive_of_git_archive_is_unpacked(self):
        # git archive pads its tar with zeros to a whole record.
        header, into = self.unpack(archive(GOOD, after=bytes(10240)))
        self.assertEqual(header, COMMIT)
        with open(os.path.join(into, "README.md"), "rb") as f:
            self.assertEqual(f.read(), b"# ahoj\n")

    def test_what_git_archive_may_write_is_unpacked_as_git_would_check_it_out(self):
        # A path of 1,024 bytes, the bound, in parts of at most 255.
        longest = "ahoj-1.0.0/" + "d" * 200 + "/" + "/".join(["p" * 255] * 3) + "/" + "f" * 44
        nested = [("ahoj-1.0.0/a/", None, tarfile.DIRTYPE),
                  ("ahoj-1.0.0/a/b/", None, tarfile.DIRTYPE),
                  ("ahoj-1.0.0/a/b/c/", None, tarfile.DIRTYPE)]
        rows = [
            ("a path as long as the bound", [(longest, b"x", REGULAR)],
             longest[len("ahoj-1.0.0/"):], 0o644),
            ("a file below nested directories", nested + [("ahoj-1.0.0/a/b/c/f", b"x", REGULAR)],
             "a/b/c/f", 0o644),
            ("a set-user-ID file", [("ahoj-1.0.0/run", b"x", REGULAR, 0o4777)], "run", 0o755),
            ("a file of its owner alone", [("ahoj-1.0.0/own", b"x", REGULAR, 0o600)], "own",
             0o644),
        ]
        self.assertEqual(len(longest.encode()), 1024)
        for name, members, path, mode in rows:
            with self.subTest(name):
                _, into = self.unpack(archive(GOOD + members))
                found = os.stat(os.path.join(into, path))
                self.assertEqual(oct(found.st_mode & 0o7777), oct(mode))

    def test_each_faulty_archive_is_refused(self):
        bad = Malformed
        cases = [
            ("not gzip", archive(GOOD, compress=False), bad),
            ("outside the top", archive(GOOD + [("other/x", b"x", REGULAR)]), bad),
            ("a parent", archive(GOOD + [("ahoj-1.0.0/../x", b"x", REGULAR)]), bad),
            ("a . member beside the same path",
             archive(GOOD + [("ahoj-1.0.0/./README.md", b"x", REGULAR)]), bad),
            (".git", archive(GOOD + [("ahoj-1.0.0/.git/config", b"x", REGULAR)]), bad),
            ("a symbolic link", archive(GOOD + [("ahoj-1.0.0/link", None, tarfile.SYMTYPE)]),
             bad),
            ("a hard link", archive(GOOD + [("ahoj-1.0.0/hard", None, tarfile.LNKTYPE)]), bad),
            ("a device", archive(GOOD + [("ahoj-1.0.0/dev", None, tarfile.CHRTYPE)]), bad),
            ("a path twice", archive(GOOD + [("ahoj-1.0.0/README.md", b"other", REGULAR)]), bad),
            ("a file below a file", archive(GOOD + [("ahoj-1.0.0/README.md/x", b"x", REGULAR)]),
             bad),
            ("a name of 300 characters",
             archive(GOOD + [("ahoj-1.0.0/" + "n" * 300, b"x", REGULAR)]), bad),
            ("a path of 1,025 bytes", archive(GOOD + [(
                "ahoj-1.0.0/" + "d" * 200 + "/" + "/".join(["p" * 255] * 3) + "/" + "f" * 45,
                b"x", REGULAR)]), bad),
            ("nested empty directories", archive(GOOD + [
                ("ahoj-1.0.0/a/", None, tarfile.DIRTYPE),
                ("ahoj-1.0.0/a/b/", None, tarfile.DIRTYPE)]), bad),
            ("a sparse member of pax", sparse("pax"), bad),
            ("a sparse member of GNU tar", sparse("gnu"), bad),
            ("a sparse map that is no map", with_pax("ahoj-1.0.0/sparse", [
                ("GNU.sparse.major", "1"), ("GNU.sparse.minor", "0"),
                ("GNU.sparse.name", "ahoj-1.0.0/sparse"), ("GNU.sparse.realsize", "1073741824")]),
             bad),
            ("a malformed sparse size", with_pax("ahoj-1.0.0/sparse", [
                ("GNU.sparse.size", "x")]), bad),
            ("a pax header of another kind", archive(GOOD + [("ahoj-1.0.0/x", b"x", REGULAR)],
                                                     pax={"SCHILY.xattr.user.a": "b"}), bad),
            ("no commit", archive(GOOD, header=None), bad),
            ("no archive", b"\x1f\x8bnot", bad),
            ("a gzip bomb", archive(GOOD + [("ahoj-1.0.0/zeros", bytes(33 << 20), REGULAR)]),
             PastABound),
            ("too many members", archive(GOOD + [(f"ahoj-1.0.0/{n}", b"x", REGULAR)
                                                 for n in range(2000)]), PastABound),
            ("a second gzip member", archive(GOOD) + gzip.compress(b"more", mtime=0), bad),
            ("bytes after the gzip stream", archive(GOOD) + b"junk", bad),
            ("bytes after the tar's end", archive(GOOD, after=b"\0" * 1024 + b"hidden"), bad),
            ("an empty directory", archive(GOOD + [("ahoj-1.0.0/empty/", None, tarfile.DIRTYPE)]),
             bad),
            ("a truncated stream", archive(GOOD)[:-12], bad),
            ("a second global header", second_global_header(), bad),
            ("a pax uid of 40 digits", archive(GOOD + [("ahoj-1.0.0/x", b"x", REGULAR)],
                                               pax={"uid": "9" * 40}), bad),
            ("a file named as the top directory",
             archive([("ahoj-1.0.0", b"x", REGULAR)] + GOOD[1:]), bad),
            # Long enough for a pax path.
            ("a file whose pax path ends in /", archive(
                GOOD + [("ahoj-1.0.0/" + "d" * 120 + "/", b"x", REGULAR)]), bad),
        ]
        for name, data, kind in cases:
            with self.subTest(name), refused(kind):
                self.unpack(data)

    def test_a_refusal_shows_the_member_s_name_escaped(self):
        with refused(Malformed, "holds ahoj-1.0.0/\\x1b[41mx: a name that is not plain text"):
            self.unpack(archive(GOOD + [("ahoj-1.0.0/\x1b[41mx", b"x", REGULAR)]))


def second_global_header():
    """An archive whose second global header names another commit: tarfile takes the
    second, git get-tar-commit-id the first."""
    first = gzip.decompress(archive(GOOD))
    other = gzip.decompress(archive([("ahoj-1.0.0/more", b"y", REGULAR)], header="c" * 40))
    end = len(first.rstrip(b"\0")) + (-len(first.rstrip(b"\0"))) % 512
    return gzip.compress(first[:end] + other, mtime=0)


if __name__ == "__main__":
    unittest.main()
