"""The command line: the arguments, made into the flow's options, and the one line
that ends every refusal."""
import argparse
import os
import signal
import subprocess
import sys

from . import flow, record, sandbox
from .untrusted import fetch, open_directory
from .words import Refusal, shown


def parser():
    found = argparse.ArgumentParser(
        prog="packaging/verify-release",
        description="Checks a release against its source: sums, record, rebuild.")
    found.add_argument("--clone", metavar="REPOSITORY",
                       help="a clone of the project's repository, to rebuild the recorded "
                       "commit from (default: the repository this script is in, if any)")
    found.add_argument("--keyring", metavar="CERTIFICATE",
                       help="the maintainer's OpenPGP certificate, binary, for gpgv to check "
                       "SHA256SUMS.asc with, before anything else")
    found.add_argument("--fingerprint", metavar="FPR",
                       help="the 40 hex digits of the maintainer's primary key, as the project "
                       "publishes them: the signatures must be that key's or its subkeys'")
    found.add_argument("--require-signature", action="store_true",
                       help="fail when the release is not signed, or no --keyring is given")
    found.add_argument("--ref", metavar="REF",
                       help="the branch or tag of the clone that must hold the recorded commit "
                       "(default: the tag v<version> where the clone has it, else the branch "
                       "that HEAD is on)")
    found.add_argument("--archived", action="store_true",
                       help="the release is a copy kept on purpose, which no one serves: its "
                       "apt repository may have expired, and the verdict says when it did")
    found.add_argument("--unconfined-rebuild", action="store_true",
                       help="where no sandbox can be made, rebuild without one: the release's "
                       "code then runs with your rights")
    found.add_argument("--attest", metavar="FPR",
                       help="as a rebuilder: once the release is verified, sign an in-toto link "
                       "of the step rebuild (its source archive in, every file out) with the "
                       "key FPR, as gpg finds it (GNUPGHOME)")
    found.add_argument("--attest-dir", metavar="DIR",
                       help="where --attest puts the link: DIR/sources/ahoj/VERSION/metadata, "
                       "which apt's in-toto transport asks a rebuilder for")
    found.add_argument("directory", metavar="DIRECTORY")
    return found


def check_settings_only(settings):
    """The build asks the same question of its own settings, so that one rule decides
    what a release takes (cmake/packaging.cmake)."""
    try:
        record.check_settings(settings)
    except Refusal as refusal:
        print(str(refusal).split("\nverify-release: ", 1)[0])
        sys.exit(1)
    sys.exit(0)


def copy_only(argv):
    """--copy FROM INTO NAME...: each NAME of the directory FROM read once, as a download
    is, into INTO; for packaging/sign-release, which signs those copies."""
    if len(argv) < 3:
        sys.exit("usage: packaging/verify-release --copy FROM INTO NAME...")
    source, into, names = argv[0], argv[1], argv[2:]
    try:
        source = os.path.realpath(source)
        directory = open_directory(source)
        try:
            for name in names:
                fetch(directory, name, into, os.path.join(source, name))
        finally:
            os.close(directory)
    except Refusal as refusal:
        print(said(refusal), file=sys.stderr)
        sys.exit(1)
    sys.exit(0)


def copy_release_only(argv):
    """--copy-release FROM INTO: SHA256SUMS of the directory FROM and each file it
    lists read once into INTO, held to their sums, and the record read; each name said
    on a line "listed NAME", and the record's SOURCE_DATE_EPOCH on a line "epoch N",
    for packaging/sign-release, which signs those copies."""
    if len(argv) != 2:
        sys.exit("usage: packaging/verify-release --copy-release FROM INTO")
    try:
        listed, facts = flow.copied_release(*argv)
    except Refusal as refusal:
        print(said(refusal), file=sys.stderr)
        sys.exit(1)
    except OSError as error:
        print(said_of(error), file=sys.stderr)
        sys.exit(1)
    for name in listed:
        print(f"listed {name}")
    print(f"epoch {facts['epoch']}")
    sys.exit(0)


def said_of(error):
    """The one line that an OSError ends the verifier with."""
    where = f" ({shown(str(error.filename))})" if error.filename else ""
    return f"verify-release: {shown(error.strerror or str(error))}{where}"


def said(refusal):
    text = str(refusal)
    last = text.rsplit("\n", 1)[-1]
    return text if last.startswith("verify-release: ") else f"verify-release: {text}"


def said_with_code(refusal):
    """said(REFUSAL), with its kind's code on a line of its own just before the last,
    for a caller to act on: the last line stays the words alone."""
    before, _, last = said(refusal).rpartition("\n")
    return (f"{before}\n" if before else "") + f"refusal: {refusal.code}\n{last}"


# The verifier's parts that the build and packaging/sign-release use alone.
TOOLS = {"--check-settings": check_settings_only, "--copy": copy_only,
         "--copy-release": copy_release_only}


def main():
    # Its lines and its last word in the order they were said, on a pipe too.
    sys.stdout.reconfigure(line_buffering=True)
    if len(sys.argv) > 1 and sys.argv[1] in TOOLS:
        TOOLS[sys.argv[1]](sys.argv[2:])
    arguments = parser().parse_args()
    options = flow.Options(
        directory=arguments.directory, clone=arguments.clone, keyring=arguments.keyring,
        fingerprint=arguments.fingerprint, require_signature=arguments.require_signature,
        ref=arguments.ref, archived=arguments.archived, unconfined=arguments.unconfined_rebuild,
        attest=arguments.attest, attest_dir=arguments.attest_dir)
    for signum in sandbox.STOPPING:
        signal.signal(signum, sandbox.stop)
    try:
        flow.verify(options)
    except sandbox.Stopped as stopped:
        print(f"verify-release: stopped by {stopped}; its builds and work directory are gone",
              file=sys.stderr)
        sys.exit(128 + stopped.signum)
    except Refusal as refusal:
        print(said_with_code(refusal), file=sys.stderr)
        sys.exit(1)
    except subprocess.CalledProcessError as error:
        print(f"verify-release: {shown(' '.join(error.cmd))} failed with {error.returncode}",
              file=sys.stderr)
        sys.exit(1)
    except OSError as error:
        print(said_of(error), file=sys.stderr)
        sys.exit(1)
    except subprocess.TimeoutExpired as error:
        print(f"verify-release: {shown(' '.join(error.cmd))} took longer than {error.timeout} s",
              file=sys.stderr)
        sys.exit(1)
