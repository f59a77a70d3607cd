"""SHA256SUMS: each line a sum and a file's name, and the files it names."""
import os
import re

from .untrusted import FILE_NAME, Budget, PastTheBudget, fetch, read_text
from .words import Malformed, Mismatch, PastABound, Refusal, listed, shown

# What packaging/sign-release adds beside the files that SHA256SUMS lists:
# the signature and the repositories, which are checked on their own.
SIGNED = {"SHA256SUMS.asc", "apt", "rpm"}
# Many times the files of the project's release (9).
SUMS_LINES = 64


def parse_sums(text):
    """The sums that TEXT, a SHA256SUMS, lists: name -> SHA-256, or why it lists none."""
    sums = {}
    if text.count("\n") > SUMS_LINES:
        raise PastABound(f"SHA256SUMS has {text.count(chr(10))} lines, more than the {SUMS_LINES} "
                         "that a release of this project may list")
    for number, line in enumerate(text.split("\n")[:-1], 1):
        match = re.fullmatch(r"([0-9a-f]{64})  (.+)", line)
        if (not match or not FILE_NAME.fullmatch(match[2]) or match[2] in sums
                or match[2] in ("SHA256SUMS", "SHA256SUMS.asc")):
            raise Malformed(f"line {number} of SHA256SUMS is not a sum and a file's name: "
                            f"{shown(line)}")
        sums[match[2]] = match[1]
    if not sums or not text.endswith("\n"):
        raise Malformed("SHA256SUMS lists no file, or does not end in a line feed")
    return sums


def read_sums(release, into):
    """SHA256SUMS, as copied into INTO, checked: every name a plain file of the open
    directory RELEASE, copied into INTO once, with its sum."""
    try:
        text = read_text(os.path.join(into, "SHA256SUMS"), "ascii")
    except Malformed:
        raise Malformed("SHA256SUMS is not text") from None
    sums = parse_sums(text)
    bad = []
    budget = Budget()
    for name, expected in sums.items():
        try:
            if fetch(release, name, into, budget=budget) != expected:
                bad.append(name)
        except PastTheBudget:
            raise
        except Refusal as refusal:
            bad.append(f"{name} ({str(refusal).removeprefix(name + ' is ')})")
    if bad:
        raise Mismatch(f"{len(bad)} of the {len(sums)} files do not match SHA256SUMS: "
                       + listed(bad))
    print(f"SHA256SUMS: {len(sums)} files, each with its sum")
    uncovered = sorted(set(os.listdir(release)) - set(sums) - {"SHA256SUMS"} - SIGNED)
    if uncovered:
        print("not covered by SHA256SUMS, so not checked: "
              + listed(shown(name) for name in uncovered))
    return sums
