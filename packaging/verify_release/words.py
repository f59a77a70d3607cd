"""The refusal, and text made safe for a terminal."""
import unicodedata


class Refusal(Exception):
    """A reason the release is not verified; its text ends in the verify-release: line.
    KEEP names what stays for the caller to look at (a kept rebuild), if anything."""

    def __init__(self, text, keep=None):
        super().__init__(text)
        self.keep = keep


def shown(value):
    """VALUE as text that a terminal shows as it is: anything else escaped."""
    if all(c.isprintable() for c in value):
        return value
    return value.encode("unicode_escape").decode("ascii")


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
