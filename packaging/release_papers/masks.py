"""The fields of the papers that the build machine decides, masked: a rebuild on
another machine may differ from the release in these alone, and there only as
far as the machine explains: each package entry must be the one that the
paper's own record names, in the form that the papers are written in."""
import copy
import re

from . import fields, serialiser

# paper, field: why the build machine decides it. docs/verifier.md holds the
# same table for readers, which .ci/check-machine-fields.py holds to this one.
MACHINE_FIELDS = (
    ("record", "Installed-Build-Depends", "the build machine's packages, each at its version"),
    ("record", "Checksums-Md5, Checksums-Sha1, Checksums-Sha256: the provenance's digests "
     "and size", "the provenance names those packages"),
    ("provenance", "predicate.buildDefinition.resolvedDependencies: each Debian package",
     "the build machine's packages, each at its version"),
    ("bom", "metadata.tools.components", "those of the machine's packages that make the "
     "release"),
    ("bom", "components: the provenance's hashes", "the provenance names those packages"),
    ("bom", "serialNumber, where it is the UUID of the rest",
     "a UUID of the rest of the bill, which names those packages"),
    ("sums", "the sums of the record, the provenance and the bill of materials",
     "those papers name the machine's packages"),
)
MASK = "<the build machine's>"


def package_uri(name, version):
    """A pattern for the purl of the Debian package NAME at VERSION, on any machine."""
    pattern = re.escape(fields.purl(name, version, "DISTRO", "ARCH"))
    return pattern.replace("ARCH", "[a-z0-9-]+").replace("DISTRO", "[a-z0-9.-]+")


def debian_entries(entries, packages, only=None):
    """The positions of ENTRIES that are exactly a package of PACKAGES as the papers
    write one: {name, uri}, or for a tool {type, name, version, purl}; of the names
    ONLY, where given."""
    found = []
    for number, entry in enumerate(entries):
        if not isinstance(entry, dict) or not isinstance(entry.get("name"), str) or (
                entry["name"] not in packages) or (only is not None and entry["name"] not in only):
            continue
        name, version = entry["name"], packages[entry["name"]]
        uri = package_uri(name, version)
        if set(entry) == {"name", "uri"} and isinstance(entry["uri"], str):
            exact = re.fullmatch(uri, entry["uri"])
        elif set(entry) == {"type", "name", "version", "purl"} and isinstance(entry["purl"], str):
            exact = (entry["type"] == "application" and entry["version"] == version
                     and re.fullmatch(uri, entry["purl"]))
        else:
            exact = False
        if exact:
            found.append(number)
    return found


def masked_json(document, kind, packages, explained, provenance):
    """DOCUMENT with the fields that the build machine decides masked: of the packages,
    those of EXPLAINED, the names whose versions differ between the two machines."""
    document = copy.deepcopy(document)
    if kind == "provenance":
        entries = fields.dependencies(document)
        if entries is not None:
            for number in reversed(debian_entries(entries, packages, explained)):
                del entries[number]
        return document
    if isinstance(document, dict) and "serialNumber" in document:
        rest = {k: v for k, v in document.items() if k != "serialNumber"}
        if document["serialNumber"] == serialiser.serial_number(rest):
            document["serialNumber"] = MASK
    entries = fields.tools(document)
    if entries is not None:
        for number in reversed(debian_entries(entries, packages, explained)):
            del entries[number]
    components = fields.at(document, "components")
    for component in components if isinstance(components, list) else []:
        if isinstance(component, dict) and component.get("name") == provenance:
            component["hashes"] = MASK
    return document


def masked_record(text, packages, explained, provenance):
    """The record TEXT's lines, the fields that the build machine decides masked: of
    its packages, those of EXPLAINED, where the field is as the record writes it;
    a sum of the provenance only in the very form it writes, HEX SIZE NAME."""
    lines = text.split("\n")
    field = "Installed-Build-Depends:"
    rendered = (field + fields.continued(
        [fields.package(name, version) for name, version in packages.items()], ",")).split("\n")
    start = lines.index(field) if field in lines else -1
    if start >= 0 and lines[start:start + len(rendered)] == rendered:
        lines[start:start + len(rendered)] = [field] + [
            f" {fields.package(name, version)}" for name, version in packages.items()
            if name not in explained]
    sums = {f"{field}:": fields.checksum_line(algorithm, provenance)
            for field, algorithm in fields.CHECKSUMS}
    field = None
    for number, line in enumerate(lines):
        if not line.startswith(" "):
            field = line
        elif field in sums and sums[field].fullmatch(line):
            lines[number] = f" {MASK} {provenance}"
    return lines


def masked_sums(text, papers):
    """SHA256SUMS TEXT's lines, the sums of PAPERS, those that name the machine, masked."""
    exact = re.compile("[0-9a-f]{64}  (" + "|".join(re.escape(p) for p in sorted(papers)) + ")")
    return [f"{MASK}  {line[66:]}" if exact.fullmatch(line) else line
            for line in text.split("\n")]
