#!/usr/bin/python3
"""What may reach a terminal, and what counts as one line."""
import unittest

import common  # noqa: F401

from verify_release.words import one_line, plain_lines, shown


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
