"""The verification, step by step, of a release that the options name: each file
read once and checked, the rebuild in its sandbox, the comparison, the verdict.
The command line makes the options; nothing here sees how they were given."""
import contextlib
import dataclasses
import importlib.util
import io
import os
import re
import shutil
import time

from release_papers import environment, table

from . import (attest, compare, papers, project, record, repositories, sandbox, signatures,
               source, sums)
from .archive import unpack
from .untrusted import fetch, open_directory
from .verdict import say_verdict
from .words import BuildFailed, Malformed, Mismatch, Missing, PastABound, Refusal, Setup, shown

PREREQUISITES = project.PREREQUISITES
# The packages that differ here from the record that are named one by one.
DIFFERENCES_SHOWN = 40


@dataclasses.dataclass(frozen=True)
class Options:
    """What the caller asks: the release's DIRECTORY, and the rest as
    packaging/verify-release --help says."""
    directory: str
    clone: str = None
    keyring: str = None
    fingerprint: str = None
    require_signature: bool = False
    ref: str = None
    archived: bool = False
    unconfined: bool = False
    attest: str = None
    attest_dir: str = None


def pinned(options):
    """The pinned fingerprint, checked with the options that go with it, or None."""
    fingerprint = (options.fingerprint or "").replace(" ", "").upper() or None
    if fingerprint is not None and not re.fullmatch(r"[0-9A-F]{40}", fingerprint):
        raise Setup(f"--fingerprint {shown(options.fingerprint)} is not the 40 hex digits "
                    "of a key's fingerprint")
    if (options.keyring is None) != (fingerprint is None):
        raise Setup("--keyring and --fingerprint go together: the maintainer's certificate, "
                    "and the fingerprint of the primary key that the project publishes "
                    "(a certificate or a keyring may hold other keys, whose signatures are "
                    "not the maintainer's)")
    if options.require_signature and options.keyring is None:
        raise Setup("--require-signature needs the maintainer's certificate and its "
                    "fingerprint: give them with --keyring and --fingerprint")
    if options.keyring is not None:
        if not os.path.isfile(options.keyring):
            raise Setup(f"--keyring {shown(options.keyring)} is no file")
        if shutil.which("gpgv") is None:
            raise Setup(f"gpgv is not installed: install the prerequisites with {PREREQUISITES}")
        with open(options.keyring, "rb") as f:
            if f.read(1) == b"-":
                raise Setup(f"{shown(options.keyring)} is armored: gpgv takes the "
                            "certificate in binary form (gpg --dearmor)")
    return fingerprint


def verify(options):
    """The verification of the release that OPTIONS name, said as it goes, ended by its
    verdict; or a Refusal."""
    fingerprint = pinned(options)
    attesting = None
    if options.attest is not None or options.attest_dir is not None:
        if options.attest is None:
            raise Setup("--attest-dir goes with --attest: the key that signs the link")
        attesting = attest.checked(options.attest, options.attest_dir)
    if shutil.which("git") is None:
        raise Setup("git is not installed, and it computes the tree of the source archive: "
                    f"install the prerequisites with {PREREQUISITES}")
    if importlib.util.find_spec("debian") is None:
        raise Setup("Debian's python3-debian is not installed, and it reads the record: "
                    f"install the prerequisites with {PREREQUISITES}")
    release = os.path.realpath(options.directory)
    directory = open_directory(release)
    work = sandbox.made_work()
    bounds = sandbox.kernel_bounds(sandbox.made_area(work))
    kept = None
    try:
        rebuild_and_compare(options, release, directory, fingerprint, work, bounds, attesting)
    except Refusal as refusal:
        kept = refusal.keep
        raise
    finally:
        os.close(directory)
        bounds.close()
        if kept is None:
            sandbox.remove_work(work, bounds.area)


def check_copies(options, release, directory, fingerprint, work, copies):
    """Each file of the open DIRECTORY read once into COPIES, then everything that needs
    no build: the signature, the sums, the record, the papers, the repositories. The
    record's facts, the artefacts' names, and when the signature was made, if checked."""
    try:
        sums_digest = fetch(directory, "SHA256SUMS", copies)
    except Missing:
        raise Missing(f"{release} holds no SHA256SUMS: it is not a release") from None
    if "SHA256SUMS.asc" in os.listdir(directory):
        fetch(directory, "SHA256SUMS.asc", copies)
    signed_at = signatures.check_signature(copies, options.keyring, fingerprint,
                                           options.require_signature)
    listed = sums.read_sums(directory, copies)
    facts = record_of(listed, copies)
    names = table.release().names(facts["version"])
    missing_papers = [n for n in names.values() if n not in listed]
    if missing_papers:
        raise Missing("the release holds no " + ", ".join(missing_papers))
    record.hold_sums(facts, copies, table.release().listed("record", facts["version"]))
    defines = record.check_settings(facts["settings"])
    print(f"the record: version {facts['version']}, commit {facts['commit']}, tree "
          f"{facts['tree']}, SOURCE_DATE_EPOCH {facts['epoch']}, the settings of the "
          "project's release")
    papers.papers_agree(copies, facts["packages"], names)
    facts["expired"] = repositories.check_repositories(
        directory, work, listed, names, options.keyring, fingerprint, options.archived)
    return dict(listed, SHA256SUMS=sums_digest), facts, names, signed_at, defines


def record_of(listed, copies):
    """The facts of the one build record that LISTED names, as copied into COPIES."""
    records = [n for n in listed if re.fullmatch(table.release().name_pattern("record"), n)]
    if len(records) != 1:
        pattern = table.release().names("*")["record"]
        raise Malformed(f"SHA256SUMS lists {len(records)} build records ({pattern}), "
                        "not one: a release directory holds its record")
    return record.read_record(os.path.join(copies, records[0]))


def copied_release(source, into):
    """SHA256SUMS of the directory SOURCE and each file it lists read once into INTO and
    held to their sums, as a download is, and the record read: the names listed, and
    the record's facts."""
    directory = open_directory(os.path.realpath(source))
    try:
        fetch(directory, "SHA256SUMS", into)
        with contextlib.redirect_stdout(io.StringIO()):
            listed = sums.read_sums(directory, into)
    finally:
        os.close(directory)
    return sorted(listed), record_of(listed, into)


def versions_here(facts):
    """The packages that differ here from the record, said; refused where one that makes
    the release is missing."""
    differ = compare.installed_versions(facts["packages"])
    # What makes the release first, and of the rest a few: a record may name many.
    said = sorted(differ, key=lambda d: d[0] not in project.MAKERS)
    for package, recorded, installed in said[:DIFFERENCES_SHOWN]:
        here = "it is not installed here" if installed is None else f"{installed} is here"
        role = (f" (it makes {project.MAKERS[package].split(': ', 1)[-1]})"
                if package in project.MAKERS else "")
        print(f"differs: {package} {recorded} was used, {here}{role}")
    if len(differ) > DIFFERENCES_SHOWN:
        print(f"differs: {len(differ) - DIFFERENCES_SHOWN} more packages of the record")
    if any(package in project.MAKERS for package, _, installed in differ if installed is None):
        raise Setup("what makes the release is not all installed here: install the "
                    f"prerequisites with {PREREQUISITES}")
    if not differ:
        print("every package of the record is the version recorded")
    return differ


def prepare_source(options, facts, names, copies, work, area):
    """The source to rebuild, in AREA/source, held to the record: the archive's files,
    or the recorded commit of the clone. The clone's facts, the configure step's extra
    words and what the sandbox reads besides."""
    version, commit, tree = facts["version"], facts["commit"], facts["tree"]
    source_archive = names["source"]
    clone = source.clone_of_project(options.clone)
    unpacked = os.path.join(area, "unpacked")
    os.mkdir(unpacked)
    header = unpack(os.path.join(copies, source_archive), version, unpacked)
    archive_tree = source.tree_of(unpacked, work)
    print(f"{source_archive}: its files make tree {archive_tree}; its header names "
          f"commit {header}")
    if archive_tree != tree:
        raise Mismatch(f"{source_archive} holds tree {archive_tree}, but the record names "
                       f"tree {tree}")
    if header != commit:
        raise Mismatch(f"{source_archive} names commit {header}, but the record names "
                       f"commit {commit}")
    built = os.path.join(area, "source")
    if not clone:
        os.rename(unpacked, built)
        # The source archive alone, of all that the build is compared with.
        given = os.path.join(work, "input")
        os.mkdir(given, 0o755)
        os.chmod(given, 0o755)
        shutil.copyfile(os.path.join(copies, source_archive),
                        os.path.join(given, source_archive))
        os.chmod(os.path.join(given, source_archive), 0o644)
        print(f"rebuilding {source_archive} (tree {tree}), from its files alone")
        return None, [f"-DAHOJ_SOURCE_ARCHIVE={os.path.join(given, source_archive)}"], [given]
    ref, after = source.reachable(clone, commit, options.ref, version)
    commit_tree = source.git("-C", clone, "rev-parse", f"{commit}^{{tree}}")
    if commit_tree != archive_tree:
        raise Mismatch(f"commit {commit} of {clone} is tree {commit_tree}, but "
                       f"{source_archive} holds tree {archive_tree}")
    source.checkout(clone, commit, built, work)
    shutil.rmtree(unpacked)
    print(f"rebuilding commit {commit} (tree {tree}) from {clone}, which {ref} holds")
    return (clone, ref, after), [], []


def run_rebuild(options, facts, bounds, built, defines, readonly, work):
    """The rebuild's two steps, by the sandbox's policy, within the BOUNDS; or why it
    failed."""
    policy = sandbox.policy(bounds, readonly, environment.of_build(facts["epoch"]),
                            not options.unconfined)
    if options.unconfined:
        print("the rebuild runs unconfined, with your rights (--unconfined-rebuild)")
    else:
        who = "you" if policy.runs_as is None else "nobody"
        print(f"the rebuild runs in a sandbox (bwrap) as {who}: no network, the system "
              f"read-only, the source its only input, {bounds.area} the only place it may "
              "write")
    facts["uncounted"] = bounds.uncounted()
    print(f"with SOURCE_DATE_EPOCH={facts['epoch']} and the recorded settings, in {built}")
    if facts["uncounted"]:
        print(f"the rebuild's bounds are watched by the verifier, and the kernel does not count "
              f"its {facts['uncounted']}: only root can have it count them here")
    else:
        print(f"the rebuild's memory is counted by the kernel in a memory cgroup of "
              f"{sandbox.MEMORY_LIMIT >> 20} MiB, its disk on a filesystem of "
              f"{sandbox.DISK_LIMIT >> 20} MiB of its own")
    log = os.path.join(work, "build.log")
    deadline = time.monotonic() + sandbox.REBUILD_SECONDS
    with open(log, "wb") as out:
        for argv in (["cmake", "--preset", "default", "-DBUILD_TESTING=OFF", *defines],
                     ["cmake", "--build", "--preset", "package"]):
            status, bound = policy.run(argv, built, out, deadline)
            if bound:
                raise PastABound(f"the rebuild went past {bound}, and was ended with everything "
                                 "it started")
            if status:
                print(compare.tail(log))
                # A filesystem of the area's own goes with the verifier.
                kept = "" if bounds.mounted else f", its source {built}"
                raise BuildFailed(f"the rebuild failed; its log is {log}{kept}", keep=work)


def rebuild_and_compare(options, release, directory, fingerprint, work, bounds,
                        attesting=None):
    """Everything after the options: each file read once into WORK and checked, then the
    rebuild in a sandbox within BOUNDS, each of its files read as the download is, and
    compared; once verified, the link signed by ATTESTING's key, if given."""
    copies = os.path.join(work, "release")
    os.mkdir(copies, 0o700)
    listed, facts, names, signed_at, defines = check_copies(options, release, directory,
                                                            fingerprint, work, copies)
    differ = versions_here(facts)
    area = bounds.area
    why = sandbox.refused(work, area, not options.unconfined)
    if why:
        raise Setup(why)
    cloned, extra, readonly = prepare_source(options, facts, names, copies, work, area)
    built = os.path.join(area, "source")
    run_rebuild(options, facts, bounds, built, [*defines, *extra], readonly, work)
    rebuilt, again = compare.collect(area, work, names)
    different = compare.compare(listed, copies, rebuilt, again, names, facts["packages"])
    if different:
        makers = [f"{p} ({r} was used, {i or 'none'} is here)" for p, r, i in differ
                  if p in project.MAKERS]
        if makers:
            print("of what makes the release, these differ here: " + ", ".join(makers))
        raise compare.keep(different, release, copies, rebuilt, work,
                           not options.unconfined)
    say_verdict(options.unconfined, facts, signed_at, fingerprint, differ, cloned)
    if attesting:
        attest.attest(attesting, options.attest_dir, facts["version"], listed, names)
