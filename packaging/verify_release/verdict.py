"""What was proved, and what it rests on."""
from .project import MAKERS
from .signatures import when


def verdict(facts, tools, unconfined, cloned):
    """The verified: line. CLONED is the clone, the ref and the commits after the
    release's, or None."""
    commit, tree, version = facts["commit"], facts["tree"], facts["version"]
    with_tools = (f", here made with other versions of {', '.join(tools)} than the record's"
                  if tools else "")
    ran = (" The rebuild ran unconfined, with your rights (--unconfined-rebuild)."
           if unconfined else "")
    if cloned:
        clone, ref, after = cloned
        commits = "1 commit" if after == 1 else f"{after} commits"
        newer = (f" It is an older release: {ref} has {commits} after it." if after else
                 f" No commit of {ref} is newer.")
        return (f"verified: the release is what commit {commit} (tree {tree}) of {clone} "
                f"builds with the settings of the project's release{with_tools}; {ref} holds "
                f"that commit. It is version {version}.{newer}{ran}")
    return (f"verified: the release is what its source archive (tree {tree}) builds with the "
            f"settings of the project's release{with_tools}. It is version {version}. From "
            "the release alone, this cannot tell whether a newer release exists: a clone of "
            f"the project's repository (--clone) says how many commits are newer.{ran}")


def trust(facts, signed_at, fingerprint, cloned):
    """The trust: lines."""
    lines = []
    if signed_at is not None:
        lines.append(f"trust: SHA256SUMS is signed by the key that you pinned ({fingerprint}), "
                     f"on {when(signed_at)}, so the source archive is the maintainer's, and "
                     "the rebuild shows that every file is what it builds")
    if cloned:
        clone, ref, _ = cloned
        lines.append(f"trust: the release is built from commit {facts['commit']}, which {ref} "
                     f"of your clone {clone} holds")
    if signed_at is None and not cloned:
        lines.append(
            f"trust: none. Nothing ties this source archive to the project: a forger's "
            f"release, built from a source archive of his own, passes this check. The "
            f"archive's header names commit {facts['commit']}, which nothing here can check. "
            "To tie the release to the project, run packaging/verify-release from a clone of "
            "the project's repository (or give one with --clone), or check the maintainer's "
            "signature with --keyring and --fingerprint.")
    return lines


def archived(facts):
    """What an archived copy's verdict adds, where its repositories have expired."""
    if not facts.get("expired"):
        return ""
    return (f" It is a kept copy (--archived): its apt repository expired on "
            f"{facts['expired']}, so newer releases may exist.")


def say_verdict(unconfined, facts, signed_at, fingerprint, differ, cloned):
    tools = [p for p, _, _ in differ if p in MAKERS]
    uncounted = (f" Its bounds were watched, not counted by the kernel: its "
                 f"{facts['uncounted']}." if facts.get("uncounted") else "")
    print(verdict(facts, tools, unconfined, cloned) + archived(facts)
          + uncounted)
    for line in trust(facts, signed_at, fingerprint, cloned):
        print(line)
