#!/usr/bin/python3
""".ci/check-machine-fields.py: the table of "What the build machine decides" in
docs/verifier.md is MACHINE_FIELDS of packaging/release_papers/masks.py, row
for row and in order, so that neither gains or loses a field that the
verifier masks without the other saying so. The document's paper names and
backticks are its own; the words are the same."""
import os
import re
import sys

HERE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(HERE, "packaging"))
from release_papers.masks import MACHINE_FIELDS  # noqa: E402

DOCUMENT = "docs/verifier.md"
HEADING = "## What the build machine decides"
PAPERS = {"the record": "record", "the provenance": "provenance",
          "the bill of materials": "bom", "SHA256SUMS": "sums"}


def documented():
    """The rows of the document's table, each (paper, field, why) as the code words them."""
    with open(os.path.join(HERE, DOCUMENT), encoding="utf-8") as f:
        text = f.read()
    start = text.find(HEADING)
    if start < 0:
        sys.exit(f"{DOCUMENT} has no paragraph '{HEADING}'")
    rows = []
    for line in text[start:].splitlines():
        cells = [cell.strip().replace("`", "") for cell in line.strip().strip("|").split("|")]
        if not line.startswith("|"):
            if rows:
                break
            continue
        if cells[0] == "paper" or re.fullmatch(r"-+", cells[0]):
            continue
        if len(cells) != 3 or cells[0] not in PAPERS:
            sys.exit(f"{DOCUMENT}: a row of the machine's fields that is not paper, field, "
                     f"why: {line}")
        rows.append((PAPERS[cells[0]], cells[1], cells[2]))
    return rows


def main():
    rows = documented()
    if rows != list(MACHINE_FIELDS):
        only_code = [row for row in MACHINE_FIELDS if row not in rows]
        only_document = [row for row in rows if row not in MACHINE_FIELDS]
        sys.exit(f"{DOCUMENT}'s table of the machine's fields is not MACHINE_FIELDS: "
                 f"only in the code {only_code}, only in the document {only_document}"
                 + ("" if only_code or only_document else ", or in another order"))
    print(f"machine's fields: {len(rows)} rows, the same in {DOCUMENT} and masks.py")


main()
