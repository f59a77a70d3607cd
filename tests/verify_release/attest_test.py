#!/usr/bin/python3
"""A rebuilder's link: written only as in-toto can verify it, where apt's in-toto
transport asks for it, with every file of the release as its products."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest
import unittest.mock

from common import NAMES, quietly, refused, within

from verify_release import attest, flow
from verify_release.words import Setup

SUMS = {name: hashlib.sha256(name.encode()).hexdigest() for name in NAMES.values()}


def gpg(home, *argv):
    """What gpg, with HOME as its home, writes on standard output; a failure says why."""
    ran = subprocess.run(["gpg", "--homedir", home, "--batch", "--quiet", "--pinentry-mode",
                          "loopback", "--passphrase", "", *argv], capture_output=True,
                         text=True, stdin=subprocess.DEVNULL, timeout=60)
    if ran.returncode != 0:
        raise AssertionError(f"gpg {' '.join(argv)} ended with {ran.returncode}: {ran.stderr}")
    return ran.stdout


def make_key(home, name, kind, subkey):
    """A key in HOME: its primary signs, or only certifies and has a signing SUBKEY."""
    gpg(home, "--quick-gen-key", f"{name} <{name}@ahoj.invalid>", kind,
        "cert" if subkey else "sign", "never")
    listed = gpg(home, "--with-colons", "--list-keys", f"{name}@ahoj.invalid")
    fingerprint = next(line.split(":")[9] for line in listed.splitlines()
                       if line.startswith("fpr:"))
    if subkey:
        gpg(home, "--quick-add-key", fingerprint, kind, "sign", "never")
    return fingerprint


class Attest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp()
        os.chmod(cls.home, 0o700)
        with within(120):
            cls.keys = {"its primary signs": make_key(cls.home, "primary", "ed25519", False),
                        "an RSA subkey": make_key(cls.home, "rsa", "rsa2048", True),
                        "an Ed25519 subkey": make_key(cls.home, "subkey", "ed25519", True)}

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["gpgconf", "--homedir", cls.home, "--kill", "all"], check=False)
        shutil.rmtree(cls.home, ignore_errors=True)

    def setUp(self):
        self.directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.directory)
        patch = unittest.mock.patch.dict(os.environ, {"GNUPGHOME": self.home})
        patch.start()
        self.addCleanup(patch.stop)

    def test_a_link_is_written_only_as_in_toto_verifies_it(self):
        from in_toto.models.metadata import Metablock
        from securesystemslib.gpg.functions import export_pubkey

        path = attest.where(self.directory, "1.0.0")
        for name, written in (("its primary signs", True), ("an RSA subkey", True),
                              ("an Ed25519 subkey", False)):
            with self.subTest(name):
                if os.path.exists(path):
                    os.remove(path)
                fingerprint = attest.checked(self.keys[name], self.directory)
                if not written:
                    with refused(Setup):
                        attest.attest(fingerprint, self.directory, "1.0.0", SUMS, NAMES)
                    self.assertFalse(os.path.exists(path))
                    self.assertEqual(os.listdir(os.path.dirname(path)), [])
                    continue
                with within(60):
                    quietly(attest.attest, fingerprint, self.directory, "1.0.0", SUMS, NAMES)
                self.assertEqual(path, os.path.join(self.directory, "sources", "ahoj", "1.0.0",
                                                    "metadata"))
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o644)
                block = Metablock.load(path)
                block.verify_signature(export_pubkey(fingerprint, homedir=self.home))
                self.assertEqual(block.signed.name, "rebuild")
                self.assertEqual(block.signed.materials,
                                 {NAMES["source"]: {"sha256": SUMS[NAMES["source"]]}})
                self.assertEqual(block.signed.products,
                                 {n: {"sha256": d} for n, d in SUMS.items()})

    def test_a_link_that_cannot_be_verified_leaves_the_earlier_one(self):
        path = attest.where(self.directory, "1.0.0")
        quietly(attest.attest, self.keys["its primary signs"], self.directory, "1.0.0", SUMS,
                NAMES)
        with open(path, "rb") as f:
            earlier = f.read()
        with refused(Setup):
            attest.attest(self.keys["an Ed25519 subkey"], self.directory, "1.0.0",
                          dict(SUMS, **{NAMES["deb"]: "0" * 64}), NAMES)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), earlier)
        self.assertEqual(os.listdir(os.path.dirname(path)), ["metadata"])

    def test_the_link_is_what_the_transport_s_inspection_matches(self):
        """Verified as apt's in-toto transport verifies a download: the .deb beside the
        link, against a layout whose inspection matches it with the step's products."""
        from in_toto.models.layout import Inspection, Layout, Step
        from in_toto.models.metadata import Metablock
        from in_toto.verifylib import in_toto_verify
        from securesystemslib.gpg.functions import export_pubkey, export_pubkeys

        key = self.keys["its primary signs"]
        quietly(attest.attest, key, self.directory, "1.0.0", SUMS, NAMES)
        layout = Metablock(signed=Layout(
            keys={key.lower(): export_pubkey(key, homedir=self.home)},
            expires="2100-01-01T00:00:00Z",
            steps=[Step(name="rebuild", pubkeys=[key.lower()], threshold=1,
                        expected_products=[["CREATE", "*.deb"], ["DISALLOW", "*.deb"]])],
            inspect=[Inspection(name="verify-reprobuilds", run=["/usr/bin/true"],
                                expected_materials=[["MATCH", "*.deb", "WITH", "PRODUCTS",
                                                     "FROM", "rebuild"],
                                                    ["DISALLOW", "*.deb"]])]))
        layout.sign_gpg(gpg_keyid=key, gpg_home=self.home)
        for deb, passes in ((NAMES["deb"].encode(), True), (b"other bytes", False)):
            with self.subTest(passes=passes):
                download = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, download)
                link = Metablock.load(attest.where(self.directory, "1.0.0"))
                link.dump(os.path.join(download, f"rebuild.{key.lower()[:8]}.link"))
                with open(os.path.join(download, NAMES["deb"]), "wb") as f:
                    f.write(deb)
                here = os.getcwd()
                os.chdir(download)
                try:
                    keys = export_pubkeys([key], homedir=self.home)
                    if passes:
                        in_toto_verify(layout, keys, persist_inspection_links=False)
                    else:
                        with self.assertRaises(Exception):
                            in_toto_verify(layout, keys, persist_inspection_links=False)
                finally:
                    os.chdir(here)

    def test_what_attest_is_given_is_checked_before_anything_is_built(self):
        # Each a refusal of the caller's setup; the words say what to set right.
        rows = [
            ("a fingerprint of 39 digits", "F" * 39, self.directory, "not the 40 hex digits"),
            ("a key that gpg does not hold", "F" * 40, self.directory, "gpg holds no such key"),
            ("no directory", self.keys["its primary signs"],
             os.path.join(self.directory, "gone"), "gone is no directory"),
        ]
        for name, fingerprint, directory, said in rows:
            with self.subTest(name), refused(Setup, said):
                attest.checked(fingerprint, directory)
        with self.subTest("in-toto missing"), \
                refused(Setup, "in-toto, Debian's in-toto, is not installed"), \
                unittest.mock.patch("importlib.util.find_spec", return_value=None):
            attest.checked(self.keys["its primary signs"], self.directory)
        with self.subTest("a directory without a key"), \
                refused(Setup, "--attest-dir goes with --attest"):
            flow.verify(flow.Options("/nonexistent", attest_dir=self.directory))


if __name__ == "__main__":
    unittest.main()
