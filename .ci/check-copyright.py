#!/usr/bin/python3
"""check-copyright.py FILE LICENCE: FILE is a machine-readable copyright file
that Debian's parser takes in strict mode, whose MIT licence paragraph is the
permission notice of LICENCE, the licence file in LICENSES/, word for word."""
import sys

from debian.copyright import Copyright

path, licence = sys.argv[1:]
with open(path, encoding="utf-8") as f:
    copyright = Copyright(f, strict=True)
own = copyright.find_files_paragraph("src/main.cpp")
if own is None or own.license.synopsis != "MIT" or "the ahoj authors" not in own.copyright:
    sys.exit(f"{path}: ahoj's own files are not credited to the ahoj authors under MIT")
[mit] = [p for p in copyright.all_license_paragraphs() if p.license.synopsis == "MIT"]
with open(licence, encoding="utf-8") as f:
    # The licence file opens with its title and a copyright line to fill in.
    notice = f.read().split("\n\n", 2)[2]
if mit.license.text.split() != notice.split():
    sys.exit(f"{path}: its MIT paragraph is not the text of {licence}")
embedded = [p for p in copyright.all_files_paragraphs() if p.files != ("*",)]
if not embedded:
    sys.exit(f"{path}: it credits no linked-in code")
print(f"{path}: strict DEP-5; ahoj under MIT; {len(embedded)} paragraphs of linked-in code")
