#!/usr/bin/python3
"""check-record.py RECORD: the build record has every field that
deb-buildinfo(5) requires, no comment line, and sums that match the files it
names, beside it."""
import hashlib
import os
import sys

from debian.deb822 import BuildInfo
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
print("build record: valid deb-buildinfo fields, sums match")
