"""git: the tree of the source archive's files, the clone to rebuild from, and
the branch or tag of it that must hold the recorded commit."""
import os
import subprocess

from . import project
from .words import Refusal, shown

# What a ref may name: a branch, a tag, or a branch of a remote. A commit's
# name, or an expression such as HEAD~1, holds whatever it names.
NAMED = ("refs/heads/", "refs/tags/", "refs/remotes/")


def output(argv, **kwargs):
    return subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          text=True, **kwargs).stdout.strip()


def git(*argv, **kwargs):
    return output(["git", "-c", "core.autocrlf=false", "-c", "core.excludesFile=/dev/null",
                   *argv], **kwargs)


def asked(clone, *argv):
    """What git says to ARGV in CLONE, or None where it fails."""
    found = subprocess.run(["git", "-C", clone, *argv], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                           check=False)
    return found.stdout.strip() if found.returncode == 0 else None


def tree_of(directory, work):
    """The tree that git would store for DIRECTORY's files."""
    env = dict(os.environ, GIT_DIR=os.path.join(work, "tree.git"), GIT_WORK_TREE=directory,
               GIT_INDEX_FILE=os.path.join(work, "tree.index"), GIT_CONFIG_NOSYSTEM="1",
               GIT_CONFIG_GLOBAL="/dev/null")
    git("init", "-q", env=env)
    git("add", "-A", "-f", env=env)
    return git("write-tree", env=env)


def clone_of_project(given):
    """The repository to rebuild from: the one given, or the one this script is in."""
    candidate = given or project.HERE
    top = asked(candidate, "rev-parse", "--show-toplevel")
    if top is not None and os.path.realpath(top) == os.path.realpath(candidate):
        return candidate
    if given:
        raise Refusal(f"{given} is not the top of a git repository")
    return None


def named_ref(clone, ref):
    """REF's full name, refs/heads/..., refs/tags/... or refs/remotes/..., or why REF
    names no branch or tag."""
    full = asked(clone, "rev-parse", "--symbolic-full-name", ref) if not ref.startswith(
        "-") else None
    if not full or not full.startswith(NAMED) or "\n" in full:
        raise Refusal(f"--ref {shown(ref)} names no branch or tag of {clone}: a commit's name "
                      "or an expression holds whatever it names, so it proves nothing")
    return full


def reachable(clone, commit, ref, version):
    """The ref to hold COMMIT against (REF, or the tag v<VERSION> where the clone has it,
    or the branch HEAD is on), and how many commits it has after COMMIT, which must be
    it or an ancestor."""
    full = ref
    if ref is None:
        tag = f"refs/tags/v{version}"
        ref = f"v{version}" if asked(clone, "rev-parse", "--verify", "--quiet", tag) else "HEAD"
        full = tag if ref != "HEAD" else ref
        if ref == "HEAD" and not (asked(clone, "rev-parse", "--symbolic-full-name", "HEAD")
                                  or "").startswith("refs/heads/"):
            raise Refusal(f"{clone} is on no branch (its HEAD is detached), and has no tag "
                          f"v{version}: name the branch or tag that must hold the release's "
                          "commit with --ref")
    else:
        named_ref(clone, ref)
    tip = asked(clone, "rev-parse", "--verify", "--quiet", f"{full}^{{commit}}")
    if tip is None:
        raise Refusal(f"{clone} has no ref {shown(ref)} that names a commit")
    if asked(clone, "rev-parse", "--verify", "--quiet", f"{commit}^{{commit}}") is None:
        raise Refusal(f"{clone} holds no commit {commit}, which the record names")
    if asked(clone, "merge-base", "--is-ancestor", commit, tip) is None:
        raise Refusal(f"commit {commit}, which the record names, is not {shown(ref)} ({tip}) "
                      f"nor an ancestor of it: nothing that {shown(ref)} holds made this release")
    return ref, int(git("-C", clone, "rev-list", "--count", f"{commit}..{tip}"))
