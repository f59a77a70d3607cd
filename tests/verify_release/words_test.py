#!/usr/bin/python3
"""The refusal's kinds, what may reach a terminal, and what counts as one line."""
import ast
import os
import unittest

from common import TOP, refused

from verify_release import words
from verify_release.words import (KINDS, Malformed, Mismatch, Missing, Refusal, one_line,
                                  plain_lines, shown)


class Kinds(unittest.TestCase):
    def test_each_kind_is_a_refusal_with_a_code_of_its_own_and_a_meaning(self):
        codes = [kind.code for kind in KINDS]
        self.assertEqual(len(set(codes)), len(codes), codes)
        self.assertNotIn(Refusal.code, codes)
        for kind in KINDS:
            with self.subTest(kind.__name__):
                self.assertTrue(issubclass(kind, Refusal))
                self.assertRegex(kind.code, r"^[a-z]+$")
                self.assertTrue(kind.__doc__)
                raised = kind("words", keep="/kept")
                self.assertEqual((str(raised), raised.keep), ("words", "/kept"))

    def test_the_kinds_are_all_that_words_holds(self):
        found = {v for v in vars(words).values()
                 if isinstance(v, type) and issubclass(v, Refusal) and v is not Refusal}
        self.assertEqual(found, set(KINDS))

    def test_every_refusal_of_a_sorted_module_is_of_a_kind(self):
        package = os.path.join(TOP, "packaging", "verify_release")
        plain = []
        for directory, _, names in os.walk(package):
            for name in sorted(n for n in names if n.endswith(".py")):
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8") as f:
                    tree = ast.parse(f.read())
                plain += [f"{os.path.relpath(path, package)}:{node.lineno}"
                          for node in ast.walk(tree) if isinstance(node, ast.Call)
                          and getattr(node.func, "id", None) == "Refusal"]
        self.assertEqual(plain, [], "a plain Refusal raised: give it its kind")

    def test_a_table_s_refusal_of_another_kind_fails_naming_both(self):
        """What the tables assert with: the kind itself, neither one above nor below."""
        rows = [
            ("another kind", Mismatch, Malformed("x"), None,
             "expected Mismatch (differs), raised Malformed (form): x"),
            ("a kind below", Malformed, Missing("x"), None,
             "expected Malformed (form), raised Missing (missing): x"),
            ("the kind above", Missing, Malformed("x"), None,
             "expected Missing (missing), raised Malformed (form): x"),
            ("other words", Mismatch, Mismatch("x"), "y",
             "the Mismatch (differs) does not say 'y': x"),
            ("nothing raised", Mismatch, None, None,
             "expected Mismatch (differs), nothing was raised"),
        ]
        for name, kind, raised, said, failure in rows:
            with self.subTest(name), self.assertRaises(AssertionError) as failed:
                with refused(kind, said):
                    if raised:
                        raise raised
            self.assertEqual(str(failed.exception), failure)
        with refused(Mismatch, "x") as found:
            raise Mismatch("a x b")
        self.assertEqual(str(found.exception), "a x b")


class Words(unittest.TestCase):
    def test_one_line(self):
        for value, taken in [("A. Maintainer <a@b.org>", True), ("", False), ("a;b", False),
                             ("a\nb", False), ("a\u202eb", False), ("a\u2028b", False),
                             ("Čeněk Šťastný <c@d.cz>", True)]:
            with self.subTest(value=value):
                self.assertEqual(one_line(value), taken)

    def test_plain_lines(self):
        for value, taken in [("a\nb\n", True), ("a\u2028b\n", False), ("a\x85b\n", False),
                             ("a\rb\n", False), ("a\x1cb\n", False), ("a\tb\n", False),
                             ("Čeněk\n", True)]:
            with self.subTest(value=value):
                self.assertEqual(plain_lines(value), taken)

    def test_shown_escapes_what_a_terminal_would_act_on(self):
        for value, seen in [("plain", "plain"), ("a\x1b[2Jb", "a\\x1b[2Jb"),
                            ("a\u202eb", "a\\u202eb"), ("\x1b]0;title\x07", "\\x1b]0;title\\x07")]:
            with self.subTest(value=value):
                self.assertEqual(shown(value), seen)


if __name__ == "__main__":
    unittest.main()
