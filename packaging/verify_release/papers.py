"""The papers that name the build machine: the record, the provenance, the bill of
materials, and SHA256SUMS, which holds their sums. A rebuild on another machine
may differ from the release in the fields of MACHINE_FIELDS alone, and there only
as far as the machine explains: each package entry must be the one that the
paper's own record names, in the form that packaging/make-papers writes."""
import copy
import hashlib
import os
import re
import urllib.parse

from . import project
from .record import CHECKSUMS
from .untrusted import read_json, read_text
from .words import Refusal, shown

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
    pattern = re.escape(project.papers_module().purl(name, version, "DISTRO", "ARCH"))
    return pattern.replace("ARCH", "[a-z0-9-]+").replace("DISTRO", "[a-z0-9.-]+")


def debian_entries(entries, packages, only=None):
    """The positions of ENTRIES that are exactly a package of PACKAGES as make-papers
    writes one: {name, uri}, or for a tool {type, name, version, purl}; of the names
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


def at(document, *path):
    """DOCUMENT's value at PATH, or None where it has none."""
    for key in path:
        if isinstance(key, int):
            if not isinstance(document, list) or key >= len(document):
                return None
        elif not isinstance(document, dict) or key not in document:
            return None
        document = document[key]
    return document


def dependencies(document):
    found = at(document, "predicate", "buildDefinition", "resolvedDependencies")
    return found if isinstance(found, list) else None


def tools(document):
    found = at(document, "metadata", "tools", "components")
    return found if isinstance(found, list) else None


def read_paper(path):
    """The JSON paper at PATH, which must be in the very bytes that make-papers writes."""
    document = read_json(path)
    if read_text(path) != project.papers_module().text_of(document):
        raise Refusal(f"{shown(os.path.basename(path))} is not written as the build writes it "
                      "(its spacing, order or escapes differ): it is not what the build made")
    return document


def masked_json(document, kind, packages, explained, provenance):
    """DOCUMENT with the fields that the build machine decides masked: of the packages,
    those of EXPLAINED, the names whose versions differ between the two machines."""
    document = copy.deepcopy(document)
    if kind == "provenance":
        entries = dependencies(document)
        if entries is not None:
            for number in reversed(debian_entries(entries, packages, explained)):
                del entries[number]
        return document
    if isinstance(document, dict) and "serialNumber" in document:
        rest = {k: v for k, v in document.items() if k != "serialNumber"}
        if document["serialNumber"] == project.papers_module().serial_number(rest):
            document["serialNumber"] = MASK
    entries = tools(document)
    if entries is not None:
        for number in reversed(debian_entries(entries, packages, explained)):
            del entries[number]
    components = at(document, "components")
    for component in components if isinstance(components, list) else []:
        if isinstance(component, dict) and component.get("name") == provenance:
            component["hashes"] = MASK
    return document


def masked_record(text, packages, explained, provenance):
    """The record TEXT's lines, the fields that the build machine decides masked: of
    its packages, those of EXPLAINED, where the field is as make-papers writes it;
    a sum of the provenance only in the very form it writes, HEX SIZE NAME."""
    lines = text.split("\n")
    rendered = ["Installed-Build-Depends:"] + [
        f" {name} (= {version})" + ("," if n < len(packages) - 1 else "")
        for n, (name, version) in enumerate(packages.items())]
    field = "Installed-Build-Depends:"
    start = lines.index(field) if field in lines else -1
    if start >= 0 and lines[start:start + len(rendered)] == rendered:
        lines[start:start + len(rendered)] = [field] + [
            f" {name} (= {version})" for name, version in packages.items()
            if name not in explained]
    sums = {f"{field}:": re.compile(
        rf" [0-9a-f]{{{hashlib.new(algorithm).digest_size * 2}}} [1-9][0-9]* "
        + re.escape(provenance)) for field, algorithm in CHECKSUMS}
    field = None
    for number, line in enumerate(lines):
        if not line.startswith(" "):
            field = line
        elif field in sums and sums[field].fullmatch(line):
            lines[number] = f" {MASK} {provenance}"
    return lines


def masked_sums(text, papers):
    exact = re.compile("[0-9a-f]{64}  (" + "|".join(re.escape(p) for p in sorted(papers)) + ")")
    return [f"{MASK}  {line[66:]}" if exact.fullmatch(line) else line
            for line in text.split("\n")]


def written(document):
    return project.papers_module().text_of(document)


def first_difference(left, right, path=""):
    """The first path at which LEFT and RIGHT differ, or None."""
    if isinstance(left, dict) and isinstance(right, dict):
        for key in sorted(set(left) | set(right)):
            where = f"{path}.{key}" if path else key
            if key not in left or key not in right:
                return where
            found = first_difference(left[key], right[key], where)
            if found:
                return found
        return None
    if isinstance(left, list) and isinstance(right, list):
        for number in range(max(len(left), len(right))):
            if number >= len(left) or number >= len(right):
                return f"{path}[{number}]"
            found = first_difference(left[number], right[number], f"{path}[{number}]")
            if found:
                return found
        return None
    # As written, so that 0.0 and -0.0, or 1 and 1.0, are not taken for each other.
    return None if written(left) == written(right) else (path or "the document")


def line_difference(left, right, what):
    for number in range(max(len(left), len(right))):
        mine = left[number] if number < len(left) else ""
        theirs = right[number] if number < len(right) else ""
        if mine != theirs:
            return f"{what} {number + 1}: {shown(mine[:80])}"
    return None


def paper_difference(kind, release_path, rebuilt_path, packages, names):
    """None when the release's paper KIND at RELEASE_PATH and the rebuilt one differ in
    nothing but the fields that the build machine decides; else where they differ.
    PACKAGES is (the release's, the rebuild's) packages, each from its record."""
    provenance = names["provenance"]
    explained = {n for n in set(packages[0]) | set(packages[1])
                 if packages[0].get(n) != packages[1].get(n)}
    if kind in ("provenance", "bom"):
        mine, theirs = (masked_json(read_paper(p), kind, k, explained, provenance)
                        for p, k in zip((release_path, rebuilt_path), packages))
        if written(mine) == written(theirs):
            return None
        return f"the field {shown(first_difference(mine, theirs) or 'the document')}"
    texts = [read_text(p) for p in (release_path, rebuilt_path)]
    if kind == "record":
        mine, theirs = (masked_record(t, k, explained, provenance)
                        for t, k in zip(texts, packages))
        return line_difference(mine, theirs, "line")
    papers = {names[k] for k in ("record", "provenance", "bom")}
    return line_difference(*(masked_sums(t, papers) for t in texts), "line")


def machine_packages(document, kind):
    """The Debian packages, NAME -> VERSION, that the provenance or the bill of materials
    DOCUMENT names as the build machine's, or why it names none."""
    entries = dependencies(document) if kind == "provenance" else tools(document)
    if entries is None:
        raise ValueError("it holds no list of the build machine's packages")
    named = {}
    for entry in entries:
        uri = entry.get("uri" if kind == "provenance" else "purl") if isinstance(
            entry, dict) else None
        match = re.fullmatch(r"pkg:deb/debian/([^@?]+)@([^?]+)\?.*", uri) if isinstance(
            uri, str) else None
        if match:
            named[match[1]] = urllib.parse.unquote(match[2])
        elif kind == "bom":
            raise ValueError("a tool that is no Debian package")
    return named


def papers_agree(copies, packages, names):
    """The provenance and the bill of materials name the record's packages, PACKAGES, in
    the record's versions: the provenance all of them, the bill of materials the tools
    that make the release; each entry as make-papers writes one. Decided before
    anything is built, whatever a rebuild gives."""
    documents = {kind: read_paper(os.path.join(copies, names[kind]))
                 for kind in ("provenance", "bom")}
    for kind, everything in (("provenance", True), ("bom", False)):
        name = names[kind]
        document = documents[kind]
        try:
            named = machine_packages(document, kind)
        except ValueError as error:
            raise Refusal(f"{name} is not a paper of this project's "
                          f"({shown(str(error))})") from None
        entries = dependencies(document) if kind == "provenance" else tools(document)
        if everything and named != packages:
            other = sorted(set(named.items()) ^ set(packages.items()))
            raise Refusal(f"{name} names other packages than the record ("
                          + shown(", ".join(f"{p} {v}" for p, v in other[:5]))
                          + "): it is not what the record says was built")
        if not everything and any(packages.get(p) != v for p, v in named.items()):
            raise Refusal(f"{name} names tools that the record does not: it is not what "
                          "the record says was built")
        if len(debian_entries(entries, packages)) != len(named):
            raise Refusal(f"{name} names a package otherwise than the build writes it: it is "
                          "not what the record says was built")
    with open(os.path.join(copies, names["provenance"]), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    components = at(documents["bom"], "components")
    listed = [c.get("hashes") for c in (components if isinstance(components, list) else [])
              if isinstance(c, dict) and c.get("name") == names["provenance"]]
    if listed != [[{"alg": "SHA-256", "content": digest}]]:
        raise Refusal(f"{names['bom']} does not list {names['provenance']} once, with its "
                      "SHA-256")
    print("the record, the provenance and the bill of materials name the same packages")
