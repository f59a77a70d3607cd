"""What the project's own files say, which the verifier holds a release to: the
settings that the release takes, the numbers that packaging/sign-release
signs with, and the Debian packages that make the release. The artefacts'
names and the environment of the build are the papers' (release_papers)."""
import functools
import os

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PREREQUISITES = os.path.join(HERE, "script", "bootstrap") + " verify"
# The Debian packages whose files go into an artefact or make it, and which:
# where one of them is another version here than the record's, a rebuild may
# differ for that reason, and a difference names it. Every other package of
# the record (the libraries that the tools load for their own work: curl's,
# git's, rpm's crypto) is reported where it differs, and left at that.
MAKERS = {
    "g++-12": "the compiler: the executable",
    "gcc-12": "the compiler driver: the executable",
    "libgmp10": "the compiler's arithmetic: the executable",
    "libmpfr6": "the compiler's arithmetic: the executable",
    "libmpc3": "the compiler's arithmetic: the executable",
    "libisl23": "the compiler's loop optimiser: the executable",
    "binutils-x86-64-linux-gnu": "as, strip and objcopy: the executable",
    "libbinutils": "the library of as, strip and objcopy: the executable",
    "lld-14": "the linker: the executable",
    "libllvm14": "the linker's code: the executable",
    "musl-dev": "the C library, linked in: the executable",
    "libgcc-12-dev": "the compiler's start files, linked in: the executable",
    "dpkg": "dpkg-deb: the .deb",
    "liblzma5": "the .deb's xz compression",
    "rpm": "rpmbuild: the RPMs",
    "librpmbuild9": "rpmbuild's code: the RPMs",
    "librpm9": "rpmbuild's code: the RPMs",
    "librpmio9": "rpmbuild's code: the RPMs",
    "python3-debian": "the notices and the bill of materials",
    "python3.11-minimal": "Python: the notices and the bill of materials",
    "base-files": "the GPL's text in LICENSES/",
    "zlib1g": "the RPM's gzip payload",
    "tar": "the archive, the image and their layers",
    "gzip": "the archive, the image's layer, the source archive, the manual page",
    "git": "git archive: the source archive",
    "cmake": "every file that the release build writes itself",
}


@functools.lru_cache(maxsize=None)
def signing_setting(name):
    """The number NAME that packaging/sign-release sets for itself (VALID_DAYS, the days
    that apt's Release is valid for; FUTURE_SKEW, how many seconds ahead of the clock a
    signature may be)."""
    with open(os.path.join(HERE, "packaging", "sign-release"), encoding="utf-8") as f:
        found = [line for line in f if line.startswith(f"{name}=")]
    return int(found[0].strip().partition("=")[2])


def allowed_settings():
    """The settings that the project's release takes: NAME -> set of values, "*" for a line."""
    allowed = {}
    with open(os.path.join(HERE, "packaging", "release-settings"), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                name, _, value = line.partition("=")
                allowed.setdefault(name, set()).add(value)
    return allowed
