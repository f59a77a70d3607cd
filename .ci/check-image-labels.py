#!/usr/bin/python3
"""check-image-labels.py COMMIT MANIFEST CONFIG PODMAN_LABELS MAINTAINER VERSION
PACKAGER BOM: the image's manifest annotations and its configuration's labels
(as skopeo and podman read them) are the same, and say what the packages and
the bill of materials say."""
import json
import sys

commit, raw, config, podman, maintainer, version, packager, bom = sys.argv[1:]
annotations = json.loads(raw)["annotations"]
labels = json.loads(config)["config"]["Labels"]
assert labels == annotations, (labels, annotations)
assert json.loads(podman) == labels, podman
supplier = json.loads(bom)["metadata"]["supplier"]["name"]
assert maintainer == packager, (maintainer, packager)
want = {"licenses": "MIT", "revision": commit, "title": "ahoj", "version": version,
        "authors": maintainer, "vendor": supplier}
for key, value in want.items():
    assert labels["org.opencontainers.image." + key] == value, (key, labels)
