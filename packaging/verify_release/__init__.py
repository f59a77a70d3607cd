"""packaging/verify-release in rooms, one idea each:

words         the refusal and its kinds, and text made safe for a terminal
project       what the project's own files say: the settings, the signing
              numbers, the packages that make the release (the artefacts'
              names and the build's environment are release_papers')
untrusted     the one reader of a downloaded or rebuilt file, and of JSON
sums          SHA256SUMS
record        the build record and its settings
archive       the source archive, unpacked
papers        the papers compared but for the fields that the build machine
              decides (release_papers.masks), and held to the record
signatures    gpgv and its status lines
repositories  apt/ and rpm/
source        git: the archive's tree, the clone, the ref
sandbox       the rebuild's sandbox and its bounds, in rooms of its own
              (its __init__.py lists them)
compare       the rebuild against the release
verdict       what was proved, and what it rests on
attest        a rebuilder's in-toto link of a verified release
flow          the verification, step by step, over the options
cli           the command line: the options made, the refusal's last line
"""
