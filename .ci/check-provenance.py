#!/usr/bin/python3
"""check-provenance.py RELEASE RECORD COMMIT: the release's provenance is an
in-toto statement of SLSA provenance whose subjects are the artefacts by
their sums, whose source, settings, commit and tree are the record's, whose
packages are the record's, and whose own sum the record holds."""
import json
import os
import re
import sys

from debian.deb822 import Deb822

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))),
                                "packaging"))
from release_papers import fields, table  # noqa: E402

release, record_path, commit = sys.argv[1:]
record = Deb822(open(record_path))
path = os.path.join(release, table.release().names(record["Version"])["provenance"])
statement = json.load(open(path))
assert statement["_type"] == "https://in-toto.io/Statement/v1", statement["_type"]
assert statement["predicateType"] == "https://slsa.dev/provenance/v1"
sums = dict(reversed(line.split("  ", 1)) for line in
            open(os.path.join(release, "SHA256SUMS")).read().splitlines())
subjects = {s["name"]: s["digest"]["sha256"] for s in statement["subject"]}
expected = table.release().listed("provenance", record["Version"])
assert [s["name"] for s in statement["subject"]] == expected, subjects
assert subjects == {n: sums[n] for n in expected}, subjects
definition = statement["predicate"]["buildDefinition"]
source = definition["externalParameters"]["source"]
assert sums[source["name"]] == source["digest"]["sha256"], source
settings = [line.strip() for line in record["Build-Settings"].splitlines() if line.strip()]
assert definition["externalParameters"]["settings"] == dict(s.split("=", 1) for s in settings)
[ahoj] = [d for d in definition["resolvedDependencies"] if d["name"] == "ahoj"]
assert ahoj["digest"] == {"gitCommit": commit, "gitTree": record["Tree"]}, ahoj
packages = {}
for d in definition["resolvedDependencies"]:
    if "uri" in d:
        assert d["uri"].endswith("&distro=debian-12") and "?arch=" in d["uri"], d
        # A purl's version escapes an epoch's colon and a plus sign.
        assert re.fullmatch(r"[A-Za-z0-9.~%-]+", d["uri"].split("@", 1)[1].split("?")[0]), d
        name, version = fields.package_of_purl(d["uri"])
        packages[name] = version
recorded = dict(fields.PACKAGE.fullmatch(e.strip()).groups() for e in
                record["Installed-Build-Depends"].replace("\n", " ").split(","))
assert packages == recorded, set(packages.items()) ^ set(recorded.items())
assert sums[os.path.basename(path)] in record["Checksums-Sha256"]
print(f"provenance: {len(subjects)} subjects by their sums, commit and tree, "
      f"the record's {len(packages)} packages")
