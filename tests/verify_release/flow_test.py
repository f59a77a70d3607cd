#!/usr/bin/python3
"""The options' checks that come before anything is read: the pinned key's
fingerprint and the certificate that goes with it."""
import os
import shutil
import tempfile
import unittest

from common import refused

from verify_release import flow
from verify_release.words import Setup

FINGERPRINT = "0123456789ABCDEF0123456789ABCDEF01234567"


class Pinned(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(lambda: shutil.rmtree(self.home))
        self.binary = os.path.join(self.home, "key.gpg")
        self.armored = os.path.join(self.home, "key.asc")
        with open(self.binary, "wb") as f:
            f.write(b"\x99\x00")
        with open(self.armored, "wb") as f:
            f.write(b"-----BEGIN PGP PUBLIC KEY BLOCK-----\n")

    def test_a_fingerprint_is_taken_as_the_project_publishes_it(self):
        spaced = " ".join(FINGERPRINT[i:i + 4] for i in range(0, 40, 4))
        for given in (FINGERPRINT, FINGERPRINT.lower(), spaced):
            with self.subTest(given):
                options = flow.Options(".", keyring=self.binary, fingerprint=given)
                self.assertEqual(flow.pinned(options), FINGERPRINT)
        self.assertIsNone(flow.pinned(flow.Options(".")))

    def test_options_that_cannot_pin_the_key_are_refused(self):
        missing = os.path.join(self.home, "none.gpg")
        # Each a refusal of the caller's options; the words say which option is wrong.
        rows = [
            ("39 digits", dict(keyring=self.binary, fingerprint=FINGERPRINT[:39]),
             "is not the 40 hex digits"),
            ("41 digits", dict(keyring=self.binary, fingerprint=FINGERPRINT + "0"),
             "is not the 40 hex digits"),
            ("not hex", dict(keyring=self.binary, fingerprint="G" * 40),
             "is not the 40 hex digits"),
            ("a keyring alone", dict(keyring=self.binary), "go together"),
            ("a fingerprint alone", dict(fingerprint=FINGERPRINT), "go together"),
            ("a signature required, no key", dict(require_signature=True),
             "--require-signature needs the maintainer's certificate"),
            ("no such keyring", dict(keyring=missing, fingerprint=FINGERPRINT), "is no file"),
            ("an armored keyring", dict(keyring=self.armored, fingerprint=FINGERPRINT),
             "is armored: gpgv takes the certificate in binary form"),
        ]
        for name, given, said in rows:
            with self.subTest(name), refused(Setup, said):
                flow.pinned(flow.Options(".", **given))


if __name__ == "__main__":
    unittest.main()
