#!/usr/bin/python3
"""The verdict's lines: what each says was proved, from what the checks found,
and that none claims more than they found."""
import io
import unittest
import contextlib

from common import COMMIT, TREE

from verify_release import verdict

FACTS = {"commit": COMMIT, "tree": TREE, "version": "1.0.0"}


class Verified(unittest.TestCase):
    def test_the_verified_line_says_what_the_release_is_compared_with(self):
        # cloned, tools, unconfined: the words that must be there, and those that must not.
        rows = [
            ("from the archive alone", None, [], False,
             ["what its source archive (tree " + TREE, "cannot tell whether a newer release"],
             ["commit " + COMMIT, "unconfined", "other versions"]),
            ("from a clone, the newest", ("/c", "HEAD", 0), [], False,
             [f"commit {COMMIT} (tree {TREE}) of /c", "No commit of HEAD is newer."],
             ["older release", "cannot tell"]),
            ("one commit newer", ("/c", "v1", 1), [], False,
             ["It is an older release: v1 has 1 commit after it."], ["1 commits"]),
            ("three commits newer", ("/c", "v1", 3), [], False,
             ["v1 has 3 commits after it."], ["No commit"]),
            ("other tools", None, ["dpkg", "rpm"], False,
             ["here made with other versions of dpkg, rpm than the record's"], []),
            ("unconfined", ("/c", "HEAD", 0), [], True,
             ["The rebuild ran unconfined, with your rights (--unconfined-rebuild)."], []),
        ]
        for name, cloned, tools, unconfined, said, unsaid in rows:
            with self.subTest(name):
                line = verdict.verdict(FACTS, tools, unconfined, cloned)
                self.assertTrue(line.startswith("verified: "), line)
                self.assertIn("It is version 1.0.0.", line)
                for words in said:
                    self.assertIn(words, line)
                for words in unsaid:
                    self.assertNotIn(words, line)

    def test_trust_is_claimed_only_from_a_signature_or_a_clone(self):
        # signed_at, cloned: the trust lines' openings.
        rows = [
            ("neither", None, None, ["trust: none. Nothing ties this source archive"]),
            ("signed", 1798675200, None, ["trust: SHA256SUMS is signed by the key that you "
                                          "pinned (FPR), on 2026-12-31 00:00 UTC"]),
            ("cloned", None, ("/c", "v1", 0), [f"trust: the release is built from commit "
                                               f"{COMMIT}, which v1 of your clone /c holds"]),
            ("both", 1798675200, ("/c", "v1", 0), ["trust: SHA256SUMS is signed",
                                                   "trust: the release is built from"]),
        ]
        for name, signed_at, cloned, openings in rows:
            with self.subTest(name):
                lines = verdict.trust(FACTS, signed_at, "FPR", cloned)
                self.assertEqual(len(lines), len(openings), lines)
                for line, opening in zip(lines, openings):
                    self.assertTrue(line.startswith(opening), line)

    def test_a_kept_copy_says_that_its_repository_expired(self):
        self.assertEqual(verdict.archived(FACTS), "")
        self.assertIn("expired on Mon, 01 Feb 2027 00:00:00 UTC, so newer releases may exist",
                      verdict.archived({**FACTS, "expired": "Mon, 01 Feb 2027 00:00:00 UTC"}))

    def test_the_printed_verdict_names_the_tools_that_make_the_release_alone(self):
        facts = {**FACTS, "uncounted": "memory (no memory cgroup)"}
        differ = [("dpkg", "1.21.22", "1.21.23"), ("libcurl4", "7.88.1-10", "7.88.1-11")]
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            verdict.say_verdict(False, facts, None, None, differ, None)
        first = printed.getvalue().splitlines()[0]
        self.assertIn("other versions of dpkg than", first)
        self.assertNotIn("libcurl4", first)
        self.assertTrue(first.endswith("Its bounds were watched, not counted by the kernel: "
                                       "its memory (no memory cgroup)."), first)


if __name__ == "__main__":
    unittest.main()
