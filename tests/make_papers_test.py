#!/usr/bin/python3
"""packaging/make-papers in-process: the table of the release's files, the
papers that list them (the build record and SHA256SUMS byte for byte), and
the RPM's change log."""
import hashlib
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(HERE, "packaging"))
import programs  # noqa: E402

programs.with_debian_python()

import changelog  # noqa: E402

mp = programs.load("make-papers")


class Table(unittest.TestCase):
    def test_every_artefact_is_named_for_the_version(self):
        table = mp.artefacts("2.3.4")
        names = {a["kind"]: a["name"] for a in table}
        self.assertEqual(names["deb"], "ahoj_2.3.4_amd64.deb")
        self.assertEqual(names["record"], "ahoj_2.3.4_amd64.buildinfo")
        self.assertTrue(all("2.3.4" in a["name"] and "{" not in a["name"] for a in table))
        self.assertEqual(len(names), len(table), "a kind given twice")

    def test_which_paper_lists_which_file(self):
        table = mp.artefacts("1.0.0")

        def kinds(paper):
            return [a["kind"] for a in mp.listed_in(paper, table)]

        self.assertEqual(kinds("record"), ["deb", "rpm", "srpm", "source", "provenance"])
        self.assertEqual(kinds("provenance"), ["deb", "rpm", "archive", "image", "srpm", "source"])
        self.assertEqual(kinds("bom"), kinds("provenance") + ["provenance"])
        self.assertEqual(len(kinds("sums")), len(table))
        self.assertTrue(all(a["relation"] in ("holds", "source", "describes", "paper")
                            for a in table))


class Papers(unittest.TestCase):
    def setUp(self):
        self.release = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.release)
        self.table = mp.artefacts("1.0.0")
        for artefact in self.table:
            with open(os.path.join(self.release, artefact["name"]), "wb") as f:
                f.write(artefact["kind"].encode())

    def test_the_record_as_deb_buildinfo_lays_it_out(self):
        settings = {"release": self.release, "version": "1.0.0", "epoch": "1798761600",
                    "commit": "a" * 40, "tree": "b" * 40,
                    "build_depends_list": ["cmake (= 3.25.1-1)", "tar (= 1.34)"],
                    "SETTINGS": ["AHOJ_LIBC=musl", "CMAKE_CXX_FLAGS="]}
        text = mp.record(settings, self.table, {"built_using": "musl (= 1.2.3-1)"})
        lines = text.splitlines()
        self.assertEqual(lines[:6], ["Format: 1.0", "Source: ahoj", "Binary: ahoj",
                                     "Architecture: amd64", "Version: 1.0.0", "Checksums-Md5:"])
        self.assertEqual(lines[6], f" {hashlib.md5(b'deb').hexdigest()} 3 ahoj_1.0.0_amd64.deb")
        self.assertIn("Installed-Build-Depends:\n cmake (= 3.25.1-1),\n tar (= 1.34)\n", text)
        self.assertIn('Environment:\n LC_ALL="C"\n SOURCE_DATE_EPOCH="1798761600"\n TZ="UTC"\n',
                      text)
        self.assertTrue(text.endswith("Build-Settings:\n AHOJ_LIBC=musl\n CMAKE_CXX_FLAGS=\n"
                                      "Static-Built-Using: musl (= 1.2.3-1)\n"), text)

    def test_sums_of_exactly_the_tables_files(self):
        text = mp.sums(self.release, self.table)
        self.assertEqual(text.splitlines()[0],
                         f"{hashlib.sha256(b'srpm').hexdigest()}  ahoj-1.0.0-1.src.rpm")
        self.assertEqual(len(text.splitlines()), len(self.table))
        with open(os.path.join(self.release, "stray.txt"), "w") as f:
            f.write("not in the table")
        with self.assertRaises(SystemExit) as refused:
            mp.sums(self.release, self.table)
        self.assertIn("stray.txt", str(refused.exception))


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
