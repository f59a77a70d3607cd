"""The apt/ and rpm/ repositories that packaging/sign-release writes: each file
copied once, checked against the pinned key, and holding the release's packages."""
import email.utils
import os
import re
import stat
import time
import zlib

from . import project
from .signatures import gpgv, in_the_future
from .untrusted import FILE_NAME, Budget, fetch, open_directory
from .words import BadDate, Malformed, Mismatch, PastABound, Setup, plain_lines, shown


# Many times what sign-release writes in apt's indexes: a few dozen lines, and
# two files listed.
APT_LINES = 256
APT_ENTRIES = 16
# Many times the entries of a directory of sign-release's repositories (6).
DIRECTORY_ENTRIES = 16
# The most that a repository's compressed index may unpack to.
INDEX_LIMIT = 1 << 20


def copy_repository(release, into, name):
    """The repository NAME/ of the open directory RELEASE, copied into INTO once: each
    file's path under NAME/ -> its SHA-256. Only plain files and, in rpm/, repodata/."""
    files = {}
    budget = Budget()

    def walk(directory, path, depth):
        os.mkdir(os.path.join(into, path), 0o700)
        entries = sorted(os.listdir(directory))
        if len(entries) > DIRECTORY_ENTRIES:
            raise PastABound(f"{path}/ holds {len(entries)} entries: a repository of "
                             "packaging/sign-release holds a few")
        for entry in entries:
            if not FILE_NAME.fullmatch(entry):
                raise Malformed(f"{path}/ holds {shown(entry)}, not a name that sign-release "
                                "writes")
            mode = os.stat(entry, dir_fd=directory, follow_symlinks=False).st_mode
            if stat.S_ISDIR(mode) and depth == 0 and entry == "repodata":
                inner = open_directory(entry, directory)
                try:
                    walk(inner, f"{path}/{entry}", 1)
                finally:
                    os.close(inner)
            else:
                files[f"{path[len(name) + 1:]}/{entry}".lstrip("/")] = fetch(
                    directory, entry, os.path.join(into, path), f"{path}/{entry}", budget)

    top = open_directory(name, release)
    try:
        walk(top, name, 0)
    finally:
        os.close(top)
    return files


def gunzip(path, limit=INDEX_LIMIT):
    """The one gzip member at PATH, unpacked, at most LIMIT bytes."""
    inflate = zlib.decompressobj(wbits=31)
    with open(path, "rb") as f:
        try:
            data = inflate.decompress(f.read(), limit + 1)
        except zlib.error as error:
            raise Malformed(f"{os.path.basename(path)} is not gzip ({error})") from None
    if len(data) > limit or not inflate.eof or inflate.unused_data:
        kind = PastABound if len(data) > limit else Malformed
        raise kind(f"{os.path.basename(path)} is not one gzip member of at most "
                   f"{limit >> 10} KiB unpacked")
    return data


def deb822_text(data, what):
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise Malformed(f"{what} is not UTF-8 text") from None
    if not plain_lines(text):
        raise Malformed(f"{what} holds a character that ends a line otherwise, or a control")
    return text


def dated(release, field):
    """apt/Release's FIELD, a date, as it says it and in seconds since the epoch."""
    said = release.get(field)
    if said is None:
        raise Malformed(f"apt/Release has no {field}: sign-release writes one, so that a "
                        "mirror cannot serve it for ever")
    try:
        return said, email.utils.parsedate_to_datetime(said).timestamp()
    except (TypeError, ValueError, IndexError, OverflowError):
        raise Malformed(f"apt/Release's {field} is not a date: {shown(said)}") from None


def apt_paragraphs(text, what, most):
    """TEXT's paragraphs, each NAME -> value, as apt reads them (python3-apt's TagFile),
    at most MOST; within a number of lines, and without a comment or an armor line,
    which sign-release writes none of and readers take otherwise."""
    try:
        import apt_pkg
    except ImportError:
        raise Setup("Debian's python3-apt is not installed, and it reads apt's indexes as "
                    f"apt does: install the prerequisites with {project.PREREQUISITES}"
                    ) from None

    lines = text.split("\n")
    if len(lines) > APT_LINES:
        raise PastABound(f"{what} has {len(lines)} lines, more than the {APT_LINES} that "
                         "sign-release writes")
    if any(line.startswith(("#", "-----")) for line in lines):
        raise Malformed(f"{what} holds a comment or an armor line: sign-release writes none")
    fd = os.memfd_create("apt")
    os.write(fd, text.encode("utf-8"))
    os.lseek(fd, 0, os.SEEK_SET)
    with open(fd, "rb") as f:
        try:
            found = [{k: section[k].decode("utf-8") for k in section.keys()}
                     for section in apt_pkg.TagFile(f, bytes=True)]
        except (SystemError, ValueError, UnicodeError) as error:
            raise Malformed(f"{what} is not read by apt ({shown(str(error))})") from None
    if len(found) != most:
        raise Malformed(f"{what} holds {len(found)} paragraphs, not the {most} that sign-release "
                        "writes")
    return found


def sha256_list(release):
    """apt/Release's SHA256 field: name -> (sum, size), within APT_ENTRIES."""
    entries = [line.split() for line in release.get("SHA256", "").split("\n") if line.strip()]
    if len(entries) > APT_ENTRIES or not all(
            len(e) == 3 and re.fullmatch("[0-9a-f]{64}", e[0]) and e[1].isdigit()
            for e in entries):
        kind = PastABound if len(entries) > APT_ENTRIES else Malformed
        raise kind(f"apt/Release's SHA256 is not at most {APT_ENTRIES} lines of a sum, a "
                   "size and a name")
    return {name: (digest, int(size)) for digest, size, name in entries}


def release_fields(text, now, archived=False):
    """apt/Release's SHA256 list, name -> (sum, size), its Valid-Until, and whether it
    has expired at NOW, which only an ARCHIVED copy may have."""
    release = apt_paragraphs(text, "apt/Release", 1)[0]
    listed = sha256_list(release)
    date, made = dated(release, "Date")
    until, expiry = dated(release, "Valid-Until")
    if in_the_future(made, now):
        raise BadDate(f"apt/Release is dated {shown(date)}, later than this machine's clock: "
                      "it was not signed yet (where this clock is wrong, set it right)")
    days = project.signing_setting("VALID_DAYS")
    if expiry - made > days * 86400:
        raise BadDate(f"apt/Release is valid until {shown(until)}, more than {days} days after "
                      f"its Date, {shown(date)}: sign-release makes it valid for {days}")
    if expiry < now and not archived:
        raise BadDate(f"apt/Release expired on {shown(until)} (its Valid-Until): a mirror "
                      "may be serving an old repository; the maintainer refreshes it with "
                      "packaging/sign-release --refresh. A copy kept on purpose, of a "
                      "release that no one serves, is checked with --archived")
    return listed, until, expiry < now


def check_apt(into, files, sums, names, keyring, fingerprint, archived):
    """apt/: InRelease and Release.gpg by the pinned key, and through them Packages and the
    .deb, which must be the release's. When its Release expired, which an ARCHIVED copy
    alone may, its Valid-Until."""
    apt = os.path.join(into, "apt")
    deb = names["deb"]
    expected = {"InRelease", "Release", "Release.gpg", "Packages", "Packages.gz", deb}
    if set(files) != expected:
        raise Malformed("apt/ holds " + shown(", ".join(sorted(files))) + ", not "
                        + ", ".join(sorted(expected)))
    if files[deb] != sums[deb]:
        raise Mismatch(f"apt/{deb} is not the release's {deb}")
    signed = os.path.join(into, "InRelease.signed")
    gpgv(keyring, fingerprint, os.path.join(apt, "InRelease"), None, output=signed)
    gpgv(keyring, fingerprint, os.path.join(apt, "Release.gpg"), os.path.join(apt, "Release"))
    with open(signed, "rb") as f, open(os.path.join(apt, "Release"), "rb") as g:
        text = f.read()
        if text != g.read():
            raise Mismatch("apt/InRelease signs another text than apt/Release")
    listed, until, expired = release_fields(deb822_text(text, "apt/Release"), time.time(),
                                            archived)
    for name in ("Packages", "Packages.gz"):
        if listed.get(name) != (files[name], os.path.getsize(os.path.join(apt, name))):
            raise Mismatch(f"apt/Release does not list apt/{name} with its SHA-256 and size")
    with open(os.path.join(apt, "Packages"), "rb") as f:
        packages = f.read()
    if gunzip(os.path.join(apt, "Packages.gz")) != packages:
        raise Mismatch("apt/Packages.gz is not apt/Packages")
    paragraphs = apt_paragraphs(deb822_text(packages, "apt/Packages"), "apt/Packages", 1)
    fields = [(p.get("Package"), p.get("Architecture"), p.get("Filename"), p.get("SHA256"),
               p.get("Size")) for p in paragraphs]
    wanted = ("ahoj", "amd64", f"./{deb}", sums[deb], str(os.path.getsize(os.path.join(apt, deb))))
    if fields != [wanted]:
        raise Mismatch(f"apt/Packages does not list {deb} alone, with the release's SHA-256")
    print(f"apt/: InRelease and Release.gpg signed by the key of {fingerprint}; Packages lists "
          f"{deb}, which is the release's; Release "
          + (f"expired on {shown(until)}, as a kept copy's may (--archived)" if expired
             else f"is valid until {shown(until)}"))
    return shown(until) if expired else None


def parsed_xml(path, data):
    """The XML DATA of the file PATH: UTF-8, as createrepo_c writes it, declaring no
    document type (entities are what makes XML expand without bound: no file of ours
    has any), searched for one in the text that the parser reads."""
    import xml.etree.ElementTree as ElementTree

    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise Malformed(f"{path} is not UTF-8, which createrepo_c writes") from None
    declared = re.match(r"<\?xml[^>]*\bencoding=[\"']([^\"']*)", text)
    if "\0" in text or (declared and declared[1].lower() != "utf-8"):
        raise Malformed(f"{path} is not UTF-8, which createrepo_c writes")
    if "<!DOCTYPE" in text or "<!ENTITY" in text:
        raise Malformed(f"{path} declares a document type: createrepo_c writes none")
    try:
        return ElementTree.fromstring(data)
    except (ElementTree.ParseError, LookupError, ValueError, UnicodeError) as error:
        raise Malformed(f"{path} is not XML ({shown(str(error))})") from None


def listed_in_repomd(repomd):
    ns = "{http://linux.duke.edu/metadata/repo}"
    listed = {}
    for data in repomd.findall(f"{ns}data"):
        checksum, location = data.find(f"{ns}checksum"), data.find(f"{ns}location")
        if (checksum is None or location is None or checksum.get("type") != "sha256"
                or not isinstance(location.get("href"), str)):
            raise Malformed("rpm/repodata/repomd.xml lists a file without its SHA-256")
        listed[location.get("href")] = (data.get("type"), checksum.text)
    return listed


def primary_packages(metadata):
    common = "{http://linux.duke.edu/metadata/common}"
    found = []
    for p in metadata.findall(f"{common}package"):
        location = p.find(f"{common}location")
        found.append((p.findtext(f"{common}name"), p.findtext(f"{common}arch"),
                      location.get("href") if location is not None else None,
                      p.findtext(f"{common}checksum")))
    return found


def check_rpm(into, files, sums, names, keyring, fingerprint):
    """rpm/: repomd.xml by the pinned key, the metadata files by its sums, and the RPM,
    which must be the release's and what the primary metadata lists."""
    rpm = os.path.join(into, "rpm")
    name = names["rpm"]
    if files.get(name) != sums[name]:
        raise Mismatch(f"rpm/{name} is not the release's {name}")
    gpgv(keyring, fingerprint, os.path.join(rpm, "repodata", "repomd.xml.asc"),
         os.path.join(rpm, "repodata", "repomd.xml"))
    with open(os.path.join(rpm, "repodata", "repomd.xml"), "rb") as f:
        listed = listed_in_repomd(parsed_xml("rpm/repodata/repomd.xml", f.read()))
    expected = {"repodata/repomd.xml", "repodata/repomd.xml.asc", name} | set(listed)
    if set(files) != expected:
        raise Mismatch("rpm/ holds " + shown(", ".join(sorted(files))) + ", not what "
                       "repomd.xml lists, repomd.xml and its signature, and " + name)
    for path, (_, checksum) in listed.items():
        if files[path] != checksum:
            raise Mismatch(f"rpm/{shown(path)} is not what rpm/repodata/repomd.xml lists")
    primary = [p for p, (kind, _) in listed.items() if kind == "primary"]
    if len(primary) != 1:
        raise Malformed("rpm/repodata/repomd.xml lists no primary metadata, or more than one")
    metadata = parsed_xml(f"rpm/{shown(primary[0])}", gunzip(os.path.join(rpm, primary[0])))
    if primary_packages(metadata) != [("ahoj", "x86_64", name, sums[name])]:
        raise Mismatch(f"rpm/{shown(primary[0])} does not list {name} alone, with the release's "
                       "SHA-256")
    print(f"rpm/: repomd.xml signed by the key of {fingerprint}, its metadata as it lists; it "
          f"lists {name}, which is the release's")


def check_repositories(release, into, sums, names, keyring, fingerprint, archived=False):
    """apt/ and rpm/, where the release has them: checked with the pinned key, or said to
    be unchecked. When apt's Release expired, which an ARCHIVED copy alone may, its
    Valid-Until."""
    expired = None
    for name in sorted({"apt", "rpm"} & set(os.listdir(release))):
        files = copy_repository(release, into, name)
        if keyring is None:
            print(f"{name}/: not checked: its signature needs the maintainer's certificate "
                  "(--keyring and --fingerprint)")
        elif name == "apt":
            expired = check_apt(into, files, sums, names, keyring, fingerprint, archived)
        else:
            check_rpm(into, files, sums, names, keyring, fingerprint)
    return expired
