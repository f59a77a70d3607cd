#!/usr/bin/python3
"""The clone: the recorded commit must be a branch's or a tag's, or an ancestor;
its copy for the rebuild is made with none of the caller's git settings."""
import os
import shutil
import subprocess
import tempfile
import unittest
import unittest.mock

from common import refused

from verify_release import source
from verify_release.words import Mismatch, Setup


def git(repository, *argv):
    return subprocess.run(["git", "-C", repository, "-c", "user.name=t", "-c",
                           "user.email=t@ahoj.invalid", *argv], check=True, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.strip()


class Reachable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.clone = tempfile.mkdtemp()
        git(cls.clone, "init", "-q", "-b", "main")
        cls.commits = []
        for n in range(3):
            git(cls.clone, "commit", "-q", "--allow-empty", "-m", f"commit {n}")
            cls.commits.append(git(cls.clone, "rev-parse", "HEAD"))
        git(cls.clone, "tag", "v1.0.0", cls.commits[1])
        git(cls.clone, "branch", "old", cls.commits[0])
        # A ref that is no branch nor tag, as notes or a stash keep one.
        git(cls.clone, "update-ref", "refs/kept/first", cls.commits[0])
        os.mkdir(os.path.join(cls.clone, "sub"))
        cls.loose = git(cls.clone, "commit-tree", "-p", "HEAD", "-m", "no ref", "HEAD^{tree}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.clone)

    def test_a_commit_that_a_branch_or_tag_holds_is_reachable(self):
        first, second, third = self.commits
        cases = [
            ("HEAD, where the version has no tag", second, None, "2.0.0", ("HEAD", 1)),
            ("the tag of the version", first, None, "1.0.0", ("v1.0.0", 1)),
            ("the branch HEAD is on", third, None, "2.0.0", ("HEAD", 0)),
            ("an older commit of a branch", first, "main", "2.0.0", ("main", 2)),
            ("a tag", first, "v1.0.0", "2.0.0", ("v1.0.0", 1)),
            ("a branch by its full name", first, "refs/heads/old", "2.0.0",
             ("refs/heads/old", 0)),
        ]
        for name, commit, ref, version, expected in cases:
            with self.subTest(name):
                self.assertEqual(source.reachable(self.clone, commit, ref, version), expected)

    def test_a_commit_outside_the_ref_or_a_ref_that_names_none_is_refused(self):
        first, second, third = self.commits
        # The words where a row is about what the caller reads: the ref held to.
        cases = [
            ("a commit that no ref names", self.loose, None, "2.0.0", Mismatch,
             f"commit {self.loose}, which the record names, is not HEAD"),
            ("a commit after the ref", third, "old", "2.0.0", Mismatch, "is not old"),
            ("a commit after the tag", third, "v1.0.0", "2.0.0", Mismatch, "is not v1.0.0"),
            ("a raw commit hash", first, third, "2.0.0", Setup, None),
            ("an expression", first, "HEAD~1", "2.0.0", Setup, None),
            ("an option", first, "--all", "2.0.0", Setup, None),
            ("a ref that is not there", first, "nothere", "2.0.0", Setup, None),
            ("a ref that is no branch nor tag", first, "refs/kept/first", "2.0.0", Setup, None),
            ("a commit that the clone lacks", "c" * 40, None, "2.0.0", Mismatch, None),
        ]
        for name, commit, ref, version, kind, said in cases:
            with self.subTest(name), refused(kind, said):
                source.reachable(self.clone, commit, ref, version)

    def test_the_clone_is_the_top_of_its_repository(self):
        self.assertEqual(source.clone_of_project(self.clone), self.clone)
        for given in (os.path.join(self.clone, "sub"), os.path.join(self.clone, ".git")):
            with self.subTest(given), refused(Setup):
                source.clone_of_project(given)

    def test_a_detached_HEAD_without_the_version_s_tag_is_refused(self):
        detached = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, detached)
        subprocess.run(["git", "clone", "-q", self.clone, detached], check=True)
        git(detached, "checkout", "-q", "--detach", self.commits[2])
        with refused(Setup):
            source.reachable(detached, self.commits[2], None, "2.0.0")


class Checkout(unittest.TestCase):
    def test_the_caller_s_git_settings_reach_no_file_of_the_copy(self):
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top)
        clone, home, work = (os.path.join(top, n) for n in ("clone", "home", "work"))
        for directory in (clone, work, os.path.join(home, ".config", "git"),
                          os.path.join(home, "templates", "hooks")):
            os.makedirs(directory)
        with open(os.path.join(clone, "lines.txt"), "wb") as f:
            f.write(b"one\ntwo\n")
        git(clone, "init", "-q", "-b", "main")
        git(clone, "add", "lines.txt")
        git(clone, "commit", "-q", "-m", "lines")
        commit = git(clone, "rev-parse", "HEAD")
        marker = os.path.join(top, "hook ran")
        hook = os.path.join(home, "templates", "hooks", "post-checkout")
        settings = {
            ".gitconfig": f"[core]\n\tautocrlf = true\n\teol = crlf\n"
                          f"[init]\n\ttemplateDir = {home}/templates\n",
            ".config/git/attributes": "* text eol=crlf\n",
            "templates/hooks/post-checkout": f"#!/bin/sh\ntouch '{marker}'\n",
        }
        for name, text in settings.items():
            with open(os.path.join(home, name), "w", encoding="utf-8") as f:
                f.write(text)
        os.chmod(hook, 0o755)
        # As the caller's git would check it out: the fixture does change the copy.
        control = os.path.join(top, "control")
        subprocess.run(["git", "clone", "-q", clone, control], check=True,
                       env=dict(os.environ, HOME=home), stderr=subprocess.DEVNULL)
        with open(os.path.join(control, "lines.txt"), "rb") as f:
            self.assertEqual(f.read(), b"one\r\ntwo\r\n")
        self.assertTrue(os.path.exists(marker))
        os.remove(marker)
        caller = {"HOME": home, "GIT_DIR": os.path.join(top, "elsewhere"),
                  "GIT_CONFIG_PARAMETERS": "'core.autocrlf'='true'"}
        with unittest.mock.patch.dict(os.environ, caller):
            source.checkout(clone, commit, os.path.join(top, "copy"), work)
        with open(os.path.join(top, "copy", "lines.txt"), "rb") as f:
            self.assertEqual(f.read(), b"one\ntwo\n")
        self.assertFalse(os.path.exists(marker), "the caller's hook ran")
        # Copies, not links: a rebuild that writes its clone's objects writes no
        # file of the caller's.
        self.assertEqual(files_of(os.path.join(clone, ".git", "objects"))
                         & files_of(os.path.join(top, "copy", ".git", "objects")), set())


def files_of(top):
    """The files below TOP, as the kernel knows them."""
    found = set()
    for directory, _, names in os.walk(top):
        for name in names:
            status = os.lstat(os.path.join(directory, name))
            found.add((status.st_dev, status.st_ino))
    return found


if __name__ == "__main__":
    unittest.main()
