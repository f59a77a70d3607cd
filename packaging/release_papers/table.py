"""packaging/artefacts, the table of the release's files: each file's kind, its
name for a version, the papers that list it by its sums, and what it is."""
import functools
import os
import re

from . import TOP
from .error import PapersError

PATH = os.path.join(TOP, "packaging", "artefacts")
PLACE = "{version}"


class Table:
    """The rows of a table in packaging/artefacts' form, TEXT."""

    def __init__(self, text):
        self.rows = []
        for line in text.splitlines():
            if line.strip() and not line.startswith("#"):
                kind, name, papers, relation, description = line.split(None, 4)
                self.rows.append((kind, name, frozenset(papers.split(",")), relation,
                                  description.strip()))

    def artefacts(self, version):
        """Each file of the release VERSION, in the papers' order, as a dict of kind,
        name, papers (a set), relation and description."""
        return [{"kind": kind, "name": name.replace(PLACE, version), "papers": set(papers),
                 "relation": relation, "description": description}
                for kind, name, papers, relation, description in self.rows]

    def names(self, version):
        """Each file's name for VERSION, by its kind."""
        return {a["kind"]: a["name"] for a in self.artefacts(version)}

    def listed(self, paper, version):
        """The names of the files that PAPER lists by their sums, in its order."""
        return [a["name"] for a in listed_in(paper, self.artefacts(version))]

    def name_pattern(self, kind, version=".+"):
        """A regular expression for the name of the file KIND of a release whose version
        matches VERSION."""
        prefix, suffix = self.names(PLACE)[kind].split(PLACE)
        return re.escape(prefix) + f"(?:{version})" + re.escape(suffix)

    def version_of(self, listed, where="SHA256SUMS"):
        """The version of the release whose SHA256SUMS, WHERE, lists the names LISTED:
        the one for which the table names exactly those files."""
        listed = sorted(listed)
        prefix, suffix = self.names(PLACE)["source"].split(PLACE)
        candidates = {name[len(prefix):len(name) - len(suffix)] for name in listed
                      if name.startswith(prefix) and name.endswith(suffix)}
        found = [version for version in sorted(candidates)
                 if sorted(self.listed("sums", version)) == listed]
        if len(found) != 1:
            fits = f"those of {' and '.join(found)}" if found else "none"
            raise PapersError(f"{where} does not list the files of one release as "
                              f"packaging/artefacts names them, but {fits}")
        return found[0]


def listed_in(paper, artefacts):
    """The ARTEFACTS that PAPER lists by their sums."""
    return [a for a in artefacts if paper in a["papers"]]


@functools.lru_cache(maxsize=None)
def release():
    """The release's own table, packaging/artefacts."""
    with open(PATH, encoding="utf-8") as f:
        return Table(f.read())
