"""git: the tree of the source archive's files, the clone to rebuild from, the
branch or tag of it that must hold the recorded commit, and the rebuild's own
copy of that commit, made with none of the caller's git settings."""
import os
import subprocess

from . import project
from .words import Mismatch, Setup, shown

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


def own_environment(work, **more):
    """The environment for git that reads nothing of the caller's: no GIT_ variable,
    no system or global configuration, and a home of WORK's, where no attributes,
    ignores or templates lie."""
    home = os.path.join(work, "git-home")
    os.makedirs(home, 0o700, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    return dict(env, HOME=home, XDG_CONFIG_HOME=home, GIT_CONFIG_NOSYSTEM="1",
                GIT_CONFIG_GLOBAL="/dev/null", GIT_TEMPLATE_DIR=home, **more)


def tree_of(directory, work):
    """The tree that git would store for DIRECTORY's files."""
    env = own_environment(work, GIT_DIR=os.path.join(work, "tree.git"),
                          GIT_WORK_TREE=directory,
                          GIT_INDEX_FILE=os.path.join(work, "tree.index"))
    git("init", "-q", env=env)
    git("add", "-A", "-f", env=env)
    return git("write-tree", env=env)


def trusted_directories():
    """The repositories that the caller's own git settings trust though another user
    owns them (safe.directory): the one setting of the caller's that a copy keeps,
    since it decides whether the clone may be read at all, not what is read."""
    found = subprocess.run(["git", "config", "--get-all", "safe.directory"], cwd="/",
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True, check=False)
    return [line for line in found.stdout.splitlines() if line]


def checkout(clone, commit, into, work):
    """COMMIT of CLONE, copied to INTO and checked out as git does with no settings:
    the caller's line ends, attributes, hooks or templates reach none of its files."""
    env = own_environment(work)
    trusted = [w for d in trusted_directories() for w in ("-c", f"safe.directory={d}")]
    # Copies, not links: the rebuild may write its clone, never the caller's.
    subprocess.run(["git", *trusted, "clone", "-q", "--no-hardlinks", "--no-checkout", clone,
                    into], check=True, stdin=subprocess.DEVNULL, env=env)
    subprocess.run(["git", "-C", into, "checkout", "-q", commit], check=True,
                   stdin=subprocess.DEVNULL, env=env)


def clone_of_project(given):
    """The repository to rebuild from: the one given, or the one this script is in."""
    candidate = given or project.HERE
    top = asked(candidate, "rev-parse", "--show-toplevel")
    if top is not None and os.path.realpath(top) == os.path.realpath(candidate):
        return candidate
    if given:
        raise Setup(f"{given} is not the top of a git repository")
    return None


def named_ref(clone, ref):
    """REF's full name, refs/heads/..., refs/tags/... or refs/remotes/..., or why REF
    names no branch or tag."""
    full = asked(clone, "rev-parse", "--symbolic-full-name", ref) if not ref.startswith(
        "-") else None
    if not full or not full.startswith(NAMED) or "\n" in full:
        raise Setup(f"--ref {shown(ref)} names no branch or tag of {clone}: a commit's name "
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
            raise Setup(f"{clone} is on no branch (its HEAD is detached), and has no tag "
                        f"v{version}: name the branch or tag that must hold the release's "
                        "commit with --ref")
    else:
        named_ref(clone, ref)
    tip = asked(clone, "rev-parse", "--verify", "--quiet", f"{full}^{{commit}}")
    if tip is None:
        raise Setup(f"{clone} has no ref {shown(ref)} that names a commit")
    if asked(clone, "rev-parse", "--verify", "--quiet", f"{commit}^{{commit}}") is None:
        raise Mismatch(f"{clone} holds no commit {commit}, which the record names")
    if asked(clone, "merge-base", "--is-ancestor", commit, tip) is None:
        raise Mismatch(f"commit {commit}, which the record names, is not {shown(ref)} ({tip}) "
                       f"nor an ancestor of it: nothing that {shown(ref)} holds made this release")
    return ref, int(git("-C", clone, "rev-list", "--count", f"{commit}..{tip}"))
