"""The bill of materials, CycloneDX 1.6: the executable as the main component,
holding the code that the link put in (notices/linked-in.json) as nested
components, one per archive or set of objects of a Debian package, each with
its files; a component for each artefact of the release with its SHA-256 and
what it holds; the tools that made them. Every time in it is
SOURCE_DATE_EPOCH's and its serial number follows from its content, so that
the same release gives the same document."""
import os
import re
from datetime import datetime, timezone

from . import dpkg, fields, serialiser
from .provenance import package_of
from .sums import sha256
from .table import listed_in


def licences(expression, texts):
    """A licence choice: one licence by its SPDX id, a LicenseRef with its
    text, or an expression."""
    if re.fullmatch(r"LicenseRef-[A-Za-z0-9.-]+", expression):
        return [{"license": {"name": expression, "text": {
            "contentType": "text/plain", "content": texts[expression]}}}]
    if re.fullmatch(r"[A-Za-z0-9.-]+", expression):
        return [{"license": {"id": expression}}]
    return [{"expression": expression}]


def licence_texts(directory):
    texts = {}
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), encoding="utf-8") as f:
            texts[name.removesuffix(".txt")] = f.read()
    return texts


def linked_groups(linked, texts):
    """The linked-in files by where they came from (the C library's archive, the
    start files, the compiler runtime's objects), each file a component."""
    groups = {}
    for component in linked["components"]:
        for file in component["files"]:
            path = file["file"]
            archive = path.split("(", 1)[0] if "(" in path else None
            key = (component["package"], archive or "objects")
            group = groups.setdefault(key, {"package": component, "archive": archive,
                                            "expressions": [], "files": []})
            if component["expression"] not in group["expressions"]:
                group["expressions"].append(component["expression"])
            group["files"].append({
                "type": "file",
                "bom-ref": f"{component['package']}:{path}",
                "name": os.path.basename(path),
                "copyright": component["copyright"],
                "licenses": licences(component["expression"], texts),
                "properties": [{"name": "ahoj:path", "value": path}] + [
                    {"name": "ahoj:source", "value": s} for s in file["sources"]],
            })
    return groups


def linked_components(linked, texts, distro):
    """The executable's nested components: a library for each group of linked-in files."""
    nested = []
    for (package, where), group in sorted(linked_groups(linked, texts).items()):
        info = group["package"]
        if group["archive"]:
            name = os.path.basename(group["archive"])
            description = f"members of {group['archive']} that the link put in"
        else:
            name = f"{package} objects"
            description = "objects of the package that the link put in"
        expression = " AND ".join(sorted(group["expressions"]))
        nested.append({
            "type": "library",
            "bom-ref": f"{package}:{where}",
            "name": name,
            "version": info["version"],
            "description": description,
            "purl": fields.purl(package, info["version"], distro),
            "licenses": licences(expression, texts),
            "properties": [{"name": "debian:source",
                            "value": fields.package(info["source"], info["source_version"])},
                           {"name": "ahoj:linkage", "value": "static"}],
            "components": sorted(group["files"], key=lambda c: c["bom-ref"]),
        })
    return nested


def artefact_components(settings, artefacts, nested):
    """A component for each artefact that the bill lists, and what depends on what:
    the executable on its linked-in code and on the source archive, each artefact
    that holds it on it, the source RPM on the source archive."""
    components = []
    dependencies = [{"ref": "ahoj", "dependsOn": sorted(c["bom-ref"] for c in nested)}]
    for c in nested:
        dependencies.append({"ref": c["bom-ref"], "dependsOn": []})
    named = {a["kind"]: a["name"] for a in artefacts}
    for artefact in listed_in("bom", artefacts):
        name = artefact["name"]
        components.append({
            "type": "file",
            "bom-ref": name,
            "name": name,
            "version": settings["version"],
            "description": artefact["description"],
            "hashes": [{"alg": "SHA-256",
                        "content": sha256(os.path.join(settings["release"], name))}],
        })
        if artefact["relation"] == "holds":
            dependencies.append({"ref": name, "dependsOn": ["ahoj"]})
    dependencies.append({"ref": named["srpm"], "dependsOn": [named["source"]]})
    dependencies.append({"ref": named["source"], "dependsOn": []})
    dependencies[0]["dependsOn"].append(named["source"])
    return components, dependencies


def tool_components(settings):
    tools = []
    for entry in settings["tool_packages"]:
        name, version = package_of(entry)
        tools.append({"type": "application", "name": name, "version": version,
                      "purl": fields.purl(name, version, settings["distro"],
                                          dpkg.architecture(name))})
    return sorted(tools, key=lambda t: t["name"])


def author(maintainer):
    found = re.fullmatch(r"(.*\S)\s*<([^<>\s]+@[^<>\s]+)>", maintainer)
    return {"name": found[1], "email": found[2]} if found else {"name": maintainer}


def bill_of_materials(settings, artefacts, linked):
    texts = licence_texts(settings["licences"])
    nested = linked_components(linked, texts, settings["distro"])
    main_component = {
        "type": "application",
        "bom-ref": "ahoj",
        "name": "ahoj",
        "version": settings["version"],
        "description": settings["summary"],
        "licenses": [{"license": {"id": "MIT"}}],
        "copyright": linked["holders"],
        "hashes": [{"alg": "SHA-256", "content": sha256(settings["executable"])}],
        "properties": [{"name": "ahoj:path", "value": "/usr/bin/ahoj"}],
        "components": nested,
    }
    components, dependencies = artefact_components(settings, artefacts, nested)
    time = datetime.fromtimestamp(int(settings["epoch"]), timezone.utc)
    bom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "tools": {"components": tool_components(settings)},
            "authors": [author(settings["maintainer"])],
            "supplier": {"name": re.sub(r"^[0-9-]+ ", "", linked["holders"])},
            "component": main_component,
        },
        "components": components,
        "dependencies": dependencies,
    }
    bom["serialNumber"] = serialiser.serial_number(bom)
    return bom
