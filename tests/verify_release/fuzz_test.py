#!/usr/bin/python3
"""Each reader driven with generated input, changed from genuine seeds: whatever the
bytes, it must end in a refusal of its own or in acceptance, within a time and a
memory, and a paper must never be accepted in bytes other than the build's. The
seeds are the fixtures here and, where AHOJ_FUZZ_RELEASE names a built release,
its own files. AHOJ_FUZZ_EXAMPLES sets how many inputs each reader is given.

As a test it draws the same inputs every run (Hypothesis derandomised), so that
it decides alike each time. To look further, run it with --explore [SEED]: it
draws from SEED, or from a seed it picks and prints, and each input it finds
failing becomes a row of the tables of the module that reads it."""
import gzip
import hashlib
import os
import random
import resource
import shlex
import shutil
import sys
import tempfile
import unittest

from common import GOOD, NAMES, RECORD, archive, within
from hypothesis import HealthCheck, given, settings
from hypothesis import seed as drawn_from
from hypothesis import strategies as st
from papers_test import HERE_PACKAGES, bom, provenance, sums as papers_sums
from repositories_test import RELEASE, SUM
from signatures_test import GOODSIG, VALIDSIG

from release_papers import fields, serialiser

from verify_release import archive as source_archive
from verify_release import papers, record, repositories, signatures, sums, untrusted
from verify_release.words import Refusal

REFUSED = object()
EXAMPLES = int(os.environ.get("AHOJ_FUZZ_EXAMPLES", "300"))
RELEASE_DIR = os.environ.get("AHOJ_FUZZ_RELEASE")


def explored(argv):
    """The seed of --explore [SEED], said with the line that draws the same inputs
    again; None, for the same inputs every run, without it. ARGV loses the words
    that unittest does not take."""
    if argv[1:2] != ["--explore"]:
        return None
    del argv[1]
    drawn = int(argv.pop(1)) if argv[1:2] and argv[1].isdigit() else (
        random.SystemRandom().randrange(1 << 32))
    # The settings that change what is drawn, as the shell takes an assignment.
    again = " ".join([f"{k}={shlex.quote(os.environ[k])}"
                      for k in ("AHOJ_FUZZ_EXAMPLES", "AHOJ_FUZZ_RELEASE") if k in os.environ]
                     + [shlex.join([sys.executable, argv[0], "--explore", str(drawn), *argv[1:]])])
    print(f"exploring from seed {drawn}; to draw the same inputs again: {again}",
          file=sys.stderr)
    return drawn


SEED = explored(sys.argv) if __name__ == "__main__" else None
# What an edit may put in: what ends a line for one reader and not another,
# what opens a nesting, what quotes, escapes and separates.
PIECES = [b"\n", b"\n ", b"\r", b"\x00", b"\x1b[41m", "\u2028".encode(), "\x85".encode(),
          b'"', b"\\", b"[", b"{", b"]", b"}", b",", b":", b"=", b" ", b"\t", b"/", b"..",
          b"\xff", b"-1", b"9" * 40, b"GNU.sparse.size=x\n", b"(= ", b")"]


def seed(name, fallback):
    """The genuine release's file NAME, where there is one, else FALLBACK."""
    if RELEASE_DIR and os.path.exists(os.path.join(RELEASE_DIR, name)):
        with open(os.path.join(RELEASE_DIR, name), "rb") as f:
            return f.read()
    return fallback


@st.composite
def changed(draw, original):
    """ORIGINAL with a few edits: bytes put in, taken out, flipped, or cut short."""
    data = bytearray(original)
    for _ in range(draw(st.integers(1, 4))):
        at = draw(st.integers(0, len(data)))
        kind = draw(st.sampled_from(["insert", "delete", "flip", "cut"]))
        if kind == "insert":
            data[at:at] = draw(st.sampled_from(PIECES) | st.binary(min_size=1, max_size=8))
        elif kind == "delete":
            del data[at:at + draw(st.integers(1, 16))]
        elif kind == "flip" and at < len(data):
            data[at] ^= 1 << draw(st.integers(0, 7))
        elif kind == "cut":
            del data[at:]
    return bytes(data)


def fuzzed(test):
    """TEST given generated data: the same every run, or drawn from SEED."""
    drawn = given(st.data())(test)
    if SEED is not None:
        drawn = drawn_from(SEED)(drawn)
    return settings(max_examples=EXAMPLES, deadline=None, database=None,
                    derandomize=SEED is None, suppress_health_check=list(HealthCheck))(drawn)


class Fuzz(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A reader that swells past this fails the test, rather than the machine.
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, resource.RLIM_INFINITY))

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)

    def file(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def total(self, reader, *arguments):
        """READER's result, or REFUSED where it refused: anything else fails the test."""
        try:
            with within(10):
                return reader(*arguments)
        except Refusal:
            return REFUSED

    @fuzzed
    def test_the_record(self, data):
        text = data.draw(changed(seed(NAMES["record"], RECORD.encode())))
        self.total(record.read_record, self.file("r.buildinfo", text))

    @fuzzed
    def test_SHA256SUMS(self, data):
        text = data.draw(changed(seed("SHA256SUMS", papers_sums("1").encode())))
        path = self.file("SHA256SUMS", text)
        self.total(lambda: sums.parse_sums(untrusted.read_text(path, "ascii")))

    @fuzzed
    def test_the_source_archive(self, data):
        genuine = seed(NAMES["source"], archive(GOOD))
        # Changed inside the tar too, not only in its compressed bytes.
        inner = source_archive.inflate(self.file("seed.tar.gz", genuine), "seed")
        given_bytes = data.draw(st.one_of(changed(genuine), changed(inner).map(
            lambda t: gzip.compress(t, mtime=0))))
        into = tempfile.mkdtemp(dir=self.work)
        self.total(source_archive.unpack, self.file(NAMES["source"], given_bytes), "1.0.0",
                   into)

    def paper(self, kind, genuine, data):
        """A paper changed from GENUINE, compared with GENUINE as the rebuild's: any
        other bytes must differ, or be refused."""
        mutated = data.draw(changed(genuine))
        mine, theirs = self.file("mine", mutated), self.file("theirs", genuine)
        found = self.total(papers.paper_difference, kind, mine, theirs,
                           (HERE_PACKAGES, HERE_PACKAGES), NAMES)
        if mutated != genuine:
            self.assertIsNotNone(found, f"changed bytes accepted: {mutated!r}")
        else:
            self.assertIsNone(found, "the genuine paper differs from itself")

    @fuzzed
    def test_the_provenance(self, data):
        genuine = seed(NAMES["provenance"], project_text(provenance(HERE_PACKAGES)))
        self.paper("provenance", genuine, data)

    @fuzzed
    def test_the_bill_of_materials(self, data):
        genuine = seed(NAMES["bom"], project_text(bom(HERE_PACKAGES)))
        self.paper("bom", genuine, data)

    @fuzzed
    def test_the_record_and_its_sums(self, data):
        """A record changed anywhere, its provenance's sums too: the comparison and the
        sums held to the files between them refuse every change."""
        path = self.file(NAMES["provenance"], b"{}\n")
        with open(path, "rb") as f:
            content = f.read()
        genuine = RECORD
        for field, algorithm in fields.CHECKSUMS:
            digest = hashlib.new(algorithm, content).hexdigest()
            width = len(digest)
            genuine = genuine.replace(f"{field}:\n {'0' * width} 1 {NAMES['deb']}\n",
                                      f"{field}:\n {digest} {len(content)} "
                                      f"{NAMES['provenance']}\n")
        genuine = genuine.encode()
        mutated = data.draw(changed(genuine))
        mine, theirs = self.file("mine", mutated), self.file("theirs", genuine)
        found = self.total(papers.paper_difference, "record", mine, theirs,
                           (HERE_PACKAGES, HERE_PACKAGES), NAMES)
        facts = self.total(record.read_record, mine)
        held = facts is not REFUSED and self.total(
            record.hold_sums, facts, self.work, [NAMES["provenance"]]) is not REFUSED
        self.assertTrue(mutated != genuine or (found is None and held),
                        "the genuine record is refused")
        if mutated != genuine and found is None and held:
            self.fail(f"changed bytes accepted: {mutated!r}")

    @fuzzed
    def test_apt_s_Release(self, data):
        text = data.draw(changed(seed("apt/Release", RELEASE.format(sum=SUM).encode())))
        # Read as an archived copy is, at a time after any Date it may hold, so that
        # the edits, not the clock, decide.
        self.total(lambda: repositories.release_fields(
            repositories.deb822_text(text, "apt/Release"), 1 << 32, True))

    @fuzzed
    def test_rpm_s_XML(self, data):
        genuine = ('<repomd xmlns="http://linux.duke.edu/metadata/repo"><data type="primary">'
                   f'<checksum type="sha256">{SUM}</checksum><location href="p.xml.gz"/>'
                   '</data></repomd>').encode()
        xml = data.draw(changed(seed("rpm/repodata/repomd.xml", genuine)))
        parsed = self.total(repositories.parsed_xml, "repomd.xml", xml)
        if parsed is not REFUSED:
            self.total(repositories.listed_in_repomd, parsed)
            self.total(repositories.primary_packages, parsed)

    @fuzzed
    def test_gpgv_s_status_lines(self, data):
        status = data.draw(changed(f"{GOODSIG}\n{VALIDSIG}\n".encode()))
        found = signatures.signer(status.decode("utf-8", "replace"))
        self.assertTrue(found is None or len(found) == 4)


def project_text(document):
    return serialiser.text_of(document).encode()


if __name__ == "__main__":
    unittest.main()
