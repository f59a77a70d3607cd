"""SHA256SUMS: a line for each file of the release, its SHA-256, two spaces, and
its name, in the order of the names."""
import hashlib
import os
import re

from .error import PapersError
from .table import listed_in

LINE = re.compile(r"([0-9a-f]{64})  (.+)")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def sums(release, artefacts):
    """SHA256SUMS of every file of ARTEFACTS that it lists, which must be all that the
    directory RELEASE holds."""
    listed = sorted(a["name"] for a in listed_in("sums", artefacts))
    found = sorted(os.listdir(release))
    if found != listed:
        raise PapersError(f"{release} holds {found}, but packaging/artefacts lists {listed}")
    return "".join(f"{sha256(os.path.join(release, name))}  {name}\n" for name in listed)


def names_listed(text):
    """The names of the files that the SHA256SUMS TEXT lists."""
    found = [LINE.fullmatch(line) for line in text.splitlines()]
    if not all(found):
        raise PapersError("SHA256SUMS holds a line that is not a sum and a name")
    return [match[2] for match in found]
