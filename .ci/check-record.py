#!/usr/bin/python3
"""check-record.py RECORD: the build record has every field that
deb-buildinfo(5) requires, no comment line, the files that packaging/artefacts
says it lists, with sums that match them, beside it, and among its packages
every one that packaging/verify-release names as making the release; its
fields those of the papers' record, in their order."""
import hashlib
import os
import sys

from debian.deb822 import BuildInfo

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))),
                                "packaging"))
from release_papers import fields, table  # noqa: E402
from verify_release.project import MAKERS  # noqa: E402

os.chdir(os.path.dirname(os.path.abspath(sys.argv[1])))
with open(os.path.basename(sys.argv[1]), encoding="utf-8") as f:
    text = f.read()
assert not any(line.startswith("#") for line in text.splitlines()), "a comment line"
record = BuildInfo(text)
for field in ("Format", "Source", "Binary", "Architecture", "Version", "Checksums-Md5",
              "Checksums-Sha1", "Checksums-Sha256", "Build-Architecture",
              "Installed-Build-Depends", "Environment"):
    assert record.get(field), f"no {field}"
assert list(record) == list(fields.RECORD_FIELDS), list(record)
for field, algorithm in (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"),
                         ("Checksums-Sha256", "sha256")):
    for entry in record[field]:
        data = open(entry["name"], "rb").read()
        assert hashlib.new(algorithm, data).hexdigest() == entry[algorithm], f"{field} of {entry}"
        assert len(data) == int(entry["size"]), f"size of {entry}"
assert [e["name"] for e in record["Checksums-Sha256"]] == table.release().listed(
    "record", record["Version"])
installed = {entry[0]["name"] for entry in record.relations["installed-build-depends"]}
missing = sorted(set(MAKERS) - installed)
assert not missing, f"verify-release's MAKERS that the record does not name: {missing}"
print("build record: valid deb-buildinfo fields, the files of the table, sums match, "
      f"all {len(MAKERS)} makers named")
