#!/usr/bin/python3
"""The project's facts as the verifier reads them: each release file's name
told apart where the verifier tells it by its name, the settings and the signing numbers read
from the files that hold them, the packages that make the release named as
Debian names them."""
import re
import unittest

import common  # noqa: F401 the package on the path

from release_papers import fields, table

from verify_release import project, untrusted


class Facts(unittest.TestCase):
    def test_each_file_is_told_by_its_name_as_the_verifier_tells_it(self):
        # The kinds that the verifier picks out by a name's pattern: the record
        # among the files listed, and those with a limit of their own.
        told = {"record", *untrusted.KIND_LIMITS}
        for version in ("1.0.0", "12.34.567"):
            names = table.release().names(version)
            self.assertEqual(len(set(names.values())), len(names))
            for kind, name in names.items():
                with self.subTest(version=version, kind=kind):
                    matching = {other for other in told
                                if re.fullmatch(table.release().name_pattern(other), name)}
                    self.assertEqual(matching, {kind} & told)
                    self.assertEqual(untrusted.limit_of(name),
                                     untrusted.KIND_LIMITS.get(kind, untrusted.FILE_LIMIT))
                    pattern = table.release().name_pattern(kind, re.escape(version))
                    self.assertTrue(re.fullmatch(pattern, name))
                    self.assertIsNone(re.fullmatch(table.release().name_pattern(kind, "9.9.9"),
                                                   name))
                    # Each character but the version's is itself: a dot is no wildcard.
                    for n, c in enumerate(name):
                        if c == ".":
                            other = name[:n] + "x" + name[n + 1:]
                            self.assertIsNone(re.fullmatch(pattern, other), other)

    def test_the_signing_numbers_are_those_that_sign_release_sets(self):
        with open(f"{project.HERE}/packaging/sign-release", encoding="utf-8") as f:
            script = f.read()
        for name in ("VALID_DAYS", "FUTURE_SKEW"):
            with self.subTest(name):
                value = project.signing_setting(name)
                self.assertIsInstance(value, int)
                self.assertGreater(value, 0)
                code = [line for line in script.splitlines() if not line.lstrip().startswith("#")]
                self.assertIn(f"{name}={value}", code)
                self.assertTrue(any(re.search(rf"\b{name}\b", line) for line in code
                                    if line != f"{name}={value}"), f"{name} is not used")

    def test_the_release_settings_are_read_with_each_value(self):
        allowed = project.allowed_settings()
        self.assertTrue(allowed)
        for name, values in allowed.items():
            with self.subTest(name):
                self.assertRegex(name, r"[A-Z][A-Z0-9_]*")
                self.assertNotIn("#", name)
                self.assertTrue(values)

    def test_the_makers_are_debian_packages_each_with_what_it_makes(self):
        for name, makes in project.MAKERS.items():
            with self.subTest(name):
                self.assertTrue(fields.PACKAGE.fullmatch(fields.package(name, "1.0")), name)
                self.assertTrue(makes.strip())


if __name__ == "__main__":
    unittest.main()
