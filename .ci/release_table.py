"""packaging/artefacts, the table of the release's files, as packaging/make-papers
reads it, and packaging/verify-release's list of the packages that make the
release, for CI's checks of the papers."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))),
                                "packaging"))
import programs  # noqa: E402
from verify_release.project import MAKERS  # noqa: E402,F401 the packages that make the release

_module = programs.load("make-papers")


def names(version):
    """Each file of the release, by its kind."""
    return {a["kind"]: a["name"] for a in _module.artefacts(version)}


def listed_in(paper, version):
    """The names of the files that PAPER lists by their sums, in its order."""
    return [a["name"] for a in _module.artefacts(version) if paper in a["papers"]]
