#!/usr/bin/python3
"""What a verifier killed by SIGKILL leaves, its memory cgroup and its work
directory, each named for it: the next run removes them once their owner is
gone, and nothing of an owner that lives, of another name, or kept on purpose."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from common import within

from verify_release.sandbox import cgroup, owners, removal


def in_another(make, reaped=True):
    """What MAKE() gives, made in a process that then ends: reaped, or unless REAPED,
    a zombie whose PID is still its own; and that process's PID."""
    reader, writer = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            os.close(reader)
            os.write(writer, make().encode())
        finally:
            os._exit(0)
    os.close(writer)
    with os.fdopen(reader) as f, within(30):
        said = f.read()
        os.waitid(os.P_PID, child, os.WEXITED | (0 if reaped else os.WNOWAIT))
    return said, child


def filled(work):
    """WORK as a rebuild leaves it: the copies, the log, the area's source."""
    os.makedirs(os.path.join(work, "sandbox", "source"))
    for name in ("build.log", "sandbox/source/CMakeLists.txt"):
        with open(os.path.join(work, name), "w", encoding="ascii") as f:
            f.write("x\n")
    return work


class Sweep(unittest.TestCase):
    def setUp(self):
        self.hierarchy = tempfile.mkdtemp()
        self.temporary = tempfile.mkdtemp()
        # As /tmp is: nobody, who removes the area of root's work directory, may enter.
        os.chmod(self.temporary, 0o1777)
        self.outside = tempfile.mkdtemp()
        for top in (self.hierarchy, self.temporary, self.outside):
            self.addCleanup(shutil.rmtree, top, True)

    def gone(self, cgroup_too=True, reaped=True):
        """The cgroup and the work directory of a process that made them as the
        verifier does, then ended without removing them."""
        def make():
            tempfile.tempdir = self.temporary
            made = cgroup.made(self.hierarchy) if cgroup_too else ""
            return f"{made}\n{removal.made_work()}"

        said, child = in_another(make, reaped)
        if not reaped:
            self.addCleanup(os.waitpid, child, 0)
        made, work = said.split("\n")
        return made or None, filled(work)

    def by_hand(self, whose):
        """A cgroup and a work directory named for WHOSE, which no process made."""
        made = os.path.join(self.hierarchy, f"{cgroup.PREFIX}{whose}-x")
        os.mkdir(made)
        return made, filled(os.path.join(self.temporary, f"{removal.PREFIX}{whose}-x"))

    def cases(self):
        """Each case: what it is, its cgroup and work directory, and whether each goes."""
        namespace, pid, start = owners.owner(os.getpid()).split("-")
        ended = in_another(lambda: owners.owner(os.getpid()))[0].split("-")[1:]
        tempfile.tempdir, kept = self.temporary, tempfile.tempdir
        try:
            mine = (cgroup.made(self.hierarchy), filled(removal.made_work()))
        finally:
            tempfile.tempdir = kept
        busy = self.gone()
        # A stand-in for a process in the cgroup, which the kernel would not let go.
        with open(os.path.join(busy[0], "cgroup.procs"), "w", encoding="ascii") as f:
            f.write("1\n")
        linked, work = self.gone()
        shutil.rmtree(work)
        os.symlink(filled(os.path.join(self.outside, "target")), work)
        if os.geteuid() == 0:
            # What nobody, who removes a work directory's area, could remove.
            os.chmod(self.outside, 0o755)
            subprocess.run(["chown", "-R", f"{owners.NOBODY}:{owners.NOBODY}", self.outside],
                           check=True)
        other = (os.path.join(self.hierarchy, "ahoj-verify-k3j_x8a2"),
                 filled(os.path.join(self.temporary, "verify-release.k3j_x8a2")))
        os.mkdir(other[0])
        rows = [
            ("its owner lives", *mine, False, False),
            ("its owner is gone", *self.gone(), True, True),
            ("its PID is another process's",
             *self.by_hand(f"{namespace}-{pid}-{int(start) + 1}"), True, True),
            ("its owner is of another PID namespace",
             *self.by_hand("-".join([str(int(namespace) + 1), *ended])), False, False),
            ("its owner ended, not yet reaped", *self.gone(reaped=False), True, True),
            ("a process in its cgroup", *busy, False, False),
            ("its work directory kept, its cgroup removed", *self.gone(cgroup_too=False),
             None, False),
            ("a link in its work directory's place", linked, work, True, False),
            ("of another name", *other, False, False),
        ]
        if os.geteuid() == 0:
            made, work = self.gone()
            os.chown(work, owners.NOBODY, owners.NOBODY)
            rows.append(("a work directory of another user's", made, work, True, False))
        return rows

    def test_what_a_gone_owner_left_alone_is_swept(self):
        rows = self.cases()
        with within(60):
            cgroup.sweep(self.hierarchy, self.temporary)
        for what, made, work, made_goes, work_goes in rows:
            with self.subTest(what):
                if made is not None:
                    self.assertEqual(os.path.lexists(made), not made_goes, made)
                self.assertEqual(os.path.lexists(work), not work_goes, work)
        for name in ("build.log", "sandbox/source/CMakeLists.txt"):
            self.assertTrue(os.path.exists(os.path.join(self.outside, "target", name)))


class Killed(unittest.TestCase):
    def test_a_verifier_killed_leaves_what_the_next_run_removes(self):
        hierarchy, temporary = tempfile.mkdtemp(), tempfile.mkdtemp()
        for top in (hierarchy, temporary):
            self.addCleanup(shutil.rmtree, top, True)
        # A directory stands in for the hierarchy: no limit files to write there.
        stand_in = (hierarchy, {"limits": []})
        reader, writer = os.pipe()
        child = os.fork()
        if child == 0:
            try:
                os.close(reader)
                tempfile.tempdir = temporary
                work = filled(removal.made_work())
                made = cgroup.MemoryCgroup(64 << 20, stand_in)
                os.write(writer, f"{made.path}\n{work}".encode())
                os.close(writer)
                os.kill(os.getpid(), signal.SIGKILL)
            finally:
                os._exit(1)
        os.close(writer)
        with os.fdopen(reader) as f, within(30):
            made, work = f.read().split("\n")
            self.assertTrue(os.WIFSIGNALED(os.waitpid(child, 0)[1]))
        self.assertTrue(os.path.isdir(made) and os.path.isdir(work))
        tempfile.tempdir, kept = temporary, tempfile.tempdir
        try:
            with within(60):
                # The next run, as it makes its own.
                mine = cgroup.MemoryCgroup(64 << 20, stand_in)
                self.assertEqual(os.listdir(hierarchy), [os.path.basename(mine.path)])
                mine.close()
        finally:
            tempfile.tempdir = kept
        self.assertEqual(os.listdir(hierarchy), [])
        self.assertFalse(os.path.exists(work))


if __name__ == "__main__":
    unittest.main()
