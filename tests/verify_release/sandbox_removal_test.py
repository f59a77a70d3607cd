#!/usr/bin/python3
"""The work directory's removal: a tree of any depth, links not followed."""
import os
import shutil
import tempfile
import unittest

from common import within

from verify_release.sandbox import removal


class Removal(unittest.TestCase):
    def test_a_tree_of_any_depth_is_removed_without_following_a_link(self):
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top, True)
        outside = os.path.join(top, "outside")
        with open(outside, "w") as f:
            f.write("kept\n")
        tree = os.path.join(top, "tree")
        os.mkdir(tree)
        here = os.open(tree, os.O_RDONLY)
        # Deeper than Python's recursion and PATH_MAX alike, each level with a file.
        for n in range(3000):
            with open(os.open("f", os.O_WRONLY | os.O_CREAT, 0o600, dir_fd=here), "w") as f:
                f.write("x")
            os.symlink(outside, "link", dir_fd=here)
            os.mkdir("d" * 100, dir_fd=here)
            if n == 10:
                os.chmod(here, 0o500)
            inner = os.open("d" * 100, os.O_RDONLY, dir_fd=here)
            os.close(here)
            here = inner
        os.close(here)
        with within(60):
            removal.remove_tree(tree)
        self.assertFalse(os.path.exists(tree))
        with open(outside) as f:
            self.assertEqual(f.read(), "kept\n")


if __name__ == "__main__":
    unittest.main()
