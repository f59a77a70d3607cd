"""gpgv, and what its status lines say of a signature."""
import os
import re
import subprocess
import time

from . import project
from .words import BadDate, BadSignature, shown

# The digests that a signature may rest on, SHA-256 or longer, by OpenPGP's
# numbers; the others named where they are known (collisions are made for
# the first three, and SHA-224 is shorter).
STRONG_DIGESTS = {"8": "SHA-256", "9": "SHA-384", "10": "SHA-512"}
OTHER_DIGESTS = {"1": "MD5", "2": "SHA-1", "3": "RIPEMD-160", "11": "SHA-224"}
# How far ahead of this machine's clock a time may be, for clocks a little
# apart; anything later is a forger's, or a clock gone wrong.
FUTURE_SKEW = project.signing_setting("FUTURE_SKEW")
HEX40 = re.compile(r"[0-9a-fA-F]{40}")


def signer(status):
    """From gpgv's status lines: the signing key's fingerprint, its primary key's, the
    digest's algorithm and the signature's time (seconds since the epoch); or None
    unless they say one good signature. A revoked key gives REVKEYSIG and an expired
    one EXPKEYSIG, not GOODSIG."""
    valid = [line.split() for line in status.splitlines() if line.startswith("[GNUPG:] VALIDSIG ")]
    good = [line for line in status.splitlines() if line.startswith("[GNUPG:] GOODSIG ")]
    if len(valid) != 1 or len(good) != 1 or len(valid[0]) != 12:
        return None
    # VALIDSIG: the signing key's fingerprint, its date, its time, its expiry, its
    # version, a reserved field, the key's and the digest's algorithms, its class,
    # and the primary key's fingerprint.
    fields = valid[0][2:]
    if not all(HEX40.fullmatch(f) for f in (fields[0], fields[9])):
        return None
    if not re.fullmatch(r"[0-9]{1,12}", fields[2]):
        return None
    return fields[0], fields[9], fields[7], int(fields[2])


def when(seconds):
    return time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(seconds))


def in_the_future(seconds, now=None):
    """Whether SECONDS is later than NOW (this machine's clock) and its skew."""
    return seconds > (time.time() if now is None else now) + FUTURE_SKEW


def accepted(found, fingerprint, what, keyring, now=None):
    """The signing key and the time of FOUND (what signer gives), if it is FINGERPRINT's,
    the digest strong and the time no later than NOW; otherwise why not."""
    key, primary, digest, made = found
    if primary.upper() != fingerprint:
        raise BadSignature(f"{what} is signed by the key {key} of {primary}, not by {fingerprint} "
                           f"(--fingerprint) or a subkey of it: {keyring} holds another key")
    if digest not in STRONG_DIGESTS:
        name = (f"a {OTHER_DIGESTS[digest]} digest" if digest in OTHER_DIGESTS
                else f"an unknown digest (number {shown(digest)})")
        raise BadSignature(f"{what} is signed over {name}, not SHA-256 or longer: it proves "
                           "nothing")
    if in_the_future(made, now):
        raise BadDate(f"{what} is signed on {when(made)}, later than this machine's clock: "
                      "a signature is never made after it is checked, so it proves nothing "
                      "(where this clock is wrong, set it right)")
    return key, made


def gpgv(keyring, fingerprint, signature, data, output=None):
    """SIGNATURE checked by gpgv against KEYRING, of DATA (or of its own text, written to
    OUTPUT): the signing key, which must be FINGERPRINT's or one of its subkeys, and
    the time of the signature."""
    what = os.path.basename(signature)
    argv = ["gpgv", "--status-fd", "1", "--keyring", os.path.abspath(keyring)]
    if output is not None:
        argv += ["--output", output]
    # gpgv reads a keyring named without a directory from its own home.
    checked = subprocess.run(
        argv + [signature] + ([data] if data else []), stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace",
        check=False, timeout=300)
    found = signer(checked.stdout) if checked.returncode == 0 else None
    if found is None:
        said = "; ".join(line for line in checked.stderr.splitlines() if line.strip())
        raise BadSignature(f"{what} is not a good signature by a key of {keyring} that is "
                           f"neither revoked nor expired: {shown(said)}")
    return accepted(found, fingerprint, what, keyring)


def check_signature(into, keyring, fingerprint, required):
    """The copied SHA256SUMS.asc against the pinned key, if one was given: the time of
    the signature, or None where none was checked."""
    signature = os.path.join(into, "SHA256SUMS.asc")
    if not os.path.exists(signature):
        if required:
            raise BadSignature("the release holds no SHA256SUMS.asc, and --require-signature asks "
                               "for one")
        print("signature: the release holds no SHA256SUMS.asc, so it is not signed")
        return None
    if keyring is None:
        print("signature: not checked: give the maintainer's certificate with --keyring, and "
              "its fingerprint with --fingerprint")
        return None
    key, made = gpgv(keyring, fingerprint, signature, os.path.join(into, "SHA256SUMS"))
    print(f"signature: SHA256SUMS is signed by the key {key} of {fingerprint}, "
          f"the key that you pinned, on {when(made)}")
    return made
