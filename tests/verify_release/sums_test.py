#!/usr/bin/python3
"""The one reader of untrusted files, on the download's SHA256SUMS and the files
it lists, and on the rebuild's output: plain files alone, each within a size."""
import hashlib
import os
import re
import shutil
import stat
import tempfile
import unittest
import unittest.mock

from common import NAMES, quietly, refused, within

from verify_release import sums, untrusted
from verify_release.untrusted import PastTheBudget
from verify_release.words import Malformed, Mismatch, PastABound


class Release(unittest.TestCase):
    def setUp(self):
        self.release = tempfile.mkdtemp()
        self.into = tempfile.mkdtemp()
        self.addCleanup(lambda: shutil.rmtree(self.release))
        self.addCleanup(lambda: shutil.rmtree(self.into))
        with open(os.path.join(self.release, "a.deb"), "wb") as f:
            f.write(b"package")
        self.good = hashlib.sha256(b"package").hexdigest()

    def write(self, text):
        for directory in (self.release, self.into):
            with open(os.path.join(directory, "SHA256SUMS"), "wb") as f:
                f.write(text)

    def read(self):
        """read_sums as verify-release calls it, on a fresh copy."""
        for name in os.listdir(self.into):
            if name != "SHA256SUMS":
                os.remove(os.path.join(self.into, name))
        directory = os.open(self.release, os.O_RDONLY | os.O_DIRECTORY)
        try:
            with within(5):
                return quietly(sums.read_sums, directory, self.into)
        finally:
            os.close(directory)

    def refused(self, text, kind, said=None):
        self.write(text)
        with refused(kind, said):
            self.read()


class Sums(Release):
    def test_a_list_that_fits_is_read_and_copied(self):
        self.write(f"{self.good}  a.deb\n".encode())
        self.assertEqual(self.read(), {"a.deb": self.good})
        with open(os.path.join(self.into, "a.deb"), "rb") as f:
            self.assertEqual(f.read(), b"package")
        # The copy is the caller's alone, whatever the download's mode.
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.into, "a.deb")).st_mode), 0o600)

    def test_each_faulty_list_is_refused(self):
        other = "0" * 64
        # The words where a row is about what the caller reads: the line, the files
        # named and why each is refused.
        cases = [
            ("not text", b"\xff\xfe\n", Malformed, None),
            ("empty", b"", Malformed, None),
            ("no last line feed", f"{self.good}  a.deb".encode(), Malformed, None),
            ("a path", f"{self.good}  ../a.deb\n".encode(), Malformed, None),
            ("one space", f"{self.good} a.deb\n".encode(), Malformed, None),
            ("a name twice", f"{self.good}  a.deb\n{self.good}  a.deb\n".encode(), Malformed,
             "line 2 of SHA256SUMS"),
            ("itself", f"{self.good}  SHA256SUMS\n".encode(), Malformed, None),
            ("its signature", f"{self.good}  SHA256SUMS.asc\n".encode(), Malformed, None),
            ("a name that starts with a dot", f"{self.good}  .a.deb\n".encode(), Malformed, None),
            ("a last line without a line feed", f"{self.good}  a.deb\n{other}  b.deb".encode(),
             Malformed, None),
            ("escapes in a line", f"{self.good}  a\x1b]0;x.deb\n".encode(), Malformed,
             "line 1 of SHA256SUMS is not a sum and a file's name: " + self.good
             + "  a\\x1b]0;x.deb"),
            ("another sum", f"{other}  a.deb\n".encode(), Mismatch,
             "do not match SHA256SUMS: a.deb"),
            ("a missing file", f"{self.good}  a.deb\n{other}  b.rpm\n".encode(), Mismatch,
             "b.rpm (missing)"),
            ("60 missing files", "".join(f"{other}  m{n}.deb\n" for n in range(60)).encode(),
             Mismatch,
             "60 of the 60 files do not match SHA256SUMS: m0.deb (missing), m1.deb (missing), "
             "m2.deb (missing), m3.deb (missing), m4.deb (missing), and 55 more"),
            ("65 lines", "".join(f"{other}  m{n}.deb\n" for n in range(65)).encode(),
             PastABound, None),
        ]
        for name, text, kind, said in cases:
            with self.subTest(name):
                self.refused(text, kind, said)

    def test_what_is_not_a_plain_file_is_refused_unread(self):
        """A link is not followed, a FIFO not waited on, a device not opened for long:
        each file is read once, from what the directory holds, if it is a plain file."""
        os.symlink("a.deb", os.path.join(self.release, "link.deb"))
        os.mkfifo(os.path.join(self.release, "fifo.deb"))
        os.mkdir(os.path.join(self.release, "dir.deb"))
        kinds = [("link.deb", "a symbolic link, not a plain file"),
                 ("fifo.deb", "a FIFO, not a plain file"),
                 ("dir.deb", "a directory, not a plain file")]
        if os.geteuid() == 0:
            os.mknod(os.path.join(self.release, "zero.deb"), stat.S_IFCHR | 0o644,
                     os.makedev(1, 5))
            kinds.append(("zero.deb", "a device, not a plain file"))
        for name, said in kinds:
            with self.subTest(name):
                self.refused(f"{self.good}  a.deb\n{self.good}  {name}\n".encode(),
                             Mismatch, f"{name} ({said})")

    def test_each_kind_of_file_is_held_to_its_own_limit(self):
        cases = [(NAMES["record"], 256 << 10, "256 KiB"), (NAMES["provenance"], 1 << 20, "1 MiB"),
                 (NAMES["bom"], 2 << 20, "2 MiB"), (NAMES["deb"], 16 << 20, "16 MiB")]
        for name, limit, said in cases:
            for size, too_large in ((limit, False), (limit + 1, True)):
                with self.subTest(f"{name}, {size} bytes"):
                    data = b"x" * size
                    with open(os.path.join(self.release, name), "wb") as f:
                        f.write(data)
                    self.write(f"{hashlib.sha256(data).hexdigest()}  {name}\n".encode())
                    if too_large:
                        with refused(Mismatch, f"{name} (larger than {said}, which no file "
                                     "of its kind"):
                            self.read()
                    else:
                        self.assertEqual(list(self.read()), [name])
                    os.remove(os.path.join(self.release, name))

    def test_a_sparse_file_is_refused_by_its_size_before_it_is_read(self):
        with open(os.path.join(self.release, "big.tar"), "wb") as f:
            f.truncate(2 << 30)
        with within(5):
            self.refused(f"{self.good}  big.tar\n".encode(), Mismatch,
                         "big.tar (larger than 16 MiB")
        self.assertFalse(os.path.exists(os.path.join(self.into, "big.tar")))

    def test_hard_links_to_one_file_count_each_time(self):
        with open(os.path.join(self.release, "one.tar"), "wb") as f:
            f.write(b"x" * (3 << 20))
        digest = hashlib.sha256(b"x" * (3 << 20)).hexdigest()
        lines = f"{digest}  one.tar\n"
        for n in range(4):
            os.link(os.path.join(self.release, "one.tar"),
                    os.path.join(self.release, f"link{n}.tar"))
            lines += f"{digest}  link{n}.tar\n"
        with unittest.mock.patch.object(untrusted, "RELEASE_LIMIT", 10 << 20):
            self.refused(lines.encode(), PastTheBudget)

    def test_the_files_together_may_take_the_release_s_budget_and_no_more(self):
        lines = f"{self.good}  a.deb\n"
        for name in ("b.deb", "c.deb"):
            shutil.copy(os.path.join(self.release, "a.deb"), os.path.join(self.release, name))
            lines += f"{self.good}  {name}\n"
        for limit, past in ((3 * len(b"package"), False), (3 * len(b"package") - 1, True)):
            with self.subTest(limit=limit), \
                    unittest.mock.patch.object(untrusted, "RELEASE_LIMIT", limit):
                if past:
                    self.refused(lines.encode(), PastTheBudget, "c.deb takes the release past")
                else:
                    self.write(lines.encode())
                    self.assertEqual(sorted(self.read()), ["a.deb", "b.deb", "c.deb"])

    def test_a_file_that_grows_while_it_is_read_is_held_to_its_limit(self):
        # Its size, as the kernel gave it on opening, said nothing was there yet.
        data = b"x" * (512 << 10)
        with open(os.path.join(self.release, NAMES["record"]), "wb") as f:
            f.write(data)
        real = os.fstat

        def opened_empty(fd):
            found = real(fd)
            return os.stat_result((*found[:6], 0, *found[7:]))

        self.write(f"{hashlib.sha256(data).hexdigest()}  {NAMES['record']}\n".encode())
        with unittest.mock.patch.object(untrusted.os, "fstat", opened_empty), \
                refused(Mismatch, f"{NAMES['record']} (larger than 256 KiB"):
            self.read()

    def test_a_fifo_named_SHA256SUMS_is_refused_unread(self):
        os.mkfifo(os.path.join(self.release, "SHA256SUMS"))
        directory = os.open(self.release, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, directory)
        with refused(Malformed), within(5):
            untrusted.fetch(directory, "SHA256SUMS", tempfile.mkdtemp(dir=self.into))


class RebuildOutput(unittest.TestCase):
    """The rebuild's output, read as the download is: what a build could leave there."""

    def setUp(self):
        self.area = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.area)
        self.output = os.path.join(self.area, "build", "release")
        os.makedirs(self.output)
        self.secret = os.path.join(self.area, "secret")
        with open(self.secret, "w") as f:
            f.write("CALLER-SECRET\n")
        with open(os.path.join(self.output, "a.deb"), "wb") as f:
            f.write(b"package")

    def read(self):
        into = tempfile.mkdtemp(dir=self.area)
        with within(5):
            return untrusted.fetch_all(self.area, ["build", "release"], into,
                                       re.compile(r"a\.deb|SHA256SUMS"), "the rebuild's output")

    def test_plain_files_are_hashed_here(self):
        self.assertEqual(self.read(), {"a.deb": hashlib.sha256(b"package").hexdigest()})

    def test_what_a_hostile_build_leaves_is_refused(self):
        def sums_path():
            return os.path.join(self.output, "SHA256SUMS")

        def sums_of(data, size):
            with open(sums_path(), "wb") as f:
                f.write(data)
                f.truncate(size)

        cases = [
            ("a symbolic link to the caller's file",
             lambda: os.symlink(self.secret, sums_path()), Malformed, None),
            ("a FIFO", lambda: os.mkfifo(sums_path()), Malformed, None),
            ("a 2 GiB sparse file", lambda: sums_of(b"", 2 << 30), PastABound, None),
            ("a name with escapes",
             lambda: open(os.path.join(self.output, "\x1b[41mred"), "w").close(), Malformed,
             "holds \\x1b[41mred, not the name of a file of the release"),
            ("more than the release's budget in all", lambda: (
                sums_of(b"x" * 16, 16),
                unittest.mock.patch.object(untrusted, "RELEASE_LIMIT", 20).start()),
             PastTheBudget, None),
            ("a link in place of a directory", lambda: (
                shutil.rmtree(os.path.join(self.area, "build")),
                os.symlink(self.area, os.path.join(self.area, "build"))), Malformed,
             "build is a symbolic link, not a directory"),
        ]
        if os.geteuid() == 0:
            cases.append(("a device", lambda: os.mknod(sums_path(), stat.S_IFCHR | 0o644,
                                                       os.makedev(1, 5)), Malformed, None))
        for name, make, kind, said in cases:
            with self.subTest(name):
                self.setUp()
                make()
                try:
                    with refused(kind, said) as found:
                        self.read()
                finally:
                    unittest.mock.patch.stopall()
                self.assertNotIn("CALLER-SECRET", str(found.exception))


if __name__ == "__main__":
    unittest.main()
