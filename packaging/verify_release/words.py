"""The refusal and its kinds, and text made safe for a terminal."""
import unicodedata


class Refusal(Exception):
    """A reason the release is not verified; its text ends in the verify-release: line.
    KEEP names what stays for the caller to look at (a kept rebuild), if anything.
    Each kind below is a reason that a caller may act on otherwise than the rest, and
    CODE names it in a word that stays when its sentences change; a plain Refusal is
    one not yet given a kind."""

    code = "refused"

    def __init__(self, text, keep=None):
        super().__init__(text)
        self.keep = keep


class PastABound(Refusal):
    """The input is past a bound of the verifier's: a size, a count, a depth, a time,
    the memory or disk of the rebuild. No release of this project comes near one."""

    code = "bound"


class Malformed(Refusal):
    """The input is not of the form allowed: not the text, JSON, XML, gzip or tar that
    the build writes, or a name, a kind of file, a field or a line that it never
    writes."""

    code = "form"


class Missing(Malformed):
    """A file that a release holds is not there: a download cut short, or a directory
    that is no release."""

    code = "missing"


class Mismatch(Refusal):
    """The input is of its form but does not match what it must: a sum, the record, a
    signed index, the clone's history, or the rebuild's bytes (the verdict that the
    rebuild differs)."""

    code = "differs"


class BadSignature(Refusal):
    """A signature is not a good one, not over a strong digest, not by the pinned key,
    or not there where one is required."""

    code = "signature"


class BadDate(Refusal):
    """A date is wrong by this machine's clock: expired, made later than now, or valid
    for longer than packaging/sign-release makes it. Where the clock is wrong, setting
    it right may be all."""

    code = "date"


class Setup(Refusal):
    """The caller's setup or options cannot do it, whatever the release: a tool not
    installed, options that conflict or name nothing, a clone or ref that cannot say,
    a hard limit of the caller's, no sandbox to be had or a work directory that it
    cannot use."""

    code = "setup"


class BuildFailed(Refusal):
    """The rebuild failed: a step of it ended in an error, its log kept (KEEP)."""

    code = "build"


KINDS = (PastABound, Malformed, Missing, Mismatch, BadSignature, BadDate, Setup,
         BuildFailed)


# The most of a value that a refusal quotes: enough to know it again, never
# the input entire.
SHOWN_LIMIT = 200


def shown(value):
    """VALUE as text that a terminal shows as it is, anything else escaped, cut short
    past SHOWN_LIMIT characters."""
    cut = value[:SHOWN_LIMIT]
    if not all(c.isprintable() for c in cut):
        cut = cut.encode("unicode_escape").decode("ascii")
    return cut if len(value) <= SHOWN_LIMIT else f"{cut}... ({len(value)} characters)"


def listed(items, most=5):
    """The first MOST of ITEMS, joined, and how many more there are."""
    items = list(items)
    more = f", and {len(items) - most} more" if len(items) > most else ""
    return ", ".join(items[:most]) + more


def one_line(value):
    """Whether VALUE is one line of text that nothing can read as more: no control or
    format character, no separator of lines, no ';'."""
    return value != "" and ";" not in value and all(
        unicodedata.category(c) not in ("Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp") for c in value)


def plain_lines(text):
    """Whether TEXT is lines that every reader splits alike: no character but the line
    feed that Python, python-debian or a terminal would take for the end of a line or
    act on (U+0085, U+2028, U+2029, the other controls)."""
    return all(c == "\n" or unicodedata.category(c) not in ("Cc", "Zl", "Zp") for c in text)
