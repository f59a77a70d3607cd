#!/usr/bin/python3
"""check-bom.py BOM STATIC_BUILT_USING RELEASE NOTICES EXECUTABLE: the bill of
materials names the sources that the .deb says it holds, the files that the
notices credit with their licences' texts, every artefact of the release by
its sum and nothing else, its tools and authors, and the executable by its
sum."""
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))),
                                "packaging"))
from release_papers import table  # noqa: E402

bom_path, built_using, release, notices, executable = sys.argv[1:]
bom = json.load(open(bom_path))
main = bom["metadata"]["component"]
linked = main["components"]
sources = {p["value"] for c in linked for p in c["properties"] if p["name"] == "debian:source"}
assert sources == set(built_using.split(", ")), f"{sources} is not Static-Built-Using"
assert all(c["purl"].startswith("pkg:deb/debian/") and c["purl"].endswith("&distro=debian-12")
           and c["licenses"] and c["components"] for c in linked), linked
# The files credited are those of the notices, each under its licence.
credited = {p["value"] for c in linked for f in c["components"] for p in f["properties"]
            if p["name"] == "ahoj:path"}
notes = json.load(open(os.path.join(notices, "linked-in.json")))
assert credited == {f["file"] for c in notes["components"] for f in c["files"]}, credited
texts = {name[:-4]: open(os.path.join(notices, "LICENSES", name)).read()
         for name in os.listdir(os.path.join(notices, "LICENSES"))}


def licences(component):
    for choice in component.get("licenses", []):
        yield choice
    for child in component.get("components", []):
        yield from licences(child)


for choice in licences(main):
    name = choice.get("license", {}).get("name", "")
    if name.startswith("LicenseRef-"):
        assert choice["license"]["text"]["content"] == texts[name], name
# Every artefact of the release, by its SHA-256, and nothing else.
sums = dict(reversed(line.split("  ", 1)) for line in
            open(os.path.join(release, "SHA256SUMS")).read().splitlines())
artefacts = {c["name"]: c["hashes"][0]["content"] for c in bom["components"]}
listed = table.release().listed("bom", main["version"])
assert [c["name"] for c in bom["components"]] == listed, bom["components"]
expected = {n: sums[n] for n in listed}
assert artefacts == expected, f"{artefacts} are not {expected}"
assert bom["metadata"]["tools"]["components"] and bom["metadata"]["authors"]
print(f"bill of materials: {len(credited)} linked-in files as Static-Built-Using names their "
      f"sources, {len(artefacts)} artefacts by their sums")
[digest] = bom["metadata"]["component"]["hashes"]
assert digest["content"] == hashlib.sha256(open(executable, "rb").read()).hexdigest(), digest
