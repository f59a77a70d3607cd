"""The papers that name the build machine: the record, the provenance, the bill of
materials, and SHA256SUMS, which holds their sums, compared but for the fields
that the machine decides (release_papers.masks); and the provenance and the
bill held to the record's packages."""
import hashlib
import os

from release_papers import fields
from release_papers.masks import debian_entries, masked_json, masked_record, masked_sums
from release_papers.serialiser import text_of as written

from .untrusted import read_json, read_text
from .words import Malformed, Mismatch, shown


def read_paper(path):
    """The JSON paper at PATH, which must be in the very bytes that the build writes."""
    document = read_json(path)
    if read_text(path) != written(document):
        raise Malformed(f"{shown(os.path.basename(path))} is not written as the build writes it "
                        "(its spacing, order or escapes differ): it is not what the build made")
    return document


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


def listed_packages(document, kind):
    return fields.dependencies(document) if kind == "provenance" else fields.tools(document)


def machine_packages(document, kind):
    """The Debian packages, NAME -> VERSION, that the provenance or the bill of materials
    DOCUMENT names as the build machine's, or why it names none."""
    entries = listed_packages(document, kind)
    if entries is None:
        raise ValueError("it holds no list of the build machine's packages")
    named = {}
    for entry in entries:
        found = fields.package_of_purl(entry.get(
            "uri" if kind == "provenance" else "purl") if isinstance(entry, dict) else None)
        if found:
            named[found[0]] = found[1]
        elif kind == "bom":
            raise ValueError("a tool that is no Debian package")
    return named


def papers_agree(copies, packages, names):
    """The provenance and the bill of materials name the record's packages, PACKAGES, in
    the record's versions: the provenance all of them, the bill of materials the tools
    that make the release; each entry as the build writes one. Decided before
    anything is built, whatever a rebuild gives."""
    documents = {kind: read_paper(os.path.join(copies, names[kind]))
                 for kind in ("provenance", "bom")}
    for kind, everything in (("provenance", True), ("bom", False)):
        name = names[kind]
        document = documents[kind]
        try:
            named = machine_packages(document, kind)
        except ValueError as error:
            raise Malformed(f"{name} is not a paper of this project's "
                            f"({shown(str(error))})") from None
        entries = listed_packages(document, kind)
        if everything and named != packages:
            other = sorted(set(named.items()) ^ set(packages.items()))
            raise Mismatch(f"{name} names other packages than the record ("
                           + shown(", ".join(f"{p} {v}" for p, v in other[:5]))
                           + "): it is not what the record says was built")
        if not everything and any(packages.get(p) != v for p, v in named.items()):
            raise Mismatch(f"{name} names tools that the record does not: it is not what "
                           "the record says was built")
        if len(debian_entries(entries, packages)) != len(named):
            raise Malformed(f"{name} names a package otherwise than the build writes it: it is "
                            "not what the record says was built")
    with open(os.path.join(copies, names["provenance"]), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    components = fields.at(documents["bom"], "components")
    listed = [c.get("hashes") for c in (components if isinstance(components, list) else [])
              if isinstance(c, dict) and c.get("name") == names["provenance"]]
    if listed != [[{"alg": "SHA-256", "content": digest}]]:
        raise Mismatch(f"{names['bom']} does not list {names['provenance']} once, with its "
                       "SHA-256")
    print("the record, the provenance and the bill of materials name the same packages")
