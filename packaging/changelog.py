"""The change log, packaging/changelog.in, read by python-debian: the facts that
the build takes from its newest entry, and the whole of it in the form of RPM's
%changelog. packaging/make-papers runs these as its changelog-facts and
rpm-changelog commands."""
import re
import sys
from datetime import datetime, timezone
from email.utils import parsedate_to_datetime

from debian.changelog import Changelog, ChangelogParseError, Version


def changelog_facts(path):
    """The version and the time, in seconds, of the newest entry of the change log at
    PATH as the tree holds it (its maintainer the build's placeholder), once every
    entry is read by python-debian and checked: a version of three numbers, each
    entry newer than the one below it and dated no earlier. The time is the day
    that the entry names, at midnight UTC: RPM's change log, which rpm_changelog
    writes, carries the day alone, and rpmbuild dates a rebuild without
    SOURCE_DATE_EPOCH at that midnight, so the release is dated so too."""
    with open(path, encoding="utf-8") as f:
        text = f.read().replace("@AHOJ_MAINTAINER@", "placeholder <placeholder@ahoj.invalid>")
    try:
        blocks = list(Changelog(text, strict=True))
    except ChangelogParseError as error:
        sys.exit(f"packaging/make-papers: {path} is not a Debian change log: {error}")
    times = []
    for block in blocks:
        if block.package != "ahoj" or not re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+",
                                                       str(block.version)):
            sys.exit(f"packaging/make-papers: the entry {block.version} of {path} is not of "
                     "ahoj with a version of three numbers")
        try:
            times.append(int(parsedate_to_datetime(block.date).timestamp()))
        except (TypeError, ValueError):
            sys.exit(f"packaging/make-papers: the entry {block.version} of {path} has no date")
    for newer, older, newer_time, older_time in zip(blocks, blocks[1:], times, times[1:]):
        if Version(str(newer.version)) <= Version(str(older.version)) or newer_time < older_time:
            sys.exit(f"packaging/make-papers: the entry {newer.version} of {path} is not newer "
                     f"than the entry {older.version} below it, in version and in date")
    day = parsedate_to_datetime(blocks[0].date)
    return str(blocks[0].version), int(datetime(day.year, day.month, day.day,
                                                tzinfo=timezone.utc).timestamp())


def rpm_changelog(path):
    """The Debian change log at PATH in RPM's form: for each entry, newest first,
    "* DAY MON DD YYYY NAME <EMAIL> - VERSION-1", then each item as "- text" on one
    line. Blank lines within an entry, which Debian allows, are left out."""
    with open(path, encoding="utf-8") as f:
        try:
            changelog = Changelog(f, strict=True)
        except ChangelogParseError as error:
            sys.exit(f"packaging/make-papers: {path} is not a Debian change log: {error}")
    entries = []
    for block in changelog:
        when = parsedate_to_datetime(block.date).strftime("%a %b %d %Y")
        lines = [f"* {when} {block.author} - {block.version}-1"]
        for line in block.changes():
            if line.startswith("  * "):
                lines.append("- " + line[4:].strip())
            elif line.strip() and len(lines) > 1:
                lines[-1] += " " + line.strip()
        if len(lines) == 1:
            sys.exit(f"packaging/make-papers: the entry {block.version} of {path} has no item")
        entries.append("\n".join(lines))
    if not entries:
        sys.exit(f"packaging/make-papers: {path} has no entry")
    return "\n\n".join(entries)
