"""The build record: deb822 with nothing but the fields of a record of ours
(release_papers.fields, which the record is written in), its settings held
to what the project's release takes, its sums to the files."""
import hashlib
import os
import re

from release_papers import environment
from release_papers.fields import CHECKSUMS, FIXED, PACKAGE, RECORD_FIELDS, VARIABLE, checksum

from . import project
from .untrusted import read_text
from .words import Malformed, Mismatch, PastABound, one_line, plain_lines, shown

HEX40 = re.compile(r"[0-9a-f]{40}")
# The refused settings that a refusal names, at most.
SETTINGS_SHOWN = 5
# Many times the lines of the project's record (under 150).
RECORD_LINES = 2000
# The times that rpm and gzip store in 32 bits, and tar and dpkg too.
EPOCH_LIMIT = (1 << 32) - 1


def field_names(text, name):
    """The names of TEXT's fields, each line a field or a part of one, or why not."""
    if text.count("\n") > RECORD_LINES:
        raise PastABound(f"{shown(name)} has {text.count(chr(10))} lines, more than the "
                         f"{RECORD_LINES} that a record of this project may have")
    lines = text.split("\n")
    if lines[-1] != "" or not plain_lines(text):
        raise Malformed(f"{shown(name)} is not a record of one paragraph of lines")
    names = []
    for number, line in enumerate(lines[:-1], 1):
        field = re.match(r"([A-Za-z0-9][A-Za-z0-9-]*):( |$)", line)
        if field:
            names.append(field[1])
        elif not (line.startswith(" ") and line.strip() and names):
            raise Malformed(f"line {number} of the record is neither a field nor part of one: "
                            f"{shown(line)}")
    unknown = sorted(set(names) - set(RECORD_FIELDS))
    missing = sorted(set(RECORD_FIELDS) - set(names))
    if unknown or missing or len(names) != len(set(names)):
        raise Malformed("the record's fields are not a record of this project's: "
                        f"unknown {shown(', '.join(unknown)) or 'none'}, "
                        f"missing {', '.join(missing) or 'none'}, "
                        f"{len(names) - len(set(names))} repeated")
    return lines


def paragraph(text, name):
    """TEXT's one paragraph, as python-debian reads it."""
    from debian import deb822

    lines = field_names(text, name)
    paragraphs = list(deb822.Deb822.iter_paragraphs(lines))
    if len(paragraphs) != 1:
        raise Malformed("the record is not one paragraph")
    return paragraphs[0]


def entries(record, name):
    return [line.strip() for line in record[name].split("\n") if line.strip()]


def single(record, name, pattern):
    value = record[name]
    if not re.fullmatch(pattern, value):
        raise Malformed(f"the record's {name} is not {pattern}: {shown(value)}")
    return value


def environment_of(record):
    """The record's Environment, each line NAME="VALUE", held to the release's."""
    lines = entries(record, "Environment")
    found = [VARIABLE.fullmatch(line) for line in lines]
    values = dict(m.groups() for m in found if m)
    epoch = values.get("SOURCE_DATE_EPOCH", "")
    expected = environment.of_build(epoch)
    if (not all(found) or len(lines) != len(expected) or values != expected
            or not re.fullmatch(r"[0-9]{1,12}", epoch)):
        *others, last = sorted(expected)
        raise Malformed(f"the record's Environment is not {', '.join(others)} and {last}: "
                        + shown("; ".join(lines)))
    if int(epoch) > EPOCH_LIMIT or (epoch != "0" and epoch.startswith("0")):
        raise Malformed(f"the record's SOURCE_DATE_EPOCH {epoch} is not a time that tar, dpkg, "
                        f"gzip and rpm can all store: 0 to {EPOCH_LIMIT}, without leading zeros")
    return epoch


def packages_of(record, field):
    """FIELD's packages, NAME -> VERSION in the record's order, each exactly one package
    at one version."""
    packages = {}
    for piece in record[field].replace("\n", " ").split(","):
        match = PACKAGE.fullmatch(piece.strip())
        if not match or match[1] in packages:
            raise Malformed(f"the record's {field} holds {shown(piece.strip())}, "
                            "which is not a package and its version")
        packages[match[1]] = match[2]
    return packages


def parse_record(text, name="the record"):
    """The facts of the record TEXT, or why it is not a record of ours."""
    record = paragraph(text, name)
    for field, value in FIXED.items():
        single(record, field, re.escape(value))
    version = single(record, "Version", r"[0-9]+\.[0-9]+\.[0-9]+")
    commit = record["Commit"]
    if commit.endswith(" with uncommitted changes"):
        raise Malformed("the release was built from uncommitted changes: "
                        "there is no commit to rebuild")
    single(record, "Commit", HEX40.pattern)
    single(record, "Tree", HEX40.pattern)
    epoch = environment_of(record)
    packages = packages_of(record, "Installed-Build-Depends")
    packages_of(record, "Static-Built-Using")
    return {
        "version": version,
        "commit": commit,
        "tree": record["Tree"],
        "epoch": epoch,
        "settings": entries(record, "Build-Settings"),
        "packages": packages,
        "checksums": {field: entries(record, field) for field, _ in CHECKSUMS},
    }


def read_record(path):
    return parse_record(read_text(path), os.path.basename(path))


def hold_sums(facts, copies, listed):
    """The record's three Checksums fields, each naming the files LISTED (the record's
    column of packaging/artefacts) in their order, with the digest and the size of the
    copy of each in COPIES: the record says nothing of a file that is not so. The
    strongest digest first, which names a changed file in SHA-256's words."""
    for field, algorithm in reversed(CHECKSUMS):
        expected = []
        for name in listed:
            with open(os.path.join(copies, name), "rb") as f:
                data = f.read()
            expected.append(checksum(hashlib.new(algorithm, data).hexdigest(), len(data), name))
        found = facts["checksums"][field]
        if found != expected:
            wrong = [e for e in found if e not in expected] or ["a file missing"]
            raise Mismatch(f"the record's {field} entry {shown(wrong[0])} does not match the "
                           f"release's files ({', '.join(listed)}, as SHA256SUMS lists them)")


def check_settings(settings):
    """Every setting the release takes, each once, with a value that it takes; or why not."""
    allowed = project.allowed_settings()
    problems = []
    seen = set()
    for line in settings:
        name, equals, value = line.partition("=")
        if not equals or name not in allowed:
            problems.append(f"{shown(line)}: not a setting that the release takes")
        elif name in seen:
            problems.append(f"{shown(name)}: given twice")
        elif value not in allowed[name] and not ("*" in allowed[name] and one_line(value)):
            if "*" in allowed[name]:
                problems.append(f"{shown(line)}: not one line of plain text")
            else:
                takes = " or ".join(repr(v) for v in sorted(allowed[name]))
                problems.append(f"{shown(line)}: the release takes {takes}")
        seen.add(name)
    problems += [f"{name}: missing" for name in sorted(set(allowed) - seen)]
    if problems:
        more = len(problems) - SETTINGS_SHOWN
        raise Malformed("\n".join(f"refused setting: {p}" for p in problems[:SETTINGS_SHOWN])
                        + (f"\nrefused setting: and {more} more" if more > 0 else "") + "\n"
                        "verify-release: the record's Build-Settings are not those of the "
                        "project's release as published (packaging/release-settings); "
                        "nothing was built")
    # An empty value is what a build that is not given the setting has.
    return ["-D" + line for line in settings if not line.endswith("=")]
