#!/usr/bin/python3
"""The command line: the options it makes for the flow, and the one line of its
own, on standard error, that ends every refusal, with status 1, its kind's code
on the line before."""
import contextlib
import hashlib
import io
import os
import shutil
import tempfile
import unittest
import unittest.mock

from common import NAMES, RECORD

from release_papers import table

from verify_release import cli, flow
from verify_release.words import Mismatch, Refusal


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
             "refusal: refused\nverify-release: the record is short\n"),
            ("a refusal of a kind", Mismatch("the rebuild differs from the release"),
             "refusal: differs\nverify-release: the rebuild differs from the release\n"),
            ("a refusal that ends in its own line", Refusal("detail\nverify-release: said"),
             "detail\nrefusal: refused\nverify-release: said\n"),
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
        # Only a SHA256SUMS that is not there makes the directory no release.
        rows = [
            ("no SHA256SUMS", lambda top: None, lambda top: "refusal: missing\nverify-release: "
             f"{os.path.realpath(top)} holds no SHA256SUMS: it is not a release\n"),
            ("a directory named SHA256SUMS", lambda top: os.mkdir(os.path.join(top, "SHA256SUMS")),
             lambda top: "refusal: form\nverify-release: SHA256SUMS is a directory, not a "
             "plain file\n"),
        ]
        for name, make, said in rows:
            with self.subTest(name):
                top = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, top)
                make(top)
                status, _, err = run(top)
                self.assertEqual(status, 1)
                self.assertEqual(err, said(top))


class CopyRelease(unittest.TestCase):
    """--copy-release, which packaging/sign-release reads the release it signs with."""

    def release(self, files):
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top)
        for name, data in files.items():
            with open(os.path.join(top, name), "wb") as f:
                f.write(data)
        with open(os.path.join(top, "SHA256SUMS"), "w", encoding="ascii") as f:
            f.writelines(f"{hashlib.sha256(d).hexdigest()}  {n}\n" for n, d in files.items())
        into = os.path.join(top, "into")
        os.mkdir(into)
        return top, into

    def test_the_names_and_the_epoch_of_a_release_read_once(self):
        top, into = self.release({NAMES["deb"]: b"deb", NAMES["record"]: RECORD.encode()})
        self.assertEqual(run("--copy-release", top, into),
                         (0, f"listed {NAMES['record']}\nlisted {NAMES['deb']}\n"
                             "epoch 1798761600\n", ""))
        self.assertEqual(sorted(os.listdir(into)), sorted(["SHA256SUMS", NAMES["deb"],
                                                           NAMES["record"]]))

    def test_what_sign_release_must_not_sign_is_refused_in_a_line(self):
        rows = [
            ("a changed file", lambda top: open(os.path.join(top, NAMES["deb"]), "ab").write(b"x"),
             f"verify-release: 1 of the 2 files do not match SHA256SUMS: {NAMES['deb']}\n"),
            ("a line that is no sum",
             lambda top: open(os.path.join(top, "SHA256SUMS"), "a").write("no sum\n"),
             "verify-release: line 3 of SHA256SUMS is not a sum and a file's name: no sum\n"),
            ("no record", lambda top: os.remove(os.path.join(top, NAMES["record"])) or open(
                os.path.join(top, "SHA256SUMS"), "w").write(
                    f"{hashlib.sha256(b'deb').hexdigest()}  {NAMES['deb']}\n"),
             "verify-release: SHA256SUMS lists 0 build records "
             f"({table.release().names('*')['record']}), not one: a release directory holds "
             "its record\n"),
        ]
        for name, change, said in rows:
            with self.subTest(name):
                top, into = self.release({NAMES["deb"]: b"deb",
                                          NAMES["record"]: RECORD.encode()})
                change(top)
                self.assertEqual(run("--copy-release", top, into), (1, "", said))


if __name__ == "__main__":
    unittest.main()
