"""The four papers of a build, in the release's directory, of the facts that
packaging/make-packages.cmake gathers: the provenance, the bill of materials,
the build record, and SHA256SUMS, which lists them with the rest."""
import json
import os

from . import serialiser, table
from .bom import bill_of_materials
from .provenance import provenance
from .record import record
from .sums import sums


def papers(settings):
    """The papers of SETTINGS, the facts as make-papers is handed them."""
    artefacts = table.release().artefacts(settings["version"])
    named = {a["kind"]: a["name"] for a in artefacts}
    release = settings["release"]
    with open(settings["linked_in"], encoding="utf-8") as f:
        linked = json.load(f)
    serialiser.write(os.path.join(release, named["provenance"]),
                     provenance(settings, artefacts))
    serialiser.write(os.path.join(release, named["bom"]),
                     bill_of_materials(settings, artefacts, linked))
    with open(os.path.join(release, named["record"]), "w", encoding="utf-8") as f:
        f.write(record(settings, artefacts, linked))
    text = sums(release, artefacts)
    with open(os.path.join(release, "SHA256SUMS"), "w", encoding="ascii") as f:
        f.write(text)
