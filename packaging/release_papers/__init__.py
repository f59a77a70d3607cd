"""The release's papers in one form, written by packaging/make-papers and read
back by packaging/verify-release and CI; one idea a module:

table        packaging/artefacts: the release's files, their names, and which
             papers list them
environment  packaging/release-environment: the environment of the build
fields       the papers' fields and the forms of what they hold: the record's
             fields and lines, a Debian package, its URL
serialiser   the JSON papers' bytes and the bill's serial number
masks        the fields that the build machine decides, masked
dpkg         the Debian package of a file, and its architecture
provenance   the provenance
bom          the bill of materials
record       the build record
sums         SHA256SUMS
make         the four papers of a build's facts
interpreter  Debian's Python, which has python-debian
error        a paper that cannot be made of the facts given
"""
import os

# The top of the tree, which holds the tables that the papers are made of.
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
