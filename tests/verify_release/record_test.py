#!/usr/bin/python3
"""The build record: its fields, its settings, and its sums held to the files."""
import hashlib
import os
import shutil
import tempfile
import unittest

from common import COMMIT, NAMES, RECORD, TREE, refused

from release_papers import fields

from verify_release import project, record
from verify_release.words import Malformed, Mismatch, PastABound


def settings(**changed):
    """The release's settings as a build of the project's release has them."""
    chosen = {name: sorted(values)[0] for name, values in project.allowed_settings().items()}
    chosen["AHOJ_MAINTAINER"] = "ahoj maintainers <maintainers@ahoj.invalid>"
    chosen.update(changed)
    return [f"{name}={value}" for name, value in chosen.items() if value is not None]


class Settings(unittest.TestCase):
    def test_the_release_settings_are_taken(self):
        self.assertIsInstance(record.check_settings(settings()), list)

    def test_many_wrong_settings_are_counted_not_listed(self):
        with refused(Malformed) as caught:
            record.check_settings(settings() + [f"X{n}=1" for n in range(25)])
        said = str(caught.exception)
        self.assertEqual(said.count("refused setting: "), 6)
        self.assertIn("refused setting: and 20 more\n", said)

    def test_each_wrong_setting_is_refused_in_its_own_words(self):
        cases = [
            ("a launcher", settings(CMAKE_CXX_COMPILER_LAUNCHER="/bin/sh"),
             "CMAKE_CXX_COMPILER_LAUNCHER=/bin/sh: the release takes ''"),
            ("flags of its own", settings(CMAKE_CXX_FLAGS="-Dputs=system"),
             "CMAKE_CXX_FLAGS=-Dputs=system: the release takes ''"),
            ("a setting off the list", settings() + ["CMAKE_C_COMPILER_LAUNCHER=/bin/sh"],
             "CMAKE_C_COMPILER_LAUNCHER=/bin/sh: not a setting that the release takes"),
            ("a setting without =", settings(CMAKE_CXX_COMPILER_LAUNCHER=None)
             + ["CMAKE_CXX_COMPILER_LAUNCHER"],
             "CMAKE_CXX_COMPILER_LAUNCHER: not a setting that the release takes"),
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
            with self.subTest(name), refused(Malformed, said) as caught:
                record.check_settings(given)
            self.assertIn("nothing was built", str(caught.exception))


class Record(unittest.TestCase):
    def read(self, text):
        return record.parse_record(text if isinstance(text, str) else text.decode(
            "utf-8", "surrogateescape"))

    def test_a_record_of_ours_is_read(self):
        facts = self.read(RECORD)
        self.assertEqual(facts["version"], "1.0.0")
        self.assertEqual(facts["commit"], COMMIT)
        self.assertEqual(facts["epoch"], "1798761600")
        self.assertEqual(facts["packages"], {"cmake": "3.25.1-1", "tar": "1.34+dfsg-1.2+deb12u1"})
        self.assertEqual(facts["settings"], ["CMAKE_BUILD_TYPE=Release"])

    def test_each_faulty_record_is_refused(self):
        cases = [
            ("a tab", RECORD.replace("Source: ahoj", "Source:\tahoj"), "one paragraph of lines"),
            ("U+2028 inside a line", RECORD.replace("Binary: ahoj", "Binary: a\u2028hoj"),
             "one paragraph of lines"),
            ("U+0085 inside a line", RECORD.replace("Binary: ahoj", "Binary: a\x85hoj"),
             "one paragraph of lines"),
            ("U+2028 after Source", RECORD.replace("Source: ahoj", "Source: ahoj\u2028"),
             "one paragraph of lines"),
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
            ("a commit of 41 digits", RECORD.replace(f"Commit: {COMMIT}", f"Commit: {COMMIT}a"),
             "the record's Commit is not"),
            ("a tree of 39 digits", RECORD.replace(f"Tree: {TREE}", f"Tree: {TREE[1:]}"),
             "the record's Tree is not"),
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
            ("an unquoted variable", RECORD.replace(' TZ="UTC"', " TZ=UTC"), "Environment is not"),
            ("a variable given twice", RECORD.replace(' TZ="UTC"', ' TZ="UTC"\n TZ="UTC"'),
             "Environment is not"),
            ("a package without a version", RECORD.replace(" cmake (= 3.25.1-1),", " cmake,"),
             "Installed-Build-Depends holds cmake"),
            ("no packages", RECORD.replace("Static-Built-Using: musl (= 1.2.3-1)",
                                           "Static-Built-Using: "),
             "Static-Built-Using holds"),
            ("alternatives", RECORD.replace(" cmake (= 3.25.1-1),",
                                            " cmake (= 3.25.1-1) | tar (= 1),"),
             "Installed-Build-Depends holds cmake (= 3.25.1-1) | tar (= 1)"),
            ("a package twice", RECORD.replace(" cmake (= 3.25.1-1),",
                                               " cmake (= 3.25.1-1),\n cmake (= 3),"),
             "Installed-Build-Depends holds cmake (= 3)"),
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
            ("2,001 lines", RECORD.replace("Build-Settings:\n", "Build-Settings:\n"
                                           + " A=1\n" * 1977),
             "has 2001 lines, more than the 2000 that a record of this project may have"),
        ]
        for name, text, said in cases:
            kind = PastABound if "more than the 2000" in said else Malformed
            with self.subTest(name), refused(kind, said):
                self.read(text)

    def test_a_record_that_is_not_UTF_8_is_refused(self):
        with tempfile.NamedTemporaryFile("wb", suffix=".buildinfo", delete=False) as f:
            f.write(RECORD.encode() + b"\xff")
        self.addCleanup(os.remove, f.name)
        with refused(Malformed, "is not utf-8 text"):
            record.read_record(f.name)


class Sums(unittest.TestCase):
    """Each of the record's Checksums fields names the files, in the table's order,
    with each one's digest and size: a record that says otherwise is refused."""

    def setUp(self):
        self.copies = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.copies)
        self.listed = [NAMES["deb"], NAMES["provenance"]]
        for name, data in zip(self.listed, (b"deb", b"{}\n")):
            with open(os.path.join(self.copies, name), "wb") as f:
                f.write(data)

    def checksums(self):
        found = {}
        for field, algorithm in fields.CHECKSUMS:
            found[field] = []
            for name in self.listed:
                with open(os.path.join(self.copies, name), "rb") as f:
                    data = f.read()
                found[field].append(f"{hashlib.new(algorithm, data).hexdigest()} {len(data)} "
                                    f"{name}")
        return found

    def test_sums_that_fit_are_taken(self):
        record.hold_sums({"checksums": self.checksums()}, self.copies, self.listed)

    def test_each_sum_that_does_not_fit_is_refused(self):
        def changed(field, edit):
            found = self.checksums()
            found[field] = edit(found[field])
            return found

        cases = [
            ("a wrong SHA-256", changed("Checksums-Sha256", lambda e: ["0" * 64 + e[0][64:]]
                                        + e[1:]), "Checksums-Sha256 entry 0000"),
            ("a wrong MD5 of the provenance", changed("Checksums-Md5", lambda e: [
                e[0], "0" * 32 + e[1][32:]]), "Checksums-Md5 entry 0000"),
            ("one more line", changed("Checksums-Md5", lambda e: e + [e[1]]), "Checksums-Md5"),
            ("a file left out", changed("Checksums-Sha1", lambda e: e[:1]),
             "Checksums-Sha1 entry a file missing"),
            ("another size", changed("Checksums-Sha256", lambda e: [
                e[0].replace(" 3 ", " 4 "), e[1]]), "Checksums-Sha256 entry"),
            ("another order", changed("Checksums-Sha256", lambda e: e[::-1]), "Checksums-Sha256"),
        ]
        for name, checksums, said in cases:
            with self.subTest(name), refused(Mismatch, said):
                record.hold_sums({"checksums": checksums}, self.copies, self.listed)


if __name__ == "__main__":
    unittest.main()
