"""What a rebuilder publishes of a release it verified: an in-toto link of the
step rebuild, signed by its OpenPGP key, at the path where apt's in-toto
transport asks a rebuilder for it."""
import importlib.util
import os
import re
import tempfile

from .project import PREREQUISITES
from .words import Setup, shown

STEP = "rebuild"


def where(directory, version):
    """The link of VERSION below a rebuilder's DIRECTORY, as the transport asks for it."""
    return os.path.join(directory, "sources", "ahoj", version, "metadata")


def checked(fingerprint, directory):
    """The signing key's fingerprint, upper case, checked with the directory before
    anything is built: in-toto installed, the key one that gpg holds (whether it holds
    its secret is known only when it signs, after the verdict)."""
    if importlib.util.find_spec("in_toto") is None:
        raise Setup("in-toto, Debian's in-toto, is not installed, and it writes the link of "
                    f"--attest: install the prerequisites with {PREREQUISITES}")
    found = (fingerprint or "").replace(" ", "").upper()
    if not re.fullmatch(r"[0-9A-F]{40}", found):
        raise Setup(f"--attest {shown(fingerprint)} is not the 40 hex digits of a key's "
                    "fingerprint")
    if directory is None or not os.path.isdir(directory):
        raise Setup(f"--attest-dir {shown(directory)} is no directory: --attest writes the "
                    "link below it")
    from securesystemslib.gpg import functions

    try:
        functions.export_pubkey(found, homedir=os.environ.get("GNUPGHOME"))
    except Exception:  # noqa: B902, what gpg refuses is said in words of our own
        raise Setup(f"--attest {found}: gpg holds no such key (GNUPGHOME, as gpg finds "
                    "it)") from None
    return found


def link_of(sums, names):
    """The link of a verified release whose files have the SHA-256 digests SUMS:
    its source archive the material, every file the product."""
    from in_toto.models.link import Link

    source = names["source"]
    return Link(name=STEP, materials={source: {"sha256": sums[source]}},
                products={name: {"sha256": sums[name]} for name in sorted(sums)},
                byproducts={}, command=[], environment={})


def attest(fingerprint, directory, version, sums, names):
    """The link of the verified release signed by FINGERPRINT's key and put in its place
    below DIRECTORY, replacing an earlier one; or a Refusal, with nothing written,
    where in-toto could not verify what the key signed."""
    from in_toto.models.metadata import Metablock
    from securesystemslib.gpg import functions

    home = os.environ.get("GNUPGHOME")
    block = Metablock(signed=link_of(sums, names))
    try:
        block.sign_gpg(gpg_keyid=fingerprint, gpg_home=home)
        block.verify_signature(functions.export_pubkey(fingerprint, homedir=home))
    except Exception as error:  # noqa: B902, the libraries' own errors, in a line of ours
        raise Setup(f"--attest {fingerprint}: in-toto cannot verify what that key signs "
                    f"({shown(type(error).__name__)}), so no link is written. Debian 12's "
                    "in-toto drops an Ed25519 signing subkey: attest with a key whose "
                    "primary signs, or with an RSA subkey") from None
    target = where(directory, version)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    # Written beside it and renamed, so that a server never gives half a link.
    fd, made = tempfile.mkstemp(dir=os.path.dirname(target), prefix=".metadata.")
    os.close(fd)
    try:
        block.dump(made)
        os.chmod(made, 0o644)
        os.rename(made, target)
    except BaseException:
        os.unlink(made)
        raise
    print(f"attested: the link of step {STEP}, signed by {fingerprint}, is {target}")
