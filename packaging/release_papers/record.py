"""The build record, deb-buildinfo(5)'s: what came out, the packages that made
it, the environment, and what a rebuild needs that it has no field for,
written with python-debian in the fields of fields.RECORD_FIELDS."""
import hashlib
import os

from . import environment, fields
from .table import listed_in


def checksums(release, artefacts, algorithm):
    """A Checksums-* field's value: each file that the record lists, in RELEASE."""
    lines = []
    for artefact in listed_in("record", artefacts):
        with open(os.path.join(release, artefact["name"]), "rb") as f:
            data = f.read()
        digest = hashlib.new(algorithm, data).hexdigest()
        lines.append(fields.checksum(digest, len(data), artefact["name"]))
    return fields.continued(lines)


def record(settings, artefacts, linked):
    """The build record, with the sums of what it lists, which must exist by now."""
    from debian.deb822 import Deb822

    values = dict(fields.FIXED, Version=settings["version"])
    for field, algorithm in fields.CHECKSUMS:
        values[field] = checksums(settings["release"], artefacts, algorithm)
    values["Installed-Build-Depends"] = fields.continued(settings["build_depends_list"], ",")
    variables = environment.of_build(settings["epoch"])
    values["Environment"] = fields.continued(
        fields.variable(name, variables[name]) for name in sorted(variables))
    values["Commit"] = settings["commit"]
    values["Tree"] = settings["tree"]
    values["Build-Settings"] = fields.continued(settings["SETTINGS"])
    values["Static-Built-Using"] = linked["built_using"]
    paragraph = Deb822()
    for name in fields.RECORD_FIELDS:
        paragraph[name] = values[name]
    return paragraph.dump()
