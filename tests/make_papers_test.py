#!/usr/bin/python3
"""The release's papers (packaging/release_papers) in-process, and
packaging/make-papers over them: the table of the release's files and the
version of a SHA256SUMS, the fields' forms, the papers that list the files
(the build record and SHA256SUMS byte for byte), the RPM's change log, and
the command line that the build calls."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(HERE, "packaging"))
from release_papers import interpreter  # noqa: E402

interpreter.with_debian_python()

import changelog  # noqa: E402
from release_papers import fields, masks, record, sums, table  # noqa: E402
from release_papers.error import PapersError  # noqa: E402

MAKE_PAPERS = os.path.join(HERE, "packaging", "make-papers")
RELEASE = table.release()
# A table whose SHA256SUMS names no version: it lists the same files for both.
UNVERSIONED = """
source  ahoj-{version}.tar.gz  record  source  the source archive
first   ahoj-1.0.0.tar.gz      sums    paper   a file of the same name in each release
second  ahoj-2.0.0.tar.gz      sums    paper   and another
"""


class Table(unittest.TestCase):
    def test_every_artefact_is_named_for_the_version(self):
        artefacts = RELEASE.artefacts("2.3.4")
        names = RELEASE.names("2.3.4")
        self.assertEqual(names["deb"], "ahoj_2.3.4_amd64.deb")
        self.assertEqual(names["record"], "ahoj_2.3.4_amd64.buildinfo")
        self.assertTrue(all("2.3.4" in a["name"] and "{" not in a["name"] for a in artefacts))
        self.assertEqual(len(names), len(artefacts), "a kind given twice")

    def test_which_paper_lists_which_file(self):
        artefacts = RELEASE.artefacts("1.0.0")

        def kinds(paper):
            return [a["kind"] for a in table.listed_in(paper, artefacts)]

        self.assertEqual(kinds("record"), ["deb", "rpm", "srpm", "source", "provenance"])
        self.assertEqual(kinds("provenance"), ["deb", "rpm", "archive", "image", "srpm", "source"])
        self.assertEqual(kinds("bom"), kinds("provenance") + ["provenance"])
        self.assertEqual(len(kinds("sums")), len(artefacts))
        self.assertEqual(RELEASE.listed("record", "1.0.0"),
                         [a["name"] for a in table.listed_in("record", artefacts)])
        self.assertTrue(all(a["relation"] in ("holds", "source", "describes", "paper")
                            for a in artefacts))

    def test_a_sha256sums_gives_the_one_version_that_fits_it(self):
        listed = RELEASE.listed("sums", "1.0.0")
        self.assertEqual(RELEASE.version_of(reversed(listed)), "1.0.0")
        self.assertEqual(RELEASE.version_of(RELEASE.listed("sums", "12.3.45")), "12.3.45")
        mixed = [n.replace("1.0.0", "2.0.0") if n != RELEASE.names("1.0.0")["source"] else n
                 for n in listed]
        cases = [
            ("a file missing", RELEASE, listed[1:], "but none"),
            ("a file more", RELEASE, listed + ["stray.txt"], "but none"),
            ("a source of another version than the rest", RELEASE, mixed, "but none"),
            ("no source", RELEASE, listed[:2], "but none"),
            ("two versions that fit", table.Table(UNVERSIONED),
             ["ahoj-1.0.0.tar.gz", "ahoj-2.0.0.tar.gz"], "but those of 1.0.0 and 2.0.0"),
        ]
        for name, of, names, said in cases:
            with self.subTest(name):
                with self.assertRaises(PapersError) as refused:
                    of.version_of(names, "the SHA256SUMS")
                self.assertIn("the SHA256SUMS does not list the files of one release",
                              str(refused.exception))
                self.assertIn(said, str(refused.exception))


class Fields(unittest.TestCase):
    def test_a_package_s_url_escapes_what_a_purl_must(self):
        cases = [
            ("a plain version", "cmake", "3.25.1-1", "3.25.1-1"),
            ("an epoch", "zlib1g", "1:1.2.13.dfsg-1", "1%3A1.2.13.dfsg-1"),
            ("a plus", "tar", "1.34+dfsg-1.2+deb12u1", "1.34%2Bdfsg-1.2%2Bdeb12u1"),
            ("an epoch and a tilde", "x", "2:1.0~rc1+b1", "2%3A1.0~rc1%2Bb1"),
        ]
        for name, package, version, quoted in cases:
            with self.subTest(name):
                uri = fields.purl(package, version, "debian-12", "all")
                self.assertEqual(uri,
                                 f"pkg:deb/debian/{package}@{quoted}?arch=all&distro=debian-12")
                self.assertEqual(fields.package_of_purl(uri), (package, version))
                self.assertRegex(uri, masks.package_uri(package, version))
        self.assertIsNone(fields.package_of_purl("https://example.invalid/x"))

    def test_each_record_line_reads_back_as_written(self):
        entry = fields.package("libc6", "2.36-9+deb12u4")
        self.assertEqual(fields.PACKAGE.fullmatch(entry).groups(), ("libc6", "2.36-9+deb12u4"))
        self.assertEqual(fields.VARIABLE.fullmatch(fields.variable("TZ", "UTC")).groups(),
                         ("TZ", "UTC"))
        line = " " + fields.checksum("0" * 64, 12, "ahoj-1.0.0.provenance.json")
        self.assertTrue(fields.checksum_line("sha256", "ahoj-1.0.0.provenance.json")
                        .fullmatch(line))
        self.assertFalse(fields.checksum_line("sha1", "ahoj-1.0.0.provenance.json")
                         .fullmatch(line))
        self.assertEqual(fields.continued(["a", "b"], ","), "\n a,\n b")


class Papers(unittest.TestCase):
    def setUp(self):
        self.release = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.release)
        self.artefacts = RELEASE.artefacts("1.0.0")
        for artefact in self.artefacts:
            with open(os.path.join(self.release, artefact["name"]), "wb") as f:
                f.write(artefact["kind"].encode())

    def test_the_record_as_deb_buildinfo_lays_it_out(self):
        settings = {"release": self.release, "version": "1.0.0", "epoch": "1798761600",
                    "commit": "a" * 40, "tree": "b" * 40,
                    "build_depends_list": ["cmake (= 3.25.1-1)", "tar (= 1.34)"],
                    "SETTINGS": ["AHOJ_LIBC=musl", "CMAKE_CXX_FLAGS="]}
        text = record.record(settings, self.artefacts, {"built_using": "musl (= 1.2.3-1)"})
        lines = text.splitlines()
        self.assertEqual(lines[:6], ["Format: 1.0", "Source: ahoj", "Binary: ahoj",
                                     "Architecture: amd64", "Version: 1.0.0", "Checksums-Md5:"])
        self.assertEqual(lines[6], f" {hashlib.md5(b'deb').hexdigest()} 3 ahoj_1.0.0_amd64.deb")
        self.assertIn("Installed-Build-Depends:\n cmake (= 3.25.1-1),\n tar (= 1.34)\n", text)
        self.assertIn('Environment:\n LC_ALL="C"\n SOURCE_DATE_EPOCH="1798761600"\n TZ="UTC"\n',
                      text)
        self.assertTrue(text.endswith("Build-Settings:\n AHOJ_LIBC=musl\n CMAKE_CXX_FLAGS=\n"
                                      "Static-Built-Using: musl (= 1.2.3-1)\n"), text)
        written = [line.split(":", 1)[0] for line in lines if not line.startswith(" ")]
        self.assertEqual(written, [
            "Format", "Source", "Binary", "Architecture", "Version", "Checksums-Md5",
            "Checksums-Sha1", "Checksums-Sha256", "Build-Architecture", "Installed-Build-Depends",
            "Environment", "Commit", "Tree", "Build-Settings", "Static-Built-Using"])
        self.assertEqual(written, list(fields.RECORD_FIELDS), "read back in another order")

    def test_sums_of_exactly_the_tables_files(self):
        text = sums.sums(self.release, self.artefacts)
        self.assertEqual(text.splitlines()[0],
                         f"{hashlib.sha256(b'srpm').hexdigest()}  ahoj-1.0.0-1.src.rpm")
        self.assertEqual(len(text.splitlines()), len(self.artefacts))
        self.assertEqual(sorted(sums.names_listed(text)), sorted(RELEASE.listed("sums", "1.0.0")))
        with open(os.path.join(self.release, "stray.txt"), "w") as f:
            f.write("not in the table")
        with self.assertRaises(PapersError) as refused:
            sums.sums(self.release, self.artefacts)
        self.assertIn("stray.txt", str(refused.exception))


class CommandLine(unittest.TestCase):
    """packaging/make-papers as the build, packaging/sign-release and CI run it."""

    def run_papers(self, *arguments):
        return subprocess.run([sys.executable, MAKE_PAPERS, *arguments], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL)

    def test_names_and_the_version_of_a_sha256sums(self):
        ran = self.run_papers("names", "2.3.4")
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(ran.stdout.splitlines(),
                         [f"{k}={n}" for k, n in RELEASE.names("2.3.4").items()])
        with tempfile.NamedTemporaryFile("w", delete=False) as f:
            f.write("".join(f"{'0' * 64}  {n}\n" for n in RELEASE.listed("sums", "2.3.4")))
        self.addCleanup(os.remove, f.name)
        ran = self.run_papers("version-of", f.name)
        self.assertEqual((ran.returncode, ran.stdout), (0, "2.3.4\n"), ran.stderr)

    def test_what_it_refuses_it_says_in_its_own_name(self):
        with tempfile.NamedTemporaryFile("w", delete=False) as f:
            f.write(f"{'0' * 64}  ahoj-2.3.4.tar.gz\n")
        self.addCleanup(os.remove, f.name)
        cases = [
            ("a SHA256SUMS of no release", ("version-of", f.name),
             f"packaging/make-papers: {f.name} does not list the files of one release"),
            ("a file of no package", ("owners", f.name),
             f"packaging/make-papers: {f.name}, which made part of the release, is in no"),
            ("too many arguments", ("names", "1", "2"), "packaging/make-papers SETTINGS.json\n"),
        ]
        for name, arguments, said in cases:
            with self.subTest(name):
                ran = self.run_papers(*arguments)
                self.assertEqual(ran.returncode, 1)
                self.assertIn(said, ran.stderr)


CHANGELOG = """ahoj (1.0.1) unstable; urgency=medium

  * A fix; and more,
    on two lines.

  * An item after a blank line, which Debian allows.

 -- A. Maintainer <a@example.org>  Mon, 4 Jan 2027 10:00:00 +0000

ahoj (1.0.0) unstable; urgency=medium

  * First release.

 -- ahoj maintainers <maintainers@ahoj.invalid>  Sun, 20 Dec 2026 00:00:00 +0000
"""


class RpmChangelog(unittest.TestCase):
    def test_every_entry_newest_first_an_item_a_line(self):
        with tempfile.NamedTemporaryFile("w", suffix=".changelog", delete=False) as f:
            f.write(CHANGELOG)
        self.addCleanup(os.remove, f.name)
        self.assertEqual(changelog.rpm_changelog(f.name), """\
* Mon Jan 04 2027 A. Maintainer <a@example.org> - 1.0.1-1
- A fix; and more, on two lines.
- An item after a blank line, which Debian allows.

* Sun Dec 20 2026 ahoj maintainers <maintainers@ahoj.invalid> - 1.0.0-1
- First release.""")


class ChangelogFacts(unittest.TestCase):
    def written(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".in", delete=False) as f:
            f.write(text)
        self.addCleanup(os.remove, f.name)
        return f.name

    def facts(self, text):
        return changelog.changelog_facts(self.written(text))

    def rpm_changelog(self, text):
        return changelog.rpm_changelog(self.written(text))

    def test_the_newest_entry_gives_the_version_and_its_day(self):
        # Its day at midnight UTC, as rpmbuild dates the RPM's change log.
        self.assertEqual(self.facts(CHANGELOG), ("1.0.1", 1799020800))
        # The day as the entry writes it, whatever its offset.
        ahead = CHANGELOG.replace("Mon, 4 Jan 2027 10:00:00 +0000",
                                  "Mon, 4 Jan 2027 01:00:00 +0200")
        self.assertEqual(self.facts(ahead), ("1.0.1", 1799020800))
        self.assertIn("* Mon Jan 04 2027 ", self.rpm_changelog(ahead))
        tree = os.path.join(HERE, "packaging", "changelog.in")
        with open(tree, encoding="utf-8") as f:
            self.assertIn("@AHOJ_MAINTAINER@", f.read())
        version, seconds = changelog.changelog_facts(tree)
        self.assertRegex(version, r"^[0-9]+\.[0-9]+\.[0-9]+$")
        self.assertGreater(seconds, 0)

    def test_a_log_that_is_none_is_refused_in_words(self):
        with self.assertRaises(SystemExit) as refused:
            self.rpm_changelog("not a change log\n")
        self.assertIn("is not a Debian change log", str(refused.exception))

    def test_each_faulty_log_is_refused(self):
        older = CHANGELOG.replace("Mon, 4 Jan 2027", "Mon, 14 Dec 2026")
        cases = [
            ("an older version on top", CHANGELOG.replace("ahoj (1.0.1)", "ahoj (0.9.0)"),
             "is not newer than the entry 1.0.0"),
            ("the same version twice", CHANGELOG.replace("ahoj (1.0.1)", "ahoj (1.0.0)"),
             "is not newer than the entry 1.0.0"),
            ("an earlier date on top", older, "is not newer than the entry 1.0.0"),
            ("a version of two numbers", CHANGELOG.replace("ahoj (1.0.1)", "ahoj (1.1)"),
             "is not of ahoj with a version of three numbers"),
            ("another package", CHANGELOG.replace("ahoj (1.0.1)", "other (1.0.1)"),
             "is not of ahoj"),
            ("no entry", "", "is not a Debian change log"),
            ("not a change log", "ahoj 1.0.1\n", "is not a Debian change log"),
        ]
        for name, text, said in cases:
            with self.subTest(name):
                with self.assertRaises(SystemExit) as refused:
                    self.facts(text)
                self.assertIn(said, str(refused.exception))


if __name__ == "__main__":
    unittest.main()
