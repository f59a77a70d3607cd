#!/usr/bin/python3
"""The repositories' own files: apt's Release and Packages, rpm's XML, and the
directories that hold them."""
import email.utils
import gzip
import hashlib
import os
import shutil
import tempfile
import time
import unittest
import unittest.mock

from common import NAMES, refused

from verify_release import repositories
from verify_release.words import BadDate, Malformed, Mismatch, PastABound

NOW = 1798761600  # 2027-01-01
RELEASE = """Origin: ahoj
Date: Sat, 26 Dec 2026 00:00:00 UTC
Valid-Until: Sat, 16 Jan 2027 00:00:00 UTC
SHA256:
 {sum} 10 Packages
"""
SUM = "a" * 64
UNTIL = NOW + 15 * 86400


class Release(unittest.TestCase):
    def test_a_release_still_valid_lists_its_files(self):
        listed = {"Packages": (SUM, 10)}
        until = "Sat, 16 Jan 2027 00:00:00 UTC"
        text = RELEASE.format(sum=SUM)
        cases = [
            ("valid", text, NOW, False, (listed, until, False)),
            ("dated within the clocks' skew", text.replace("Sat, 26 Dec 2026 00:00:00",
                                                           "Fri, 01 Jan 2027 00:05:00"),
             NOW, False, (listed, until, False)),
            ("expired, an archived copy", text, NOW + 40 * 86400, True, (listed, until, True)),
            ("valid, an archived copy", text, NOW, True, (listed, until, False)),
            ("valid to its last second", text, UNTIL, False, (listed, until, False)),
        ]
        for name, given, now, archived, expected in cases:
            with self.subTest(name):
                self.assertEqual(repositories.release_fields(given, now, archived), expected)

    def test_each_faulty_release_is_refused(self):
        text = RELEASE.format(sum=SUM)
        # The words where a row is about what the caller reads: the dates, as the
        # Release says them.
        cases = [
            ("expired", text, NOW + 40 * 86400, BadDate,
             "apt/Release expired on Sat, 16 Jan 2027 00:00:00 UTC (its Valid-Until)"),
            ("expired a second ago", text, UNTIL + 1, BadDate, None),
            ("no Valid-Until", text.replace("Valid-Until: Sat, 16 Jan 2027 00:00:00 UTC\n", ""),
             NOW, Malformed, "apt/Release has no Valid-Until"),
            ("no Date", text.replace("Date: Sat, 26 Dec 2026 00:00:00 UTC\n", ""),
             NOW, Malformed, "apt/Release has no Date"),
            ("a date that is none", text.replace("Sat, 16 Jan 2027", "soon"), NOW, Malformed,
             "apt/Release's Valid-Until is not a date: soon 00:00:00 UTC"),
            ("dated after the clocks' skew", text.replace("Sat, 26 Dec 2026 00:00:00",
                                                          "Fri, 01 Jan 2027 00:05:01"), NOW,
             BadDate,
             "apt/Release is dated Fri, 01 Jan 2027 00:05:01 UTC, later than this machine's"),
            ("valid a second longer than sign-release makes it", text.replace(
                "Sat, 16 Jan 2027 00:00:00", "Sat, 16 Jan 2027 00:00:01"), NOW, BadDate, None),
            ("dated 2035, valid until 2106", text.replace(
                "Sat, 26 Dec 2026", "Mon, 01 Jan 2035").replace("Sat, 16 Jan 2027",
                                                                "Fri, 01 Jan 2106"),
             NOW, BadDate, "apt/Release is dated Mon, 01 Jan 2035 00:00:00 UTC, later than"),
            ("a size that is no number", text.replace(" 10 ", " ten "), NOW, Malformed, None),
            ("17 files listed", text.replace(f" {SUM} 10 Packages\n", "".join(
                f" {SUM} 10 P{n}\n" for n in range(17))), NOW, PastABound, None),
            ("300 lines", text + "".join(f" {SUM} 10 P{n}\n" for n in range(300)), NOW,
             PastABound, None),
            ("a second paragraph", text + "\nValid-Until: Fri, 01 Jan 2106 00:00:00 UTC\n", NOW,
             Malformed, None),
            ("a comment line", text.replace("Origin: ahoj\n", "Origin: ahoj\n# a comment\n"),
             NOW, Malformed, None),
            ("armor", "-----BEGIN PGP SIGNED MESSAGE-----\n" + text, NOW, Malformed, None),
        ]
        for name, given, now, kind, said in cases:
            with self.subTest(name), refused(kind, said):
                repositories.release_fields(given, now)

    def test_text_that_python_debian_would_split_otherwise_is_refused(self):
        for name, data in [("U+2028", "Origin: a\u2028hoj\n".encode()),
                           ("U+0085", "Origin: a\x85hoj\n".encode()),
                           ("not UTF-8", b"Origin: \xff\n")]:
            with self.subTest(name), refused(Malformed):
                repositories.deb822_text(data, "apt/Release")


class Xml(unittest.TestCase):
    def test_each_faulty_xml_is_refused(self):
        cases = [
            ("an unknown encoding", b'<?xml version="1.0" encoding="x-nothing"?><a/>'),
            ("a document type", b'<!DOCTYPE a [<!ENTITY b "c">]><a>&b;</a>'),
            ("a document type without entities", b'<!DOCTYPE a SYSTEM "a.dtd"><a/>'),
            # Its DOCTYPE is no run of those bytes: the parser reads it all the same.
            ("a document type in UTF-16", '<?xml version="1.0" encoding="UTF-16"?>'
             '<!DOCTYPE a [<!ENTITY b "c">]><a>&b;</a>'.encode("utf-16-le")),
            ("UTF-16 with its byte-order mark", '<a/>'.encode("utf-16")),
            ("not XML", b"<a>"),
            ("no XML at all", b"\xff\xfe"),
        ]
        for name, data in cases:
            with self.subTest(name), refused(Malformed):
                repositories.parsed_xml("rpm/repodata/repomd.xml", data)

    def test_repomd_without_a_sum_or_a_location_is_refused(self):
        ns = 'xmlns="http://linux.duke.edu/metadata/repo"'
        for name, body in [("no checksum", '<data type="primary"><location href="p"/></data>'),
                           ("no href", '<data type="primary"><checksum type="sha256">a'
                            '</checksum><location/></data>'),
                           ("a weak sum", '<data type="primary"><checksum type="sha1">a'
                            '</checksum><location href="p"/></data>')]:
            with self.subTest(name):
                repomd = repositories.parsed_xml("r", f"<repomd {ns}>{body}</repomd>".encode())
                with refused(Malformed):
                    repositories.listed_in_repomd(repomd)

    def test_primary_metadata_without_a_location_lists_none(self):
        ns = 'xmlns="http://linux.duke.edu/metadata/common"'
        metadata = repositories.parsed_xml("p", f"<metadata {ns}><package><name>ahoj</name>"
                                           "</package></metadata>".encode())
        self.assertEqual(repositories.primary_packages(metadata), [("ahoj", None, None, None)])


class Files(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.top)

    def test_an_index_is_one_gzip_member_and_nothing_after(self):
        index = b"Package: ahoj\n"
        rows = [("one member", gzip.compress(index, mtime=0), None),
                ("zeros after it", gzip.compress(index, mtime=0) + bytes(16), Malformed),
                ("a second member", gzip.compress(index, mtime=0) * 2, Malformed),
                ("past its limit", gzip.compress(bytes((1 << 20) + 1), mtime=0), PastABound)]
        path = os.path.join(self.top, "Packages.gz")
        for name, data, kind in rows:
            with self.subTest(name):
                with open(path, "wb") as f:
                    f.write(data)
                if kind is None:
                    self.assertEqual(repositories.gunzip(path), index)
                else:
                    with refused(kind):
                        repositories.gunzip(path)

    def test_a_repository_holds_a_few_entries(self):
        for count, past in ((16, False), (17, True)):
            with self.subTest(count=count):
                release = os.path.join(self.top, f"release-{count}")
                os.makedirs(os.path.join(release, "apt"))
                for n in range(count):
                    with open(os.path.join(release, "apt", f"f{n}"), "w") as f:
                        f.write("x")
                into = os.path.join(self.top, f"copies-{count}")
                os.mkdir(into)
                directory = os.open(release, os.O_RDONLY | os.O_DIRECTORY)
                self.addCleanup(os.close, directory)
                if not past:
                    self.assertEqual(len(repositories.copy_repository(directory, into, "apt")),
                                     count)
                else:
                    with refused(PastABound):
                        repositories.copy_repository(directory, into, "apt")


class Packages(unittest.TestCase):
    """What each repository holds, and that its package is the release's, is decided
    before any signature is asked of gpgv."""

    def test_a_repository_of_other_files_or_another_package_is_refused(self):
        deb, rpm = NAMES["deb"], NAMES["rpm"]
        sums = {deb: "1" * 64, rpm: "2" * 64}
        apt = {n: "0" * 64 for n in ("InRelease", "Release", "Release.gpg", "Packages",
                                     "Packages.gz")}
        # The words where a row is about what the caller reads: the files named.
        rows = [
            ("apt's .deb of other bytes", repositories.check_apt, dict(apt, **{deb: "3" * 64}),
             Mismatch, None),
            ("apt without its Release.gpg", repositories.check_apt,
             {n: v for n, v in dict(apt, **{deb: sums[deb]}).items() if n != "Release.gpg"},
             Malformed, "apt/ holds InRelease, Packages, Packages.gz, Release, " + deb + ", not"),
            ("rpm's package of other bytes", repositories.check_rpm,
             {rpm: "3" * 64, "repodata/repomd.xml": "0" * 64}, Mismatch, None),
            ("rpm without its package", repositories.check_rpm,
             {"repodata/repomd.xml": "0" * 64}, Mismatch, None),
        ]
        for name, check, files, kind, said in rows:
            # An apt repository's check is told besides whether it is an archived copy.
            archived = (False,) if check is repositories.check_apt else ()
            with self.subTest(name), refused(kind, said):
                check("/nonexistent", files, sums, NAMES, "k.gpg", "F" * 40, *archived)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def rfc2822(seconds):
    return email.utils.formatdate(seconds, usegmt=True)


class Holds(unittest.TestCase):
    """What the repositories' signed indexes list holds the files beside them, each
    held once gpgv, which this table does not ask, has called the indexes good."""

    def setUp(self):
        self.into = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.into)
        self.deb, self.rpm = NAMES["deb"], NAMES["rpm"]
        self.sums = {self.deb: sha256(b"deb"), self.rpm: sha256(b"rpm")}

    def apt(self, packages_gz=None, gz_sum=None, gz_size=0, signed=None):
        """An apt/ of sign-release's form: its Packages.gz as given, listed in Release
        with the sum given or its own and its size off by GZ_SIZE, and InRelease
        signing SIGNED or Release. Its files' sums, and a gpgv that calls it good."""
        apt = os.path.join(self.into, "apt")
        os.makedirs(apt, exist_ok=True)
        packages = (f"Package: ahoj\nArchitecture: amd64\nFilename: ./{self.deb}\n"
                    f"SHA256: {self.sums[self.deb]}\nSize: 3\n").encode()
        gz = packages_gz if packages_gz is not None else gzip.compress(packages, mtime=0)
        now = time.time()
        release = (f"Origin: ahoj\nDate: {rfc2822(now - 86400)}\n"
                   f"Valid-Until: {rfc2822(now + 10 * 86400)}\nSHA256:\n"
                   f" {sha256(packages)} {len(packages)} Packages\n"
                   f" {gz_sum or sha256(gz)} {len(gz) + gz_size} Packages.gz\n").encode()
        contents = {"Packages": packages, "Packages.gz": gz, "Release": release,
                    "InRelease": b"clear-signed", "Release.gpg": b"detached", self.deb: b"deb"}
        for name, data in contents.items():
            with open(os.path.join(apt, name), "wb") as f:
                f.write(data)

        def gpgv(_keyring, _fingerprint, _signature, _data, output=None):
            if output is not None:
                with open(output, "wb") as f:
                    f.write(release if signed is None else signed)
            return "F" * 40, now
        return {n: sha256(d) for n, d in contents.items()}, gpgv

    def test_apt_s_signed_index_holds_the_files_beside_it(self):
        rows = [
            ("as sign-release writes it", {}, False),
            ("InRelease signing another text", {"signed": b"Origin: elsewhere\n"}, True),
            ("Packages.gz of another size than listed", {"gz_size": 1}, True),
            ("Packages.gz of another sum than listed", {"gz_sum": "b" * 64}, True),
            ("Packages.gz another index than Packages",
             {"packages_gz": gzip.compress(b"Package: other\n", mtime=0)}, True),
        ]
        for name, change, differs in rows:
            with self.subTest(name):
                files, gpgv = self.apt(**change)
                check = (self.into, files, self.sums, NAMES, "k.gpg", "F" * 40, False)
                with unittest.mock.patch.object(repositories, "gpgv", gpgv), \
                        unittest.mock.patch("builtins.print"):
                    if not differs:
                        self.assertIsNone(repositories.check_apt(*check))
                    else:
                        with refused(Mismatch):
                            repositories.check_apt(*check)

    def test_rpm_s_metadata_is_held_to_repomd_s_sums(self):
        repo = os.path.join(self.into, "rpm", "repodata")
        os.makedirs(repo)
        common = "http://linux.duke.edu/metadata/common"
        primary = gzip.compress(
            f'<metadata xmlns="{common}"><package><name>ahoj</name><arch>x86_64</arch>'
            f'<checksum type="sha256">{self.sums[self.rpm]}</checksum>'
            f'<location href="{self.rpm}"/></package></metadata>'.encode(), mtime=0)
        for listed, differs in ((sha256(primary), False), ("c" * 64, True)):
            with self.subTest(listed=listed[:4]):
                repomd = ('<repomd xmlns="http://linux.duke.edu/metadata/repo"><data '
                          f'type="primary"><checksum type="sha256">{listed}</checksum>'
                          '<location href="repodata/p.xml.gz"/></data></repomd>').encode()
                contents = {"repodata/repomd.xml": repomd, "repodata/repomd.xml.asc": b"sig",
                            "repodata/p.xml.gz": primary, self.rpm: b"rpm"}
                for name, data in contents.items():
                    with open(os.path.join(self.into, "rpm", name), "wb") as f:
                        f.write(data)
                files = {n: sha256(d) for n, d in contents.items()}
                with unittest.mock.patch.object(repositories, "gpgv"), \
                        unittest.mock.patch("builtins.print"):
                    if not differs:
                        repositories.check_rpm(self.into, files, self.sums, NAMES, "k.gpg",
                                               "F" * 40)
                    else:
                        with refused(Mismatch):
                            repositories.check_rpm(self.into, files, self.sums, NAMES,
                                                   "k.gpg", "F" * 40)


if __name__ == "__main__":
    unittest.main()
