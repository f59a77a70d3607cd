#!/usr/bin/python3
"""The papers that name the build machine, compared: the same but for the fields
that the machine decides, and there only as the paper's own record explains."""
import copy
import hashlib
import json
import os
import shutil
import tempfile
import unittest

from common import NAMES, RECORD, quietly, refused

from release_papers import fields, serialiser

from verify_release import papers, untrusted
from verify_release.words import Malformed, Mismatch, PastABound

HERE_PACKAGES = {"cmake": "3.25.1-1", "tar": "1.34+dfsg-1.2+deb12u1"}
THERE_PACKAGES = {"cmake": "3.25.1-1", "tar": "1.34+dfsg-1.2+deb12u2", "gzip": "1.12-1"}


def provenance(packages):
    dependencies = [{"name": "ahoj", "digest": {"gitTree": "b" * 40}}] + [
        {"name": n, "uri": fields.purl(n, v, "debian-12")} for n, v in packages.items()]
    return {"_type": "https://in-toto.io/Statement/v1",
            "subject": [{"name": NAMES["deb"], "digest": {"sha256": "1" * 64}}],
            "predicate": {"buildDefinition": {"resolvedDependencies": dependencies}}}


def bom(packages):
    document = {
        "bomFormat": "CycloneDX",
        "metadata": {"tools": {"components": [
            {"type": "application", "name": n, "version": v,
             "purl": fields.purl(n, v, "debian-12", "all")} for n, v in sorted(packages.items())]},
            "component": {"name": "ahoj", "hashes": [{"alg": "SHA-256", "content": "2" * 64}]}},
        "components": [{"name": NAMES["provenance"], "hashes": [
            {"alg": "SHA-256", "content": str(len(packages)) * 64}]},
            {"name": NAMES["deb"], "hashes": [{"alg": "SHA-256", "content": "3" * 64}]}],
    }
    document["serialNumber"] = serialiser.serial_number(document)
    return document


def record(packages, provenance_sum="4"):
    lines = "".join(f" {n} (= {v}),\n" for n, v in packages.items()).rstrip(",\n") + "\n"
    text = RECORD.replace(" cmake (= 3.25.1-1),\n tar (= 1.34+dfsg-1.2+deb12u1)\n", lines)
    for field, width in (("Checksums-Md5:\n", 32), ("Checksums-Sha1:\n", 40),
                         ("Checksums-Sha256:\n", 64)):
        text = text.replace(field, f"{field} {provenance_sum * width} 9 {NAMES['provenance']}\n")
    return text


def sums(machine_sum):
    papers_ = sorted(NAMES[k] for k in ("record", "provenance", "bom"))
    return "".join(f"{machine_sum * 64}  {n}\n" for n in papers_) + f"{'5' * 64}  {NAMES['deb']}\n"


def respaced(document):
    return json.dumps(document, indent=4, sort_keys=True) + "\n"


class Compare(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)

    def difference(self, kind, mine, theirs):
        paths = []
        for side, content in (("mine", mine), ("theirs", theirs)):
            path = os.path.join(self.work, side)
            with open(path, "w", encoding="utf-8") as f:
                f.write(content if isinstance(content, str) else serialiser.text_of(content))
            paths.append(path)
        return papers.paper_difference(kind, *paths, (HERE_PACKAGES, THERE_PACKAGES), NAMES)

    def test_papers_that_differ_by_the_machine_alone_are_the_same(self):
        cases = [
            ("provenance", provenance(HERE_PACKAGES), provenance(THERE_PACKAGES)),
            ("bom", bom(HERE_PACKAGES), bom(THERE_PACKAGES)),
            ("record", record(HERE_PACKAGES), record(THERE_PACKAGES, "6")),
            ("sums", sums("7"), sums("8")),
        ]
        for kind, mine, theirs in cases:
            with self.subTest(kind):
                self.assertIsNone(self.difference(kind, mine, theirs))

    def test_every_other_difference_is_named(self):
        def edited(document, edit):
            document = copy.deepcopy(document)
            edit(document)
            return document

        mine_bom = bom(HERE_PACKAGES)
        extra_dependency = edited(provenance(HERE_PACKAGES), lambda d: d["predicate"][
            "buildDefinition"]["resolvedDependencies"].append(
                {"name": "x", "uri": "https://example.invalid/x"}))
        changed_tool = edited(mine_bom, lambda d: d["metadata"]["tools"]["components"][0]
                              .update(description="more"))
        changed_tool["serialNumber"] = serialiser.serial_number(
            {k: v for k, v in changed_tool.items() if k != "serialNumber"})
        signed_zero = [edited(provenance(packages), lambda d, z=z: d["predicate"].update(z=z))
                       for packages, z in ((HERE_PACKAGES, 0.0), (THERE_PACKAGES, -0.0))]
        other_version = edited(provenance(HERE_PACKAGES), lambda d: d["predicate"][
            "buildDefinition"]["resolvedDependencies"][1].update(
                uri=fields.purl("cmake", "9", "debian-12")))
        cases = [
            ("provenance", extra_dependency,
             "the field predicate.buildDefinition.resolvedDependencies[2]"),
            ("provenance", other_version,
             "the field predicate.buildDefinition.resolvedDependencies"),
            ("bom", edited(mine_bom, lambda d: d.update(serialNumber="urn:uuid:0")),
             "the field serialNumber"),
            ("bom", changed_tool, "the field metadata.tools.components"),
            ("bom", edited(mine_bom, lambda d: d["components"][1]["hashes"][0].update(
                content="0" * 64)), "the field components[1].hashes[0].content"),
            ("bom", edited(mine_bom, lambda d: d["components"][1].pop("name")),
             "the field components[1].name"),
            ("record", record(HERE_PACKAGES).replace(
                "Checksums-Md5:\n", f"Checksums-Md5:\n {'0' * 32} 9 {NAMES['provenance']}\n"),
             "line 8"),
            ("record", record(HERE_PACKAGES).replace("Source: ahoj", "Source:  ahoj"), "line 2"),
            # Found by the fuzzer: a sum of the provenance one space further in.
            ("record", record(HERE_PACKAGES).replace(
                "Checksums-Sha256:\n ", "Checksums-Sha256:\n  "), "line 13"),
            ("record", record(HERE_PACKAGES).replace(
                f" {'4' * 40} 9 ", f" {'4' * 40} 09 "), "line 10"),
            ("sums", sums("7").replace(f"{'5' * 64}  ", f"{'6' * 64}  "), "line 4"),
            ("sums", sums("7").replace(f"{'7' * 64}  {NAMES['bom']}",
                                       f"{'7' * 63}g  {NAMES['bom']}"), "line 1"),
            ("sums", sums("7").replace(f"{'7' * 64}  {NAMES['bom']}",
                                       f"{'7' * 64} *{NAMES['bom']}"), "line 1"),
        ]
        for kind, mine, said in cases:
            with self.subTest(said):
                theirs = {"provenance": provenance(THERE_PACKAGES), "bom": bom(THERE_PACKAGES),
                          "record": record(THERE_PACKAGES), "sums": sums("8")}[kind]
                found = self.difference(kind, mine, theirs)
                self.assertIsNotNone(found)
                self.assertIn(said, found)
        # The same paper but for a number written otherwise: 0.0 is not -0.0.
        with self.subTest("-0.0"):
            self.assertEqual(self.difference("provenance", *signed_zero),
                             "the field predicate.z")

    def test_papers_not_written_as_the_build_writes_them_are_refused(self):
        cases = [
            ("re-spaced", respaced(provenance(HERE_PACKAGES)), Malformed,
             "is not written as the build"),
            ("nested 5,000 deep", "[" * 5000 + "]" * 5000 + "\n", PastABound,
             "nests deeper than 32"),
            ("nested 33 deep", "[" * 33 + "]" * 33 + "\n", PastABound, "nests deeper than 32"),
            ("a key twice", '{"a": 1, "a": 2}\n', Malformed, "a key given twice"),
            ("NaN", '{"a": NaN}\n', Malformed, "NaN is not a number of JSON"),
            ("not JSON", "{\n", Malformed, "is not JSON"),
            ("a number too long", "1" * 5000 + "\n", Malformed, "is not JSON"),
            ("a stray byte", "\u00ff\n", Malformed, "is not JSON"),
        ]
        for name, text, kind, said in cases:
            with self.subTest(name), refused(kind, said):
                self.difference("provenance", text, provenance(THERE_PACKAGES))

    def test_a_paper_nested_as_deep_as_the_bound_is_read(self):
        path = os.path.join(tempfile.mkdtemp(), NAMES["provenance"])
        self.addCleanup(shutil.rmtree, os.path.dirname(path))
        with open(path, "w", encoding="utf-8") as f:
            f.write('[{"a": ' * 16 + "1" + "}]" * 16 + "\n")
        found = untrusted.read_json(path)
        for _ in range(16):
            found = found[0]["a"]
        self.assertEqual(found, 1)


class Agree(unittest.TestCase):
    def setUp(self):
        self.copies = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.copies)

    def agree(self, the_provenance, the_bom, packages=HERE_PACKAGES, held=True):
        """papers_agree on THE_PROVENANCE and THE_BOM, whose hash of the provenance is
        the provenance's where HELD."""
        text = serialiser.text_of(the_provenance)
        if held and isinstance(the_bom.get("components"), list):
            the_bom = copy.deepcopy(the_bom)
            the_bom["components"][0]["hashes"][0]["content"] = hashlib.sha256(
                text.encode()).hexdigest()
        for kind, written in (("provenance", text), ("bom", serialiser.text_of(the_bom))):
            with open(os.path.join(self.copies, NAMES[kind]), "w", encoding="utf-8") as f:
                f.write(written)
        papers.papers_agree(self.copies, packages, NAMES)

    def test_papers_that_name_the_record_s_packages_agree(self):
        quietly(self.agree, provenance(HERE_PACKAGES), bom({"tar": HERE_PACKAGES["tar"]}))

    def test_papers_that_name_others_are_refused(self):
        nameless = bom(HERE_PACKAGES)
        del nameless["metadata"]["tools"]["components"][0]["name"]
        # The version field says another than the package's URL, which is the record's.
        misversioned = bom(HERE_PACKAGES)
        misversioned["metadata"]["tools"]["components"][0]["version"] = "0-0"
        one_other = dict(HERE_PACKAGES, tar="1.34+dfsg-1.2+deb12u2")
        cases = [
            ("another version", provenance(THERE_PACKAGES), bom(HERE_PACKAGES), Mismatch,
             "names other packages than the record"),
            ("the same packages, one at another version", provenance(one_other),
             bom(HERE_PACKAGES), Mismatch, "names other packages than the record (tar "),
            ("a tool's version field not its package's", provenance(HERE_PACKAGES),
             misversioned, Malformed, "names a package otherwise than the build writes it"),
            ("a tool of another version", provenance(HERE_PACKAGES), bom(THERE_PACKAGES),
             Mismatch, "names tools that the record does not"),
            ("a tool without a name", provenance(HERE_PACKAGES), nameless, Malformed,
             "names a package otherwise than the build writes it"),
            ("no list of packages", {"predicate": 1}, bom(HERE_PACKAGES), Malformed,
             "holds no list of the build machine's packages"),
            ("components that are no list", provenance(HERE_PACKAGES),
             dict(bom(HERE_PACKAGES), components=5), Mismatch, "does not list"),
        ]
        for name, the_provenance, the_bom, kind, said in cases:
            with self.subTest(name), refused(kind, said):
                self.agree(the_provenance, the_bom)
        with refused(Mismatch, f"does not list {NAMES['provenance']} once, with its SHA-256"):
            self.agree(provenance(HERE_PACKAGES), bom(HERE_PACKAGES), held=False)


if __name__ == "__main__":
    unittest.main()
