"""What the project's own files say, which the verifier holds a release to: the
artefacts' names (packaging/artefacts, as packaging/make-papers reads it), the
settings that the release takes and the environment of its build."""
import functools
import os
import sys

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PREREQUISITES = os.path.join(HERE, "script", "bootstrap") + " verify"


@functools.lru_cache(maxsize=None)
def papers_module():
    """packaging/make-papers, which writes the papers, as a module."""
    sys.path.insert(0, os.path.join(HERE, "packaging"))
    import programs

    return programs.load("make-papers")


def artefact_names(version):
    """Each artefact's kind and name for VERSION."""
    return {a["kind"]: a["name"] for a in papers_module().artefacts(version)}


def name_pattern(kind, version=".+"):
    return papers_module().name_pattern(kind, version)


def release_environment():
    """The environment of the release's build but SOURCE_DATE_EPOCH."""
    return papers_module().environment()


@functools.lru_cache(maxsize=None)
def signing_setting(name):
    """The number NAME that packaging/sign-release sets for itself (VALID_DAYS, the days
    that apt's Release is valid for; FUTURE_SKEW, how many seconds ahead of the clock a
    signature may be)."""
    with open(os.path.join(HERE, "packaging", "sign-release"), encoding="utf-8") as f:
        found = [line for line in f if line.startswith(f"{name}=")]
    return int(found[0].strip().partition("=")[2])


def allowed_settings():
    """The settings that the project's release takes: NAME -> set of values, "*" for a line."""
    allowed = {}
    with open(os.path.join(HERE, "packaging", "release-settings"), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                name, _, value = line.partition("=")
                allowed.setdefault(name, set()).add(value)
    return allowed
