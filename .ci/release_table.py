"""packaging/artefacts, the table of the release's files, as packaging/make-papers
reads it, and packaging/verify-release's list of the packages that make the
release, for CI's checks of the papers."""
import importlib.machinery
import importlib.util
import os

_TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))


def _program(name):
    """packaging/NAME, a Python program, as a module."""
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_"),
                                                  os.path.join(_TOP, "packaging", name))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


_module = _program("make-papers")
# The packages whose files make the release, which verify-release names.
MAKERS = _program("verify-release").MAKERS


def listed_in(paper, version):
    """The names of the files that PAPER lists by their sums, in its order."""
    return [a["name"] for a in _module.artefacts(version) if paper in a["papers"]]
