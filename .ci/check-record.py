#!/usr/bin/python3
"""check-record.py RECORD: the build record has every field that
deb-buildinfo(5) requires, no comment line, the files that packaging/artefacts
says it lists, with sums that match them, beside it, and among its packages
every one that packaging/verify-release names as making the release."""
import hashlib
import os
import sys

from debian.deb822 import BuildInfo
from release_table import MAKERS, listed_in

os.chdir(os.path.dirname(os.path.abspath(sys.argv[1])))
with open(os.path.basename(sys.argv[1]), encoding="utf-8") as f:
    text = f.read()
assert not any(line.startswith("#") for line in text.splitlines()), "a comment line"
record = BuildInfo(text)
for field in ("Format", "Source", "Binary", "Architecture", "Version", "Checksums-Md5",
              "Checksums-Sha1", "Checksums-Sha256", "Build-Architecture",
              "Installed-Build-Depends", "Environment"):
    assert record.get(field), f"no {field}"
for field, algorithm in (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"),
                         ("Checksums-Sha256", "sha256")):
    for entry in record[field]:
        data = open(entry["name"], "rb").read()
        assert hashlib.new(algorithm, data).hexdigest() == entry[algorithm], f"{field} of {entry}"
        assert len(data) == int(entry["size"]), f"size of {entry}"
assert [e["name"] for e in record["Checksums-Sha256"]] == listed_in("record", record["Version"])
installed = {entry[0]["name"] for entry in record.relations["installed-build-depends"]}
missing = sorted(set(MAKERS) - installed)
assert not missing, f"verify-release's MAKERS that the record does not name: {missing}"
print("build record: valid deb-buildinfo fields, the files of the table, sums match, "
      f"all {len(MAKERS)} makers named")
