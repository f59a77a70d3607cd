"""The papers' fields and the forms of what they hold, as they are written and
read back: the build record's fields, in deb822 (deb-buildinfo(5)'s, and
what a rebuild needs that it has no field for), each a value or lines of
one; a Debian package at its version; a package's URL; where the JSON papers
list the build machine's packages."""
import hashlib
import re
import urllib.parse

# The build record's fields, in the order written.
RECORD_FIELDS = ("Format", "Source", "Binary", "Architecture", "Version", "Checksums-Md5",
                 "Checksums-Sha1", "Checksums-Sha256", "Build-Architecture",
                 "Installed-Build-Depends", "Environment", "Commit", "Tree", "Build-Settings",
                 "Static-Built-Using")
# Those whose value is the same in every record of ours.
FIXED = {"Format": "1.0", "Source": "ahoj", "Binary": "ahoj", "Architecture": "amd64",
         "Build-Architecture": "amd64"}
CHECKSUMS = (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"),
             ("Checksums-Sha256", "sha256"))
# A Debian package and its version, by Debian's rules for a name and a version.
PACKAGE = re.compile(r"([a-z0-9][a-z0-9+.-]+) \(= ([A-Za-z0-9.+~:-]+)\)")
# A line of the record's Environment, its value one that no shell expands.
VARIABLE = re.compile(r'([A-Z_][A-Z0-9_]*)="([^"\\$`]*)"')
PURL = re.compile(r"pkg:deb/debian/([^@?]+)@([^?]+)\?.*")


def package(name, version):
    return f"{name} (= {version})"


def variable(name, value):
    return f'{name}="{value}"'


def checksum(digest, size, name):
    """A line of a record's Checksums-* field: the file NAME of SIZE bytes."""
    return f"{digest} {size} {name}"


def checksum_line(algorithm, name):
    """A pattern for the line of the field of ALGORITHM that lists the file NAME, as a
    record of ours holds it: a space, then as checksum() writes it."""
    width = hashlib.new(algorithm).digest_size * 2
    return re.compile(rf" [0-9a-f]{{{width}}} [1-9][0-9]* " + re.escape(name))


def continued(entries, separator=""):
    """A field's value of ENTRIES, each on a line of its own after the field's name,
    with SEPARATOR between them."""
    return separator.join(f"\n {entry}" for entry in entries)


def purl(name, version, distro, arch="amd64"):
    """The package URL of the Debian package NAME at VERSION, its epoch's colon
    and its plus signs escaped."""
    quoted = version.replace("%", "%25").replace(":", "%3A").replace("+", "%2B")
    return f"pkg:deb/debian/{name}@{quoted}?arch={arch}&distro={distro}"


def package_of_purl(uri):
    """The Debian package and version that URI names as purl() writes it, or None."""
    match = PURL.fullmatch(uri) if isinstance(uri, str) else None
    return (match[1], urllib.parse.unquote(match[2])) if match else None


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
    """The provenance's list of what the build resolved, the machine's packages among it."""
    found = at(document, "predicate", "buildDefinition", "resolvedDependencies")
    return found if isinstance(found, list) else None


def tools(document):
    """The bill of materials' list of the tools, each a package of the machine's."""
    found = at(document, "metadata", "tools", "components")
    return found if isinstance(found, list) else None
