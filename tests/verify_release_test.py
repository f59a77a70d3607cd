#!/usr/bin/python3
"""packaging/verify-release's parsers and refusals, in-process, each a table of
inputs: what needs no rebuild to decide is decided here, in milliseconds;
.ci/verify-release-cases keeps the rows that need one."""
import contextlib
import gzip
import hashlib
import io
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(HERE, "packaging"))
import programs  # noqa: E402

programs.with_debian_python()

vr = programs.load("verify-release")
NAMES = vr.artefact_names("1.0.0")

COMMIT = "a" * 40
TREE = "b" * 40


def quietly(function, *arguments):
    """FUNCTION's result, with what it prints kept from the test's output."""
    with contextlib.redirect_stdout(io.StringIO()):
        return function(*arguments)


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


def settings(**changed):
    """The release's settings as a build of the project's release has them."""
    chosen = {name: sorted(values)[0] for name, values in vr.allowed_settings().items()}
    chosen["AHOJ_MAINTAINER"] = "ahoj maintainers <maintainers@ahoj.invalid>"
    chosen.update(changed)
    return [f"{name}={value}" for name, value in chosen.items() if value is not None]


class Settings(unittest.TestCase):
    def test_the_release_settings_are_taken(self):
        self.assertIsInstance(vr.check_settings(settings()), list)

    def test_each_wrong_setting_is_refused_in_its_own_words(self):
        cases = [
            ("a launcher", settings(CMAKE_CXX_COMPILER_LAUNCHER="/bin/sh"),
             "CMAKE_CXX_COMPILER_LAUNCHER=/bin/sh: the release takes ''"),
            ("flags of its own", settings(CMAKE_CXX_FLAGS="-Dputs=system"),
             "CMAKE_CXX_FLAGS=-Dputs=system: the release takes ''"),
            ("a setting off the list", settings() + ["CMAKE_C_COMPILER_LAUNCHER=/bin/sh"],
             "CMAKE_C_COMPILER_LAUNCHER=/bin/sh: not a setting that the release takes"),
            ("a setting twice", settings() + ["CMAKE_BUILD_TYPE=Release"],
             "CMAKE_BUILD_TYPE: given twice"),
            ("a setting missing", settings(CMAKE_BUILD_TYPE=None), "CMAKE_BUILD_TYPE: missing"),
            ("a control character", settings(AHOJ_MAINTAINER="A\x1b[2JB"),
             "AHOJ_MAINTAINER=A\\x1b[2JB: not one line of plain text"),
            ("a format character", settings(AHOJ_MAINTAINER="A\u202eB"),
             "AHOJ_MAINTAINER=A\\u202eB: not one line of plain text"),
            ("a line separator", settings(AHOJ_MAINTAINER="A\u2028B"),
             "not one line of plain text"),
            ("a ;", settings(AHOJ_MAINTAINER="A;B"), "AHOJ_MAINTAINER=A;B: not one line"),
            ("an empty maintainer", settings(AHOJ_MAINTAINER=""), "not one line of plain text"),
        ]
        for name, given, said in cases:
            with self.subTest(name):
                with self.assertRaises(vr.Refusal) as refused:
                    vr.check_settings(given)
                self.assertIn(said, str(refused.exception))
                self.assertIn("nothing was built", str(refused.exception))


class Sums(unittest.TestCase):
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
                return quietly(vr.read_sums, directory, self.into)
        finally:
            os.close(directory)

    def test_a_list_that_fits_is_read_and_copied(self):
        self.write(f"{self.good}  a.deb\n".encode())
        self.assertEqual(self.read(), {"a.deb": self.good})
        with open(os.path.join(self.into, "a.deb"), "rb") as f:
            self.assertEqual(f.read(), b"package")

    def test_each_faulty_list_is_refused(self):
        other = "0" * 64
        cases = [
            ("not text", b"\xff\xfe\n", "SHA256SUMS is not text"),
            ("empty", b"", "lists no file"),
            ("no last line feed", f"{self.good}  a.deb".encode(), "does not end in a line feed"),
            ("a path", f"{self.good}  ../a.deb\n".encode(), "line 1 of SHA256SUMS is not"),
            ("one space", f"{self.good} a.deb\n".encode(), "line 1 of SHA256SUMS is not"),
            ("a name twice", f"{self.good}  a.deb\n{self.good}  a.deb\n".encode(),
             "line 2 of SHA256SUMS"),
            ("itself", f"{self.good}  SHA256SUMS\n".encode(), "line 1 of SHA256SUMS"),
            ("another sum", f"{other}  a.deb\n".encode(), "do not match SHA256SUMS: a.deb"),
            ("a missing file", f"{self.good}  a.deb\n{other}  b.rpm\n".encode(),
             "b.rpm (missing)"),
        ]
        for name, text, said in cases:
            with self.subTest(name):
                self.write(text)
                with self.assertRaises(vr.Refusal) as refused:
                    self.read()
                self.assertIn(said, str(refused.exception))

    def test_what_is_not_a_plain_file_is_refused_unread(self):
        """A link is not followed, a FIFO not waited on: each file is read once, from
        what the directory holds, and only if it is a plain file."""
        os.symlink("a.deb", os.path.join(self.release, "link.deb"))
        os.mkfifo(os.path.join(self.release, "fifo.deb"))
        os.mkdir(os.path.join(self.release, "dir.deb"))
        for name, said in [("link.deb", "a symbolic link, not a plain file"),
                           ("fifo.deb", "a FIFO, not a plain file"),
                           ("dir.deb", "a directory, not a plain file")]:
            with self.subTest(name):
                self.write(f"{self.good}  a.deb\n{self.good}  {name}\n".encode())
                with self.assertRaises(vr.Refusal) as refused:
                    self.read()
                self.assertIn(f"{name} ({said})", str(refused.exception))

    def test_a_file_past_the_limit_is_refused(self):
        directory = os.open(self.release, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, directory)
        with unittest.mock.patch.object(vr, "FILE_LIMIT", 6 << 20):
            with open(os.path.join(self.release, "big.tar"), "wb") as f:
                f.truncate(7 << 20)
            with self.assertRaises(vr.Refusal) as refused:
                vr.fetch(directory, "big.tar", tempfile.mkdtemp(dir=self.into))
        self.assertIn("big.tar is larger than 6 MiB", str(refused.exception))

    def test_a_fifo_named_SHA256SUMS_is_refused_unread(self):
        os.mkfifo(os.path.join(self.release, "SHA256SUMS"))
        directory = os.open(self.release, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, directory)
        with self.assertRaises(vr.Refusal) as refused, within(5):
            vr.fetch(directory, "SHA256SUMS", tempfile.mkdtemp(dir=self.into))
        self.assertIn("SHA256SUMS is a FIFO, not a plain file", str(refused.exception))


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


class Record(unittest.TestCase):
    def read(self, text):
        with tempfile.NamedTemporaryFile("wb", suffix=".buildinfo", delete=False) as f:
            f.write(text.encode("utf-8") if isinstance(text, str) else text)
        self.addCleanup(os.remove, f.name)
        return vr.read_record(f.name)

    def test_a_record_of_ours_is_read(self):
        record = self.read(RECORD)
        self.assertEqual(record["version"], "1.0.0")
        self.assertEqual(record["commit"], COMMIT)
        self.assertEqual(record["epoch"], "1798761600")
        self.assertEqual(record["packages"], {"cmake": "3.25.1-1", "tar": "1.34+dfsg-1.2+deb12u1"})
        self.assertEqual(record["settings"], ["CMAKE_BUILD_TYPE=Release"])

    def test_each_faulty_record_is_refused(self):
        cases = [
            ("not UTF-8", RECORD.encode() + b"\xff", "is not UTF-8 text"),
            ("a tab", RECORD.replace("Source: ahoj", "Source:\tahoj"), "one paragraph of lines"),
            ("no last line feed", RECORD[:-1], "one paragraph of lines"),
            ("a comment", "# signed\n" + RECORD, "line 1 of the record is neither"),
            ("an unknown field", RECORD + "Extra: 1\n", "unknown Extra"),
            ("a missing field", RECORD.replace(f"Tree: {TREE}\n", ""), "missing Tree"),
            ("a field twice", RECORD + "Source: ahoj\n", "1 repeated"),
            ("another source", RECORD.replace("Source: ahoj", "Source: other"),
             "the record's Source is not ahoj"),
            ("a line break in the commit", RECORD.replace(f"Commit: {COMMIT}",
                                                          f"Commit: {COMMIT}\n ; touch x"),
             "the record's Commit is not"),
            ("uncommitted changes", RECORD.replace(f"Commit: {COMMIT}",
                                                   f"Commit: {COMMIT} with uncommitted changes"),
             "built from uncommitted changes"),
            ("a twelve-digit epoch and more", RECORD.replace('"1798761600"', '"1' + "0" * 12 + '"'),
             "Environment is not"),
            ("an epoch past what rpm and gzip store",
             RECORD.replace('"1798761600"', '"4294967296"'), "not a time that tar, dpkg"),
            ("an epoch with leading zeros", RECORD.replace('"1798761600"', '"01798761600"'),
             "without leading zeros"),
            ("another variable", RECORD.replace(' TZ="UTC"', ' TZ="UTC"\n LD_PRELOAD="x"'),
             "Environment is not"),
            ("a package without a version", RECORD.replace(" cmake (= 3.25.1-1),", " cmake,"),
             "Installed-Build-Depends holds cmake"),
            ("no packages", RECORD.replace("Static-Built-Using: musl (= 1.2.3-1)",
                                           "Static-Built-Using: "),
             "Static-Built-Using holds"),
            ("alternatives", RECORD.replace(" cmake (= 3.25.1-1),",
                                            " cmake (= 3.25.1-1) | tar (= 1),"),
             "Installed-Build-Depends holds cmake (= 3.25.1-1) | tar (= 1)"),
            ("a package of an architecture",
             RECORD.replace(" cmake (= 3.25.1-1),", " cmake:amd64 (= 3.25.1-1),"),
             "Installed-Build-Depends holds cmake:amd64"),
            ("a version at least", RECORD.replace(" cmake (= 3.25.1-1),", " cmake (>= 3.25.1-1),"),
             "Installed-Build-Depends holds cmake (>= 3.25.1-1)"),
            ("shell words in a version", RECORD.replace("musl (= 1.2.3-1)", "musl (= $(id))"),
             "Static-Built-Using holds musl (= $(id))"),
            ("another locale", RECORD.replace('LC_ALL="C"', 'LC_ALL="C.UTF-8"'),
             "Environment is not"),
            ("another version of ahoj", RECORD.replace("Version: 1.0.0", "Version: 1.0"),
             "the record's Version is not"),
        ]
        for name, text, said in cases:
            with self.subTest(name):
                with self.assertRaises(vr.Refusal) as refused:
                    self.read(text)
                self.assertIn(said, str(refused.exception))


def archive(members, header=COMMIT, compress=True, after=b""):
    """A source archive of MEMBERS, (name, bytes or None for a directory, type), with
    AFTER after the tar's end."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT,
                      pax_headers={"comment": header} if header else {}) as tar:
        for name, data, kind in members:
            info = tarfile.TarInfo(name)
            info.type = kind
            if kind == tarfile.SYMTYPE:
                info.linkname = "elsewhere"
            info.size = len(data or b"")
            tar.addfile(info, io.BytesIO(data) if data else None)
    data = raw.getvalue() + after
    return gzip.compress(data, mtime=0) if compress else data


GOOD = [("ahoj-1.0.0/", None, tarfile.DIRTYPE),
        ("ahoj-1.0.0/README.md", b"# ahoj\n", tarfile.REGTYPE)]


class Unpack(unittest.TestCase):
    def unpack(self, data):
        work = tempfile.mkdtemp()
        self.addCleanup(lambda: shutil.rmtree(work))
        path = os.path.join(work, NAMES["source"])
        with open(path, "wb") as f:
            f.write(data)
        into = os.path.join(work, "unpacked")
        os.mkdir(into)
        return vr.unpack(path, "1.0.0", into), into

    def test_an_archive_of_git_archive_is_unpacked(self):
        # git archive pads its tar with zeros to a whole record.
        header, into = self.unpack(archive(GOOD, after=bytes(10240)))
        self.assertEqual(header, COMMIT)
        with open(os.path.join(into, "README.md"), "rb") as f:
            self.assertEqual(f.read(), b"# ahoj\n")

    def test_each_faulty_archive_is_refused(self):
        regular = tarfile.REGTYPE
        cases = [
            ("not gzip", archive(GOOD, compress=False), "is not a gzip-compressed tar archive"),
            ("outside the top", archive(GOOD + [("other/x", b"x", regular)]), "holds other/x"),
            ("a parent", archive(GOOD + [("ahoj-1.0.0/../x", b"x", regular)]),
             "holds ahoj-1.0.0/../x"),
            (".git", archive(GOOD + [("ahoj-1.0.0/.git/config", b"x", regular)]), "and no .git"),
            ("a symbolic link", archive(GOOD + [("ahoj-1.0.0/link", None, tarfile.SYMTYPE)]),
             "holds only files and directories"),
            ("a path twice", archive(GOOD + [("ahoj-1.0.0/README.md", b"other", regular)]),
             "holds ahoj-1.0.0/README.md twice"),
            ("no commit", archive(GOOD, header=None), "its header names no commit"),
            ("no archive", b"\x1f\x8bnot", "is not a gzip-compressed tar archive"),
            ("a gzip bomb", archive(GOOD + [("ahoj-1.0.0/zeros", bytes(33 << 20), regular)]),
             "unpacks to more than 32 MiB"),
            ("too many members", archive(GOOD + [(f"ahoj-1.0.0/{n}", b"x", regular)
                                                 for n in range(2000)]),
             "holds more than 2000 members"),
            ("a second gzip member", archive(GOOD) + gzip.compress(b"more", mtime=0),
             "holds more after its gzip stream"),
            ("bytes after the gzip stream", archive(GOOD) + b"junk",
             "holds more after its gzip stream"),
            ("bytes after the tar's end", archive(GOOD, after=b"\0" * 1024 + b"hidden"),
             "holds bytes after the end of its tar"),
            ("an empty directory", archive(GOOD + [("ahoj-1.0.0/empty/", None, tarfile.DIRTYPE)]),
             "holds the empty directory ahoj-1.0.0/empty:"),
            ("a truncated stream", archive(GOOD)[:-12], "is not a gzip-compressed tar archive"),
        ]
        for name, data, said in cases:
            with self.subTest(name):
                with self.assertRaises(vr.Refusal) as refused:
                    self.unpack(data)
                self.assertIn(said, str(refused.exception))


SUBKEY = "1" * 40
PRIMARY = "2" * 40
VALIDSIG = (f"[GNUPG:] VALIDSIG {SUBKEY} 2026-12-20 1798761600 0 4 0 22 10 00 {PRIMARY}")
GOODSIG = "[GNUPG:] GOODSIG 1111111111111111 ahoj maintainers <maintainers@ahoj.invalid>"


class Signature(unittest.TestCase):
    def test_gpgv_status_lines(self):
        cases = [
            ("one good signature", f"[GNUPG:] NEWSIG\n{GOODSIG}\n{VALIDSIG}\n",
             (SUBKEY, PRIMARY, "10")),
            ("a revoked key", f"[GNUPG:] REVKEYSIG 1111111111111111 someone\n{VALIDSIG}\n", None),
            ("an expired key", f"[GNUPG:] EXPKEYSIG 1111111111111111 someone\n{VALIDSIG}\n", None),
            ("no VALIDSIG", f"{GOODSIG}\n", None),
            ("no GOODSIG", f"{VALIDSIG}\n", None),
            ("two signatures", f"{GOODSIG}\n{VALIDSIG}\n{GOODSIG}\n{VALIDSIG}\n", None),
            ("a bad signature", "[GNUPG:] BADSIG 1111111111111111 someone\n", None),
            ("nothing", "", None),
        ]
        for name, status, expected in cases:
            with self.subTest(name):
                self.assertEqual(vr.signer(status), expected)

    def test_only_the_pinned_key_over_a_strong_digest_is_accepted(self):
        cases = [
            ("the pinned key's subkey, SHA-512", VALIDSIG, None),
            ("the pinned key itself, SHA-256",
             VALIDSIG.replace(f"{SUBKEY} ", f"{PRIMARY} ").replace(" 10 00 ", " 8 00 "), None),
            ("another key", VALIDSIG.replace(PRIMARY, "3" * 40), "not by " + PRIMARY),
            ("SHA-1", VALIDSIG.replace(" 10 00 ", " 2 00 "), "over a SHA-1 digest"),
            ("MD5", VALIDSIG.replace(" 10 00 ", " 1 00 "), "over a MD5 digest"),
        ]
        for name, validsig, said in cases:
            with self.subTest(name):
                found = vr.signer(f"{GOODSIG}\n{validsig}\n")
                if said is None:
                    self.assertEqual(vr.accepted(found, PRIMARY, "x.asc", "k.gpg"), found[0])
                else:
                    with self.assertRaises(vr.Refusal) as refused:
                        vr.accepted(found, PRIMARY, "x.asc", "k.gpg")
                    self.assertIn(said, str(refused.exception))


class Rebuild(unittest.TestCase):
    def test_a_step_past_its_deadline_is_ended_with_everything_it_started(self):
        out = tempfile.TemporaryFile()
        self.addCleanup(out.close)
        # A name that nothing creates: the step would, had it lived.
        work = tempfile.mkdtemp()
        self.addCleanup(lambda: shutil.rmtree(work))
        marker = os.path.join(work, "marker")
        started = time.monotonic()
        with within(20):
            status = vr.build_step(["sh", "-c", f"(sleep 30; touch {marker}) & sleep 30"], "/",
                                   {"PATH": "/usr/bin:/bin"}, out, time.monotonic() + 0.5)
        self.assertIsNone(status)
        self.assertLess(time.monotonic() - started, 15)
        time.sleep(0.2)
        found = subprocess.run(["pgrep", "-f", f"touch {marker}"], capture_output=True,
                               text=True)
        self.assertEqual(found.stdout, "", "a process of the step outlived it")


class Words(unittest.TestCase):
    def test_one_line(self):
        for value, taken in [("A. Maintainer <a@b.org>", True), ("", False), ("a;b", False),
                             ("a\nb", False), ("a\u202eb", False), ("a\u2028b", False),
                             ("Čeněk Šťastný <c@d.cz>", True)]:
            with self.subTest(value=value):
                self.assertEqual(vr.one_line(value), taken)

    def test_shown_escapes_what_a_terminal_would_act_on(self):
        self.assertEqual(vr.shown("plain"), "plain")
        self.assertEqual(vr.shown("a\x1b[2Jb"), "a\\x1b[2Jb")
        self.assertEqual(vr.shown("a\u202eb"), "a\\u202eb")


if __name__ == "__main__":
    unittest.main()
