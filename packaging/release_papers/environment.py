"""packaging/release-environment: the environment of the release's build, which
the provenance and the record carry and a rebuild is given."""
import os

from . import TOP

PATH = os.path.join(TOP, "packaging", "release-environment")


def release_environment():
    """The build's environment but SOURCE_DATE_EPOCH, NAME -> VALUE."""
    values = {}
    with open(PATH, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, value = line.rstrip("\n").split("=", 1)
                values[name] = value
    return values


def of_build(epoch):
    """The whole environment of a build at SOURCE_DATE_EPOCH EPOCH."""
    return {**release_environment(), "SOURCE_DATE_EPOCH": epoch}
