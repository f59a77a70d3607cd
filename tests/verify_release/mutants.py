#!/usr/bin/python3
"""One-line bugs of the verifier and of the papers (packaging/release_papers),
as a review found them or a careless change would make them: each is made in
a copy of the tree, and the in-process tests must fail on it. Prints what
caught each, and ends 1 where a bug was missed or no longer applies. Run it
after changing the verifier, the papers or their tests:
tests/verify_release/mutants.py [N...] (a few minutes; N picks rows)."""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))

# What the bug is, the file under packaging/, the line as it is, the line as the
# bug would have it.
MUTANTS = [
    ('the running size reset each block: a growing file read past its limit',
     'verify_release/untrusted.py',
     '                copied += len(block)',
     '                copied = len(block)'),
    ("no budget on the rebuild's output",
     'verify_release/untrusted.py',
     '        budget = Budget()\n        return {n: fetch(',
     '        budget = None\n        return {n: fetch('),
    ('names that may start with a dot',
     'verify_release/untrusted.py',
     'FILE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+~-]*")',
     'FILE_NAME = re.compile(r"[A-Za-z0-9.][A-Za-z0-9._+~-]*")'),
    ('the JSON depth off by one',
     'verify_release/untrusted.py',
     '            if depth > limit:',
     '            if depth > limit + 1:'),
    ("the release's budget off by one",
     'verify_release/untrusted.py',
     '        if size > self.left:',
     '        if size > self.left + 1:'),
    ('SHA256SUMS.asc listed in SHA256SUMS',
     'verify_release/sums.py',
     '                or match[2] in ("SHA256SUMS", "SHA256SUMS.asc")):',
     '                or match[2] in ("SHA256SUMS",)):'),
    ('a last line without a line feed dropped',
     'verify_release/sums.py',
     '    if not sums or not text.endswith("\\n"):',
     '    if not sums:'),
    ('a setting without = taken',
     'verify_release/record.py',
     '        if not equals or name not in allowed:',
     '        if name not in allowed:'),
    ('a commit of 41 digits taken',
     'verify_release/record.py',
     'HEX40 = re.compile(r"[0-9a-f]{40}")',
     'HEX40 = re.compile(r"[0-9a-f]{40,41}")'),
    ("the source archive's member limit widened",
     'verify_release/archive.py',
     'MEMBER_LIMIT = 2000',
     'MEMBER_LIMIT = 20000'),
    ("the source archive's path limit widened",
     'verify_release/archive.py',
     'PATH_LIMIT = 1024',
     'PATH_LIMIT = 4096'),
    ("a member's mode kept as stored",
     'verify_release/archive.py',
     '        os.chmod(path, 0o755 if member.mode & 0o100 else 0o644)',
     '        os.chmod(path, member.mode)'),
    ("bytes after the tar's end taken",
     'verify_release/archive.py',
     '            if data[tar.offset:].strip(b"\\0"):',
     '            if False:'),
    ("bytes after the source archive's gzip member taken",
     'verify_release/archive.py',
     '    if stream.unused_data:',
     '    if False:'),
    ('nested directories taken for empty',
     'verify_release/archive.py',
     'for d in filled for n in range(1, ',
     'for d in filled for n in range(d.count("/"), '),
    ("bytes after a repository index's gzip member taken",
     'verify_release/repositories.py',
     '    if len(data) > limit or not inflate.eof or inflate.unused_data:',
     '    if len(data) > limit or not inflate.eof:'),
    ("the repository's entry limit off by one",
     'verify_release/repositories.py',
     '        if len(entries) > DIRECTORY_ENTRIES:',
     '        if len(entries) > DIRECTORY_ENTRIES + 1:'),
    ("apt's Release entry limit off by one",
     'verify_release/repositories.py',
     '    if len(entries) > APT_ENTRIES or not all(',
     '    if len(entries) > APT_ENTRIES + 1 or not all('),
    ('a DOCTYPE without ENTITY taken',
     'verify_release/repositories.py',
     '    if "<!DOCTYPE" in text or "<!ENTITY" in text:',
     '    if "<!ENTITY" in text:'),
    ("a day's grace on Valid-Until",
     'verify_release/repositories.py',
     '    if expiry < now and not archived:',
     '    if expiry + 86400 < now and not archived:'),
    ('RIPEMD-160 unnamed',
     'verify_release/signatures.py',
     'OTHER_DIGESTS = {"1": "MD5", "2": "SHA-1", "3": "RIPEMD-160", "11": "SHA-224"}',
     'OTHER_DIGESTS = {"1": "MD5", "2": "SHA-1", "11": "SHA-224"}'),
    ("gpgv's exit status ignored",
     'verify_release/signatures.py',
     '    found = signer(checked.stdout) if checked.returncode == 0 else None',
     '    found = signer(checked.stdout)'),
    ("a key named by a subkey's fingerprint taken",
     'verify_release/signatures.py',
     '    if primary.upper() != fingerprint:',
     '    if primary.upper() != fingerprint and key.upper() != fingerprint:'),
    ('any refs/ taken for --ref',
     'verify_release/source.py',
     'NAMED = ("refs/heads/", "refs/tags/", "refs/remotes/")',
     'NAMED = ("refs/",)'),
    ('a subdirectory taken as the clone',
     'verify_release/source.py',
     '    if top is not None and os.path.realpath(top) == os.path.realpath(candidate):',
     '    if top is not None:'),
    ('a half-installed package taken as installed',
     'verify_release/compare.py',
     '        found.setdefault(name, set()).add(version if status == "ii " else None)',
     '        found.setdefault(name, set()).add(version)'),
    ('the process bound off by one',
     'verify_release/sandbox/bounds.py',
     '    if len(found) > PROCESS_LIMIT:',
     '    if len(found) >= PROCESS_LIMIT:'),
    ('--unshare-net dropped',
     'verify_release/sandbox/policy.py',
     '"--unshare-net", ',
     ''),
    ('--new-session dropped',
     'verify_release/sandbox/policy.py',
     '"--new-session",',
     ''),
    ("a tool's version field not held",
     'release_papers/masks.py',
     '            exact = (entry["type"] == "application" and entry["version"] == version',
     '            exact = (entry["type"] == "application"'),
    ("the provenance's versions not held to the record",
     'verify_release/papers.py',
     '        if everything and named != packages:',
     '        if everything and set(named) != set(packages):'),
    ('1 taken for 1.0 and for true',
     'verify_release/papers.py',
     '        if written(mine) == written(theirs):',
     '        if mine == theirs:'),
    ("the record's Checksums with the wrong size column",
     'release_papers/record.py',
     '        lines.append(fields.checksum(digest, len(data), artefact["name"]))',
     '        lines.append(fields.checksum(digest, len(digest), artefact["name"]))'),
    ("the name pattern's suffix unescaped",
     'release_papers/table.py',
     '        return re.escape(prefix) + f"(?:{version})" + re.escape(suffix)',
     '        return re.escape(prefix) + f"(?:{version})" + suffix'),
    ("an epoch's colon left in a package's URL",
     'release_papers/fields.py',
     'version.replace("%", "%25").replace(":", "%3A").replace("+", "%2B")',
     'version.replace("%", "%25").replace("+", "%2B")'),
    ("a SHA256SUMS that fits two versions taken for the first",
     'release_papers/table.py',
     '        if len(found) != 1:',
     '        if not found:'),
    ("the kernel's process limit on the wrong side",
     'verify_release/sandbox/limits.py',
     '    if confined:\n        limits.append(',
     '    if not confined:\n        limits.append('),
    ("apt's .deb not held to the release",
     'verify_release/repositories.py',
     '    if files[deb] != sums[deb]:',
     '    if False:'),
    ("rpm's package not held to the release",
     'verify_release/repositories.py',
     '    if files.get(name) != sums[name]:',
     '    if False:'),
    ("a rebuilder's link written unverified",
     'verify_release/attest.py',
     '        block.verify_signature(functions.export_pubkey(fingerprint, homedir=home))',
     '        pass'),
    ("a rebuilder's link without the .deb",
     'verify_release/attest.py',
     'for name in sorted(sums)}',
     'for name in sorted(sums) if name != names["deb"]}'),
    ("the verifier's copies readable by others",
     'verify_release/untrusted.py',
     '    os.chmod(os.path.join(into, name), 0o600)',
     '    os.chmod(os.path.join(into, name), 0o644)'),
    ("the rebuild's clone linked to the caller's objects",
     'verify_release/source.py',
     '"clone", "-q", "--no-hardlinks", "--no-checkout"',
     '"clone", "-q", "--no-checkout"'),
    ('--require-signature inverted',
     'verify_release/signatures.py',
     '        if required:',
     '        if not required:'),
    ("apt's InRelease not held to Release",
     'verify_release/repositories.py',
     '        if text != g.read():',
     '        if False:'),
    ("apt's Packages.gz not held to Release's SHA-256 and size",
     'verify_release/repositories.py',
     '    for name in ("Packages", "Packages.gz"):',
     '    for name in ("Packages",):'),
    ("rpm's metadata not held to repomd.xml's sums",
     'verify_release/repositories.py',
     '        if files[path] != checksum:',
     '        if False:'),
    ('any SHA256SUMS that cannot be read taken for none',
     'verify_release/flow.py',
     '    except Missing:',
     '    except Malformed:'),
    ("an index past its size refused as one of another form",
     'verify_release/repositories.py',
     '        kind = PastABound if len(data) > limit else Malformed',
     '        kind = Malformed'),
    ("a PID that another process took taken for a cgroup's owner",
     'verify_release/sandbox/owners.py',
     '    return ended or start_now != start',
     '    return ended'),
    ("an owner of another PID namespace taken for gone",
     'verify_release/sandbox/owners.py',
     '    if namespace != pid_namespace():\n        return False\n',
     ''),
    ("a work directory swept though its cgroup stayed",
     'verify_release/sandbox/cgroup.py',
     '            continue\n        remove_left(',
     '            pass\n        remove_left('),
    ("a link in a work directory's place swept",
     'verify_release/sandbox/removal.py',
     '        if stat.S_ISDIR(found.st_mode) and found.st_uid',
     '        if found.st_uid'),
]


def tests_of(top):
    found = sorted(os.path.join(top, "tests", "verify_release", name)
                   for name in os.listdir(os.path.join(top, "tests", "verify_release"))
                   if name.endswith("_test.py"))
    return found + [os.path.join(top, "tests", "make_papers_test.py")]


def tried(row):
    """The tests that failed on the bug of ROW, in a copy of the tree of its own."""
    what, path, line, bug = MUTANTS[row]
    copy = tempfile.mkdtemp(prefix="ahoj-mutant.")
    try:
        listed = subprocess.run(["git", "-C", TOP, "ls-files", "-z"], check=True,
                                capture_output=True).stdout.decode().split("\0")
        for name in filter(None, listed):
            os.makedirs(os.path.dirname(os.path.join(copy, name)), exist_ok=True)
            shutil.copy2(os.path.join(TOP, name), os.path.join(copy, name))
        target = os.path.join(copy, "packaging", path)
        with open(target, encoding="utf-8") as f:
            text = f.read()
        if text.count(line) != 1:
            return None
        with open(target, "w", encoding="utf-8") as f:
            f.write(text.replace(line, bug))
        failed = []
        for test in tests_of(copy):
            ran = subprocess.run(["/usr/bin/python3", test], cwd=os.path.dirname(test),
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=900)
            if ran.returncode != 0:
                failed.append(os.path.basename(test))
        return failed
    finally:
        shutil.rmtree(copy, ignore_errors=True)


def main():
    rows = [int(a) for a in sys.argv[1:]] or range(len(MUTANTS))
    missed = 0
    with concurrent.futures.ThreadPoolExecutor(max(1, min(6, os.cpu_count() or 1))) as pool:
        for row, failed in zip(rows, pool.map(tried, rows)):
            what = MUTANTS[row][0]
            if failed is None:
                print(f"{row:2} {what}: the line is no longer there; mend the row")
            elif failed:
                print(f"{row:2} {what}: caught by {', '.join(failed)}")
            else:
                print(f"{row:2} {what}: MISSED, no test failed")
            missed += not failed
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
