#!/usr/bin/python3
"""The command line: the options it makes for the flow, and the one line of its
own, on standard error, that ends every refusal, with status 1."""
import contextlib
import io
import os
import shutil
import tempfile
import unittest
import unittest.mock

import common  # noqa: F401 the package on the path

from verify_release import cli, flow
from verify_release.words import Refusal


def run(*argv):
    """main() on ARGV: its status, standard output and standard error."""
    out, err = io.StringIO(), io.StringIO()
    with unittest.mock.patch("sys.argv", ["verify-release", *argv]), \
            contextlib.redirect_stdout(out), contextlib.redirect_stderr(err), \
            unittest.mock.patch("sys.stdout.reconfigure", create=True):
        with unittest.TestCase().assertRaises(SystemExit) as ended:
            cli.main()
    return ended.exception.code, out.getvalue(), err.getvalue()


class CommandLine(unittest.TestCase):
    def test_the_options_reach_the_flow_as_given(self):
        rows = [
            (["DIR"], flow.Options("DIR")),
            (["--clone", "/c", "--keyring", "k.gpg", "--fingerprint", "F", "--require-signature",
              "--ref", "v1", "--archived", "DIR"],
             flow.Options("DIR", clone="/c", keyring="k.gpg", fingerprint="F",
                          require_signature=True, ref="v1", archived=True)),
            (["--unconfined-rebuild", "DIR"], flow.Options("DIR", unconfined=True)),
        ]
        for argv, options in rows:
            with self.subTest(argv):
                seen = []
                with unittest.mock.patch.object(flow, "verify", seen.append), \
                        unittest.mock.patch("sys.argv", ["verify-release", *argv]):
                    cli.main()
                self.assertEqual(seen, [options])

    def test_every_refusal_ends_in_one_line_of_its_own(self):
        # What the flow raises, and what the command says on standard error.
        rows = [
            ("a refusal", Refusal("the record is short"),
             "verify-release: the record is short\n"),
            ("a refusal that ends in its own line", Refusal("detail\nverify-release: said"),
             "detail\nverify-release: said\n"),
            ("a file's error", FileNotFoundError(2, "No such file or directory", "/x\x1b"),
             "verify-release: No such file or directory (/x\\x1b)\n"),
        ]
        for name, raised, said in rows:
            with self.subTest(name):
                with unittest.mock.patch.object(flow, "verify", side_effect=raised):
                    status, out, err = run("DIR")
                self.assertEqual(status, 1)
                self.assertEqual(err, said)
                self.assertEqual(out, "")

    def test_a_directory_that_is_no_release_is_refused_before_anything_runs(self):
        empty = tempfile.mkdtemp()
        self.addCleanup(lambda: shutil.rmtree(empty))
        status, _, err = run(empty)
        self.assertEqual(status, 1)
        self.assertEqual(err, f"verify-release: {os.path.realpath(empty)} holds no "
                              "SHA256SUMS: it is not a release\n")


if __name__ == "__main__":
    unittest.main()
