#!/usr/bin/python3
""".ci/check-links.py: every relative link of README.md, of docs/*.md and of
the manual page's source leads to a file of the tree, and its #anchor, where
it has one, to a heading of that file, named as GitHub names it: lower-case,
spaces to hyphens, punctuation but hyphens and underscores dropped, and -1,
-2 after a name that comes again. The manual page names documents as paths
from the top of the tree (docs/builds.md), which are held to the same rule.
Every page of docs/ is linked from the README, which is how a reader finds it.
Code blocks and code spans are not read: what they hold is not a link."""
import glob
import os
import re
import sys

HERE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
MANUAL_PAGE = "man/ahoj.1.in"
FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1", re.DOTALL)
LINK = re.compile(r"\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
MANUAL_REFERENCE = re.compile(r"(?<![\w/.-])((?:docs/)?[\w-]+\.md(?:#[\w-]+)?)")
EXTERNAL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def read(path):
    with open(os.path.join(HERE, path), encoding="utf-8") as f:
        return f.read()


def prose(text):
    """TEXT with its fenced code blocks blanked, each line kept in its place."""
    lines, fenced = [], False
    for line in text.split("\n"):
        if FENCE.match(line):
            fenced = not fenced
            lines.append("")
        else:
            lines.append("" if fenced else line)
    return "\n".join(lines)


def without_code_spans(text):
    """TEXT with each code span blanked but for its line feeds."""
    return CODE_SPAN.sub(lambda span: "\n" * span.group(0).count("\n"), text)


def slug(heading):
    """The anchor that GitHub gives a heading."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(path):
    """The anchors of the headings of the Markdown file PATH."""
    seen, found = {}, set()
    for line in prose(read(path)).split("\n"):
        heading = HEADING.match(line)
        if not heading:
            continue
        name = slug(heading.group(1))
        count = seen.get(name, 0)
        seen[name] = count + 1
        found.add(name if count == 0 else f"{name}-{count}")
    return found


def markdown_links(path):
    """(line, target) of each link of the Markdown file PATH, its target from
    the top of the tree."""
    text = without_code_spans(prose(read(path)))
    base = os.path.dirname(path)
    for link in LINK.finditer(text):
        target = link.group(1)
        if EXTERNAL.match(target):
            continue
        line = text.count("\n", 0, link.start()) + 1
        yield line, target if target.startswith("#") else os.path.join(base, target)


def manual_links(path):
    """(line, target) of each document that the manual page's source names."""
    for number, line in enumerate(read(path).split("\n"), 1):
        for reference in MANUAL_REFERENCE.finditer(line):
            yield number, reference.group(1)


def broken(source, target):
    """Why TARGET, a link of SOURCE, leads nowhere; None where it leads to a
    file and, for an anchor, to a heading of it."""
    name, _, anchor = target.partition("#")
    path = os.path.normpath(name) if name else source
    if not os.path.exists(os.path.join(HERE, path)):
        return f"no file {path}"
    if not anchor:
        return None
    if not path.endswith(".md"):
        return f"an anchor #{anchor} in {path}, which has no headings"
    if anchor not in anchors(path):
        return f"no heading of {path} has the anchor #{anchor}"
    return None


def unlinked(documents):
    """The pages of docs/ that the README does not link to."""
    linked = {os.path.normpath(target.partition("#")[0])
              for _, target in markdown_links("README.md")}
    return [page for page in documents if page not in linked]


def main():
    documents = sorted(os.path.relpath(path, HERE)
                       for path in glob.glob(os.path.join(HERE, "docs", "*.md")))
    sources = [(path, markdown_links) for path in ["README.md"] + documents]
    sources.append((MANUAL_PAGE, manual_links))
    faults, count = [], 0
    for source, links in sources:
        for line, target in links(source):
            count += 1
            fault = broken(source, target)
            if fault:
                faults.append(f"{source}:{line}: {target}: {fault}")
    faults += [f"README.md: no link to {page}" for page in unlinked(documents)]
    if faults:
        sys.exit("links that lead nowhere:\n" + "\n".join(faults))
    print(f"links: {count} in {len(sources)} files, each to a file and heading of the tree")


main()
