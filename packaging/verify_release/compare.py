"""The rebuild against the release: every file hashed here, the papers compared
but for the fields that the build machine decides, and where anything differs,
the rebuild kept, with diffoscope's report where diffoscope is installed."""
import os
import re
import shutil
import subprocess
import time

from . import papers, record, sandbox
from .untrusted import fetch_all, open_directory, open_plain
from .words import Mismatch, Refusal, shown

DIFFOSCOPE_SECONDS = 300
# The most of each diffoscope report that is kept.
REPORT_LIMIT = 16 << 20


def installed_versions(packages):
    """What differs here from the record: (package, recorded, installed or None)."""
    # One question of dpkg for them all: a record may name many.
    query = subprocess.run(
        ["dpkg-query", "--show", "--showformat=${Package}\t${db:Status-Abbrev}\t${Version}\n",
         "--", *sorted(packages)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL, text=True, check=False)
    found = {}
    for line in query.stdout.splitlines():
        name, status, version = (line.split("\t") + ["", ""])[:3]
        # A package of several architectures is installed once in each, alike.
        found.setdefault(name, set()).add(version if status == "ii " else None)
    differ = []
    for package, recorded in sorted(packages.items()):
        versions = found.get(package, {None})
        installed = next(iter(versions)) if len(versions) == 1 else None
        if installed != recorded:
            differ.append((package, recorded, installed))
    return differ


def rebuilt_packages(rebuilt, names):
    """The packages that the rebuild's own record names, or none where it is no record."""
    try:
        return record.read_record(os.path.join(rebuilt, names["record"]))["packages"]
    except (Refusal, OSError):
        return {}


def judge(name, sums, again, copies, rebuilt, names, packages):
    """What NAME is in the two releases: 'same', 'machine', 'only one', 'other bytes',
    or where a paper differs."""
    if name not in again or name not in sums:
        return "only one"
    if sums[name] == again[name]:
        return "same"
    kinds = {names[k]: k for k in ("record", "provenance", "bom")}
    kinds["SHA256SUMS"] = "sums"
    if name not in kinds:
        return "other bytes"
    try:
        found = papers.paper_difference(kinds[name], os.path.join(copies, name),
                                        os.path.join(rebuilt, name), packages, names)
    except Refusal as refusal:
        return str(refusal)
    return found or "machine"


# Where the rebuild writes the release, below the sandbox's area.
OUTPUT = ["source", "build", "default", "release"]


def collect(area, work, names):
    """The rebuild's release, each of its files read once into WORK/rebuilt as the
    download's are, the names of NAMES and SHA256SUMS alone: that directory, and each
    file's digest."""
    rebuilt = os.path.join(work, "rebuilt")
    os.mkdir(rebuilt, 0o700)
    allowed = re.compile("|".join(re.escape(n) for n in [*names.values(), "SHA256SUMS"]))
    return rebuilt, fetch_all(area, OUTPUT, rebuilt, allowed, "the rebuild's output")


def compare(sums, copies, rebuilt, again, names, packages):
    """Each file of the release (SUMS, copied into COPIES; SHA256SUMS too) against the
    rebuilt one in REBUILT, whose sums AGAIN were taken here. PACKAGES are the
    record's; the rebuild's come from its own record. The names of those that differ."""
    pair = (packages, rebuilt_packages(rebuilt, names))
    different = []
    for name in sorted(set(sums) | set(again)):
        verdict = judge(name, sums, again, copies, rebuilt, names, pair)
        if verdict == "same":
            print(f"same bytes: {name}")
        elif verdict == "machine":
            print(f"same but for the versions of the build machine's packages: {name}")
        elif verdict == "only one":
            print(f"DIFFERENT: {name} is in only one of the two releases")
            different.append(name)
        elif verdict == "other bytes":
            print(f"DIFFERENT: {name}")
            different.append(name)
        else:
            print(f"DIFFERENT: {name}: {verdict}")
            different.append(name)
    return different


def given_to_nobody(different, copies, rebuilt, work):
    """The files of DIFFERENT that both sides have, copied where the sandbox reads them,
    as release/NAME and rebuild/NAME: its part alone, and the two sides so named."""
    given = os.path.join(work, "diffoscope-input")
    names = [n for n in different
             if all(os.path.exists(os.path.join(d, n)) for d in (copies, rebuilt))]
    for side, directory in (("release", copies), ("rebuild", rebuilt)):
        os.makedirs(os.path.join(given, side), 0o755)
        os.chmod(os.path.join(given, side), 0o755)
        for name in names:
            shutil.copyfile(os.path.join(directory, name), os.path.join(given, side, name))
            os.chmod(os.path.join(given, side, name), 0o644)
    os.chmod(given, 0o755)
    return given, names


def escaped_reports(written, names, into):
    """The report on each of NAMES that diffoscope wrote in WRITTEN (nobody's), read as
    untrusted, each line escaped for a terminal, into INTO, the caller's alone."""
    os.mkdir(into, 0o700)
    directory = open_directory(written)
    try:
        for name in (f"{n}.txt" for n in names):
            try:
                fd = open_plain(directory, name, name)
            except Refusal:
                continue
            with open(fd, "rb") as f:
                text = f.read(REPORT_LIMIT).decode("utf-8", "replace")
            with open(os.path.join(into, shown(name)), "x", encoding="utf-8") as f:
                f.write("\n".join(escaped(line) for line in text.split("\n")))
    finally:
        os.close(directory)


def escaped(line):
    return "".join(c if c.isprintable() or c == "\t" else c.encode("unicode_escape").decode()
                   for c in line)


def reports(different, copies, rebuilt, work, confined):
    """diffoscope's report on each file of DIFFERENT, run in the sandbox and within a
    time: the reports' directory, or why there is none."""
    if shutil.which("diffoscope") is None:
        return None, "diffoscope is not installed (Debian's diffoscope-minimal)"
    if not confined:
        return None, "diffoscope reads the files in the sandbox, and the rebuild ran unconfined"
    directory = os.path.join(work, "diffoscope-written")
    os.mkdir(directory, 0o755)
    given, names = given_to_nobody(different, copies, rebuilt, work)
    policy = sandbox.policy(sandbox.Bounds(directory), [given], {"LC_ALL": "C.UTF-8"})
    deadline = time.monotonic() + DIFFOSCOPE_SECONDS
    why = None
    with open(os.path.join(work, "diffoscope.log"), "wb") as out:
        for name in names:
            _, bound = policy.run(
                ["diffoscope", "--no-progress", "--text", os.path.join(directory, name + ".txt"),
                 os.path.join(given, "release", name), os.path.join(given, "rebuild", name)],
                given, out, deadline)
            if bound:
                why = f"diffoscope went past {bound}; what it wrote is there"
                break
    kept = os.path.join(work, "diffoscope")
    escaped_reports(directory, names, kept)
    # diffoscope unpacks what it compares there, to any depth.
    for gone in (given, directory):
        sandbox.remove_tree(gone)
    return kept, why


def keep(different, release, copies, rebuilt, work, confined):
    """Where anything differs: the refusal, which keeps the rebuild, and says how to see
    each difference."""
    print(f"the rebuild stays in {rebuilt}; to see how each file differs:")
    for name in different:
        print(f"  diffoscope {release}/{name} {rebuilt}/{name}")
    directory, why = reports(different, copies, rebuilt, work, confined)
    if directory:
        print(f"diffoscope's reports are in {directory}" + (f" ({why})" if why else ""))
    else:
        print(f"no diffoscope report: {why}")
    return Mismatch("the rebuild differs from the release", keep=work)


def tail(log, lines=60):
    """The last LINES of the build's log, each escaped for the terminal."""
    with open(log, "rb") as f:
        f.seek(max(0, os.fstat(f.fileno()).st_size - (1 << 20)))
        found = f.read().decode("utf-8", "replace").split("\n")
    return "\n".join(shown(line) for line in found[-lines:])
