#!/usr/bin/python3
"""The rebuild against the release: each file by the sums taken here, and every
difference counted."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest
import unittest.mock

from common import NAMES, quietly

from verify_release import compare
from verify_release.words import Mismatch


class Compare(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.copies = os.path.join(self.work, "release")
        self.rebuilt = os.path.join(self.work, "rebuilt")
        os.mkdir(self.copies)
        os.mkdir(self.rebuilt)

    def files(self, directory, files):
        found = {}
        for name, data in files.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)
            found[name] = hashlib.sha256(data).hexdigest()
        return found

    def compare(self, mine, theirs):
        sums = self.files(self.copies, mine)
        again = self.files(self.rebuilt, theirs)
        return quietly(compare.compare, sums, self.copies, self.rebuilt, again, NAMES, {})

    def test_the_same_files_are_the_same(self):
        files = {NAMES["deb"]: b"deb", "SHA256SUMS": b"sums\n"}
        self.assertEqual(self.compare(files, files), [])

    def test_every_difference_is_counted(self):
        deb, image = NAMES["deb"], NAMES["image"]
        cases = [
            ("other bytes", {deb: b"deb"}, {deb: b"DEB"}, [deb]),
            ("a file only in the release", {deb: b"deb", image: b"i"}, {deb: b"deb"}, [image]),
            ("a file only in the rebuild", {deb: b"deb"}, {deb: b"deb", image: b"i"}, [image]),
            ("another SHA256SUMS", {deb: b"deb", "SHA256SUMS": b"a\n"},
             {deb: b"deb", "SHA256SUMS": b"b\n"}, ["SHA256SUMS"]),
            ("a record that is no record", {NAMES["record"]: b"a"}, {NAMES["record"]: b"b"},
             [NAMES["record"]]),
            ("two of them", {deb: b"deb", image: b"i"}, {deb: b"DEB", image: b"I"},
             sorted([deb, image])),
        ]
        for name, mine, theirs, different in cases:
            with self.subTest(name):
                self.setUp()
                self.assertEqual(self.compare(mine, theirs), different)

    def test_a_rebuild_that_differs_is_refused_and_kept(self):
        deb = NAMES["deb"]
        different = self.compare({deb: b"deb"}, {deb: b"DEB"})
        # Unconfined, so that no diffoscope runs whether it is installed or not.
        refusal = quietly(compare.keep, different, "/release", self.copies, self.rebuilt,
                          self.work, False)
        self.assertIs(type(refusal), Mismatch)
        self.assertEqual(refusal.keep, self.work)


class Log(unittest.TestCase):
    def test_the_log_s_lines_reach_the_terminal_escaped(self):
        with tempfile.NamedTemporaryFile("wb", delete=False) as f:
            f.write(b"ok\n\x1b]0;title\x07\n\x1b[41mred\n" + b"\xff\n")
        self.addCleanup(os.remove, f.name)
        shown = compare.tail(f.name)
        self.assertNotIn("\x1b", shown)
        self.assertIn("\\x1b]0;title\\x07", shown)
        self.assertIn("\\x1b[41mred", shown)


class InstalledVersions(unittest.TestCase):
    def test_the_record_s_packages_are_held_to_dpkg_s_in_one_question(self):
        here = subprocess.run(["dpkg-query", "--show", "--showformat=${Version}", "dpkg"],
                              capture_output=True, text=True, check=True).stdout
        recorded = {"dpkg": here, "ahoj-not-a-package": "1.0", "dpkg-dev-not-here": "2"}
        recorded.update({f"not-here-{n}": "1" for n in range(1000)})
        asked = []
        run = subprocess.run

        def counted(argv, **kwargs):
            asked.append(argv)
            return run(argv, **kwargs)

        with unittest.mock.patch.object(compare.subprocess, "run", counted):
            differ = compare.installed_versions(recorded)
        self.assertEqual(len(asked), 1, "one dpkg-query for all the packages")
        self.assertEqual(len(differ), 1002)
        self.assertNotIn("dpkg", [p for p, _, _ in differ])
        self.assertIn(("ahoj-not-a-package", "1.0", None), differ)
        self.assertEqual(compare.installed_versions({"dpkg": "0.0"}), [("dpkg", "0.0", here)])

    def test_only_a_package_installed_whole_and_alike_counts_as_installed(self):
        cases = [
            ("installed", "a\tii \t1.0\n", []),
            ("half-installed", "a\tiU \t1.0\n", [("a", "1.0", None)]),
            ("removed, its configuration kept", "a\trc \t1.0\n", [("a", "1.0", None)]),
            ("in two architectures alike", "a\tii \t1.0\na\tii \t1.0\n", []),
            ("in two architectures, two versions", "a\tii \t1.0\na\tii \t2.0\n",
             [("a", "1.0", None)]),
        ]
        for name, said, differ in cases:
            with self.subTest(name):
                answer = subprocess.CompletedProcess([], 0, stdout=said)
                with unittest.mock.patch.object(compare.subprocess, "run", return_value=answer):
                    self.assertEqual(compare.installed_versions({"a": "1.0"}), differ)


if __name__ == "__main__":
    unittest.main()
