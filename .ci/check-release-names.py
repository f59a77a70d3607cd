#!/usr/bin/python3
""".ci/check-release-names.py: no file of the tree writes a release file's name
or a pattern of one but packaging/artefacts, the table that names them, and
its own test; a program takes the names from the table (release_papers.table,
or packaging/make-papers names and version-of), so that a new name or version
is changed in one place.
What counts as a name: a name of the table with anything in place of its
{version} (a glob's *, a shell's $VERSION, a regular expression's [0-9.]+),
backslashes left out. The documents (Markdown, the manual page, the change log) name
files for their readers and are not held to it."""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(HERE, "packaging"))
from release_papers import table  # noqa: E402

ALLOWED = {"packaging/artefacts", "tests/make_papers_test.py"}
DOCUMENTS = re.compile(r"(.*\.md|man/.*|docs/.*|packaging/changelog\.in)")


def patterns():
    """A regular expression for each name of the table, its version anything."""
    return [re.compile(table.release().name_pattern(kind, r"[^\s\"'/]*"))
            for kind in table.release().names("{version}")]


def main():
    listed = subprocess.run(["git", "ls-files"], cwd=HERE, check=True, capture_output=True,
                            text=True).stdout.splitlines()
    names = patterns()
    written = []
    for path in listed:
        if path in ALLOWED or DOCUMENTS.fullmatch(path) or not os.path.isfile(
                os.path.join(HERE, path)):
            continue
        with open(os.path.join(HERE, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                if any(name.search(line.replace("\\", "")) for name in names):
                    written.append(f"{path}:{number}: {line.strip()}")
    if written:
        sys.exit("a release file's name written outside packaging/artefacts; take it from "
                 "the table (release_papers.table, packaging/make-papers names):\n"
                 + "\n".join(written))
    print(f"release names: none written outside packaging/artefacts, of {len(listed)} files")


main()
