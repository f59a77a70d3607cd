"""The provenance: an in-toto Statement v1 with the SLSA provenance v1 predicate.
Its subjects are the release's artefacts with their SHA-256; it says how they
were built (BUILD_TYPE: the source archive, the workflow, the recorded
settings and environment), from what (the commit and tree, and every Debian
package of the build record), and by whom (a maintainer's build)."""
import os
import re

from . import dpkg, environment, fields
from .error import PapersError
from .sums import sha256
from .table import listed_in

# What packaging/verify-release rebuilds: docs/papers.md says what this
# build type's parameters mean.
BUILD_TYPE = "https://ahoj.invalid/provenance/release-build/v1"
BUILDER = "https://ahoj.invalid/provenance/maintainer-build/v1"
WORKFLOW = "cmake --workflow --preset package"


def package_of(entry):
    """The name and version of the record's package ENTRY, NAME (= VERSION)."""
    match = fields.PACKAGE.fullmatch(entry)
    if not match:
        raise PapersError(f"a package is not 'NAME (= VERSION)': {entry!r}")
    return match[1], match[2]


def source(settings):
    """The commit and tree built: a commit that is none (one with uncommitted changes)
    is said in words."""
    commit = settings["commit"]
    found = {"name": "ahoj", "digest": {"gitTree": settings["tree"]}}
    if re.fullmatch(r"[0-9a-f]{40}", commit):
        found["digest"]["gitCommit"] = commit
    else:
        found["annotations"] = {"commit": commit}
    return found


def provenance(settings, artefacts):
    release, distro = settings["release"], settings["distro"]
    names = {a["kind"]: a["name"] for a in artefacts}
    subjects = [{"name": a["name"], "digest": {"sha256": sha256(os.path.join(release, a["name"]))}}
                for a in listed_in("provenance", artefacts)]
    dependencies = [source(settings)]
    for entry in settings["build_depends_list"]:
        name, version = package_of(entry)
        dependencies.append({"name": name, "uri": fields.purl(
            name, version, distro, dpkg.architecture(name))})
    return {
        "_type": "https://in-toto.io/Statement/v1",
        "subject": subjects,
        "predicateType": "https://slsa.dev/provenance/v1",
        "predicate": {
            "buildDefinition": {
                "buildType": BUILD_TYPE,
                "externalParameters": {
                    "source": {"name": names["source"], "digest": {
                        "sha256": sha256(os.path.join(release, names["source"]))}},
                    "workflow": WORKFLOW,
                    "settings": dict(s.split("=", 1) for s in settings["SETTINGS"]),
                },
                "internalParameters": {"environment": environment.of_build(settings["epoch"])},
                "resolvedDependencies": dependencies,
            },
            "runDetails": {"builder": {"id": BUILDER}},
        },
    }
