"""The refusal, and text made safe for a terminal."""
import unicodedata


class Refusal(Exception):
    """A reason the release is not verified; its text ends in the verify-release: line.
    KEEP names what stays for the caller to look at (a kept rebuild), if anything."""

    def __init__(self, text, keep=None):
        super().__init__(text)
        self.keep = keep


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
