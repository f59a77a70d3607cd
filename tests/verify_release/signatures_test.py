#!/usr/bin/python3
"""gpgv's status lines, and which signatures are the pinned key's."""
import os
import shutil
import tempfile
import unittest
import unittest.mock

from common import refused

from verify_release.signatures import accepted, check_signature, gpgv, signer, when
from verify_release.words import BadDate, BadSignature

SUBKEY = "1" * 40
PRIMARY = "2" * 40
NOW = 1798761600  # 2027-01-01, when the signature below is made
VALIDSIG = f"[GNUPG:] VALIDSIG {SUBKEY} 2026-12-20 1798761600 0 4 0 22 10 00 {PRIMARY}"
GOODSIG = "[GNUPG:] GOODSIG 1111111111111111 ahoj maintainers <maintainers@ahoj.invalid>"


class Signature(unittest.TestCase):
    def test_gpgv_status_lines(self):
        cases = [
            ("one good signature", f"[GNUPG:] NEWSIG\n{GOODSIG}\n{VALIDSIG}\n",
             (SUBKEY, PRIMARY, "10", 1798761600)),
            ("a revoked key", f"[GNUPG:] REVKEYSIG 1111111111111111 someone\n{VALIDSIG}\n", None),
            ("an expired key", f"[GNUPG:] EXPKEYSIG 1111111111111111 someone\n{VALIDSIG}\n", None),
            ("no VALIDSIG", f"{GOODSIG}\n", None),
            ("no GOODSIG", f"{VALIDSIG}\n", None),
            ("two signatures", f"{GOODSIG}\n{VALIDSIG}\n{GOODSIG}\n{VALIDSIG}\n", None),
            ("a bad signature", "[GNUPG:] BADSIG 1111111111111111 someone\n", None),
            ("a time that is no number", f"{GOODSIG}\n"
             + VALIDSIG.replace(" 1798761600 ", " soon "), None),
            ("nothing", "", None),
        ]
        for name, status, expected in cases:
            with self.subTest(name):
                self.assertEqual(signer(status), expected)

    def test_only_the_pinned_key_over_a_strong_digest_is_accepted(self):
        # The words where a row is about what the caller reads: the digest named, the
        # time said.
        cases = [
            ("the pinned key's subkey, SHA-512", VALIDSIG, None, None),
            ("the pinned key itself, SHA-256",
             VALIDSIG.replace(f"{SUBKEY} ", f"{PRIMARY} ").replace(" 10 00 ", " 8 00 "), None,
             None),
            ("another key", VALIDSIG.replace(PRIMARY, "3" * 40), BadSignature, None),
            ("SHA-1", VALIDSIG.replace(" 10 00 ", " 2 00 "), BadSignature, "over a SHA-1 digest"),
            ("MD5", VALIDSIG.replace(" 10 00 ", " 1 00 "), BadSignature, "over a MD5 digest"),
            ("RIPEMD-160", VALIDSIG.replace(" 10 00 ", " 3 00 "), BadSignature,
             "over a RIPEMD-160 digest"),
            ("SHA-224", VALIDSIG.replace(" 10 00 ", " 11 00 "), BadSignature,
             "over a SHA-224 digest, not SHA-256 or longer"),
            ("SHA-384", VALIDSIG.replace(" 10 00 ", " 9 00 "), None, None),
            ("a number of no digest", VALIDSIG.replace(" 10 00 ", " 99 00 "), BadSignature,
             "over an unknown digest (number 99), not SHA-256 or longer"),
            ("made within the clocks' skew", VALIDSIG.replace(" 1798761600 ", " 1798761900 "),
             None, None),
            ("made after the skew", VALIDSIG.replace(" 1798761600 ", " 1798761901 "), BadDate,
             "is signed on 2027-01-01 00:05 UTC, later than this machine's clock"),
        ]
        for name, validsig, kind, said in cases:
            with self.subTest(name):
                found = signer(f"{GOODSIG}\n{validsig}\n")
                if kind is None:
                    self.assertEqual(accepted(found, PRIMARY, "x.asc", "k.gpg", NOW),
                                     (found[0], found[3]))
                else:
                    with refused(kind, said):
                        accepted(found, PRIMARY, "x.asc", "k.gpg", NOW)

    def test_a_key_pinned_by_its_subkey_s_fingerprint_is_not_the_key(self):
        with refused(BadSignature, f"of {PRIMARY}, not by {SUBKEY} (--fingerprint)"):
            accepted(signer(f"{GOODSIG}\n{VALIDSIG}\n"), SUBKEY, "x.asc", "k.gpg", NOW)

    def test_gpgv_s_own_verdict_decides_whatever_its_status_lines_say(self):
        bin_ = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, bin_)
        for status, good in ((0, True), (1, False), (2, False)):
            with self.subTest(status=status):
                with open(os.path.join(bin_, "gpgv"), "w", encoding="ascii") as f:
                    f.write(f"#!/bin/sh\nprintf '%s\\n' '{GOODSIG}' '{VALIDSIG}'\n"
                            f"echo 'gpgv: it says no' >&2\nexit {status}\n")
                os.chmod(os.path.join(bin_, "gpgv"), 0o755)
                with unittest.mock.patch.dict(os.environ, {"PATH": bin_ + ":/usr/bin:/bin"}):
                    if good:
                        self.assertEqual(gpgv("k.gpg", PRIMARY, "x.asc", "SHA256SUMS"),
                                         (SUBKEY, NOW))
                    else:
                        # What gpgv said is what the caller reads of why.
                        with refused(BadSignature, "gpgv: it says no"):
                            gpgv("k.gpg", PRIMARY, "x.asc", "SHA256SUMS")

    def test_a_release_without_a_signature_is_refused_only_where_one_is_required(self):
        into = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, into)
        with unittest.mock.patch("builtins.print"):
            self.assertIsNone(check_signature(into, None, None, False))
            with refused(BadSignature):
                check_signature(into, None, None, True)

    def test_the_date_of_a_signature_is_said_in_UTC(self):
        self.assertEqual(when(1798761600), "2027-01-01 00:00 UTC")


if __name__ == "__main__":
    unittest.main()
