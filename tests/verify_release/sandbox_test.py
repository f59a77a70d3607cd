#!/usr/bin/python3
"""The rebuild's bounds and its sandbox: a step past a bound is ended with all
that it started, and refused naming the bound; inside, no user namespace, and
as root, nobody."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import unittest.mock

from common import TOP, within

from verify_release import sandbox
from verify_release.words import Refusal


class Bounds(unittest.TestCase):
    def setUp(self):
        self.area = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.area)
        self.marker = os.path.join(self.area, "marker")

    def step(self, script, seconds=30, **limits):
        """SCRIPT run as a step with LIMITS in place of the module's: its status and the
        bound it went past, which it must reach within SECONDS."""
        with tempfile.TemporaryFile() as out, within(seconds + 20):
            patches = [unittest.mock.patch.object(sandbox, k, v) for k, v in limits.items()]
            for patch in patches:
                patch.start()
            try:
                found = sandbox.build_step(["sh", "-c", script], self.area,
                                           {"PATH": "/usr/bin:/bin"}, out,
                                           time.monotonic() + seconds, self.area)
            finally:
                for patch in patches:
                    patch.stop()
        time.sleep(0.2)
        left = subprocess.run(["pgrep", "-f", self.marker], capture_output=True, text=True)
        self.assertEqual(left.stdout, "", "a process of the step outlived it")
        return found

    def test_a_step_that_ends_gives_its_status(self):
        self.assertEqual(self.step("exit 3"), (3, None))

    def test_a_step_past_a_bound_is_ended_with_everything_it_started(self):
        sleeper = f"sh -c 'sleep 60' {self.marker}"
        cases = [
            ("time", f"({sleeper}) & {sleeper}", {}, 1, "its time"),
            ("processes", f"for n in $(seq 40); do ({sleeper}) & done; wait",
             {"PROCESS_LIMIT": 20}, 30, "its number of processes, 20"),
            ("memory", "python3 -c 'b = bytearray(256 << 20); import time; time.sleep(60)' "
             f"{self.marker}", {"MEMORY_LIMIT": 64 << 20}, 30, "its memory, 64 MiB"),
            ("disk", f"head -c 64M /dev/zero >{self.area}/big; {sleeper}",
             {"DISK_LIMIT": 16 << 20}, 30, "its disk, 16 MiB"),
            ("a process that left the group",
             f"setsid {sleeper} & {sleeper}", {}, 1, "its time"),
        ]
        for name, script, limits, seconds, said in cases:
            with self.subTest(name):
                status, bound = self.step(script, seconds, **limits)
                self.assertIsNone(status)
                self.assertIn(said, bound)

    def test_a_step_at_its_bound_of_processes_runs_and_one_past_is_ended(self):
        script = "for n in $(seq 20); do sleep 3 & done; wait"
        for limit, expected in ((20, (0, None)), (19, (None, "its number of processes, 19"))):
            with self.subTest(limit=limit):
                self.assertEqual(self.step(script, 30, PROCESS_LIMIT=limit), expected)

    def test_a_step_that_cannot_be_put_in_its_bounds_is_refused_unrun(self):
        class Gone:
            """A memory cgroup removed under the verifier."""

            def join(self):
                raise OSError("no such cgroup")

        bounds = sandbox.Bounds(self.area, Gone())
        with tempfile.TemporaryFile() as out, self.assertRaises(Refusal) as refused:
            sandbox.build_step(["sh", "-c", f"touch {self.marker}"], self.area,
                               {"PATH": "/usr/bin:/bin"}, out, time.monotonic() + 10, self.area,
                               bounds)
        self.assertIn("could not be started within its bounds (sh)", str(refused.exception))
        self.assertFalse(os.path.exists(self.marker))

    def test_the_kernel_ends_a_file_past_its_size(self):
        status, bound = self.step(f"head -c 2M /dev/zero >{self.area}/big",
                                  FILE_SIZE_LIMIT=1 << 20)
        self.assertIsNone(bound)
        self.assertNotEqual(status, 0)
        self.assertEqual(os.path.getsize(f"{self.area}/big"), 1 << 20)


def kernel_can_count():
    """None, or why the kernel cannot count a step's bounds here."""
    if os.geteuid() != 0:
        return "only root may make a memory cgroup and a filesystem of the area's own"
    try:
        sandbox.cgroup_hierarchy()
    except OSError as error:
        return str(error)
    return None


class KernelBounds(unittest.TestCase):
    """What a build holds where the verifier's looks see nothing (files deleted but open,
    paths past PATH_MAX, memfd files) is counted by the kernel, as root; and where it
    cannot be, at least the depth of a tree is."""

    def step(self, script, kernel, **limits):
        """SCRIPT run as a step in a process of its own (whose mount namespace the
        area's filesystem changes) with LIMITS: its status, its bound, and the bytes
        left in the area's filesystem after."""
        area = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, area, True)
        reader, writer = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(reader)
            found = None
            try:
                for name, value in limits.items():
                    setattr(sandbox, name, value)
                bounds = sandbox.kernel_bounds(area) if kernel else sandbox.Bounds(area)
                with tempfile.TemporaryFile() as out:
                    found = sandbox.build_step(["sh", "-c", script], area,
                                               {"PATH": "/usr/bin:/bin"}, out,
                                               time.monotonic() + 60, area, bounds)
                found = (*found, bounds.uncounted())
                bounds.close()
            finally:
                os.write(writer, repr(found).encode())
                os._exit(0)
        os.close(writer)
        with within(90):
            os.waitpid(child, 0)
            said = os.read(reader, 4096).decode()
        os.close(reader)
        return eval(said)  # noqa: S307, the test's own child wrote it

    @unittest.skipIf(kernel_can_count(), kernel_can_count())
    def test_what_the_looks_miss_the_kernel_counts(self):
        cases = [
            ("a file deleted but kept open",
             "exec 3>f; rm f; head -c 64M /dev/zero >&3; sleep 60", "its disk, 16 MiB"),
            ("below a path longer than PATH_MAX",
             "python3 -c 'import os, time\nfor _ in range(30): os.mkdir(\"d\" * 200); "
             "os.chdir(\"d\" * 200)\nopen(\"big\", \"wb\").write(bytes(64 << 20)); "
             "time.sleep(60)'", "its disk, 16 MiB"),
            ("memfd files", "python3 -c 'import os, time; fd = os.memfd_create(\"m\"); "
             "[os.write(fd, bytes(1 << 20)) for _ in range(256)]; time.sleep(60)'",
             "its memory, 64 MiB in all as the kernel counts it"),
        ]
        for name, script, said in cases:
            with self.subTest(name):
                status, bound, uncounted = self.step(script, True, DISK_LIMIT=16 << 20,
                                                     MEMORY_LIMIT=64 << 20)
                self.assertEqual(bound, said)
                self.assertIsNone(uncounted)

    def test_a_tree_too_deep_to_count_is_a_bound_of_its_own(self):
        status, bound, uncounted = self.step(
            "for n in $(seq 300); do mkdir d && cd d || exit 9; done; sleep 60", False)
        self.assertEqual(bound, "its disk's depth, 256 directories")
        self.assertIn("files deleted but still open are not counted", uncounted)


class Removal(unittest.TestCase):
    def test_a_tree_of_any_depth_is_removed_without_following_a_link(self):
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top, True)
        outside = os.path.join(top, "outside")
        with open(outside, "w") as f:
            f.write("kept\n")
        tree = os.path.join(top, "tree")
        os.mkdir(tree)
        here = os.open(tree, os.O_RDONLY)
        # Deeper than Python's recursion and PATH_MAX alike, each level with a file.
        for n in range(3000):
            with open(os.open("f", os.O_WRONLY | os.O_CREAT, 0o600, dir_fd=here), "w") as f:
                f.write("x")
            os.symlink(outside, "link", dir_fd=here)
            os.mkdir("d" * 100, dir_fd=here)
            if n == 10:
                os.chmod(here, 0o500)
            inner = os.open("d" * 100, os.O_RDONLY, dir_fd=here)
            os.close(here)
            here = inner
        os.close(here)
        with within(60):
            sandbox.remove_tree(tree)
        self.assertFalse(os.path.exists(tree))
        with open(outside) as f:
            self.assertEqual(f.read(), "kept\n")


@unittest.skipIf(shutil.which("bwrap") is None,
                 "bwrap is not installed: script/bootstrap verify")
class Sandbox(unittest.TestCase):
    def run_inside(self, script, readonly=()):
        """SCRIPT run as a step of the rebuild's policy: its status and what it wrote."""
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        area = sandbox.made_area(work)
        policy = sandbox.policy(sandbox.Bounds(area), readonly, {"LC_ALL": "C.UTF-8"})
        with tempfile.TemporaryFile() as out, within(80):
            status, bound = policy.run(["sh", "-c", script], area, out, time.monotonic() + 60)
            out.seek(0)
            said = out.read().decode()
        self.assertIsNone(bound, said)
        return status, said, policy

    def test_inside_no_user_namespace_and_never_root(self):
        status, said, policy = self.run_inside(
            "id -u; unshare -U true && echo made a user namespace; "
            "ls /root 2>/dev/null && echo listed /root; "
            f"cat {os.path.realpath(__file__)} >/dev/null 2>&1 && echo read; "
            "for d in / /var /dev ..; do touch $d/x && echo wrote $d; done; "
            "touch x /tmp/x /dev/shm/x $HOME/x $TMPDIR/x || echo not its own; true")
        self.assertEqual(status, 0, said)
        lines = said.split("\n")
        self.assertNotEqual(lines[0], "0")
        if os.geteuid() == 0:
            self.assertEqual(lines[0], str(sandbox.NOBODY))
            self.assertEqual(policy.runs_as, sandbox.NOBODY)
        for word in ("made a user namespace", "listed /root", "read", "wrote", "not its own"):
            self.assertNotIn(word, said)

    def test_what_a_step_sees_from_inside(self):
        given = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, given)
        os.chmod(given, 0o755)
        with open(os.path.join(given, "input"), "w", encoding="ascii") as f:
            f.write("the input\n")
        os.chmod(os.path.join(given, "input"), 0o644)
        probes = {
            "network": ("tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' '", "lo"),
            # A session begun inside; the caller's is outside, and shows as 0.
            "session": ("python3 -c 'import os; print(os.getsid(0) > 0)'", "True"),
            "limits": ("python3 -c 'import resource as r; print(*(r.getrlimit(k)[1] for k in "
                       "(r.RLIMIT_NPROC, r.RLIMIT_FSIZE, r.RLIMIT_AS, r.RLIMIT_CORE)))'",
                       f"{sandbox.PROCESS_BACKSTOP} {sandbox.FILE_SIZE_LIMIT} "
                       f"{sandbox.ADDRESS_LIMIT} 0"),
            "environment": ("env | cut -d= -f1 | sort | tr '\\n' ' '",
                            "HOME LC_ALL PATH PWD TMPDIR "),
            "the input": (f"cat {given}/input; echo more >>{given}/input || echo read-only",
                          "the input\nread-only"),
        }
        script = "; ".join(f"echo '== {n}'; {{ {probe}; }} 2>/dev/null"
                           for n, (probe, _) in probes.items())
        status, said, _ = self.run_inside(script, [given])
        self.assertEqual(status, 0, said)
        seen = dict(part.split("\n", 1) for part in said.split("== ")[1:])
        for name, (_, expected) in probes.items():
            with self.subTest(name):
                self.assertEqual(seen[name].rstrip("\n"), expected, said)

    def test_unconfined_the_step_runs_as_given(self):
        area = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, area)
        policy = sandbox.policy(sandbox.Bounds(area), confined=False)
        self.assertEqual(policy.argv(["true"], area), ["true"])
        self.assertIsNone(policy.runs_as)


class TheCallersSetup(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A copy of the package that nobody may read, wherever the tree is.
        cls.copy = tempfile.mkdtemp()
        os.chmod(cls.copy, 0o755)
        shutil.copytree(os.path.join(TOP, "packaging", "verify_release"),
                        os.path.join(cls.copy, "verify_release"))
        subprocess.run(["chmod", "-R", "a+rX", cls.copy], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.copy)

    def refused(self, *prlimit):
        """What limits_refused says in a process as nobody (where the test runs as root)
        or as the caller, with its hard limits lowered by PRLIMIT's words."""
        said = ("import sys; sys.path.insert(0, sys.argv[1]); "
                "from verify_release import sandbox; print(sandbox.limits_refused(True))")
        argv = ["prlimit", *prlimit, "--", sys.executable, "-c", said, self.copy]
        if os.geteuid() == 0:
            argv = ["setpriv", f"--reuid={sandbox.NOBODY}", f"--regid={sandbox.NOBODY}",
                    "--clear-groups", *argv]
        found = subprocess.run(argv, capture_output=True, text=True, timeout=60, cwd="/")
        self.assertEqual(found.stderr, "")
        return found.stdout.strip()

    def test_a_hard_limit_below_the_rebuild_s_is_said(self):
        cases = [
            ("address space", "--as=4294967296:4294967296", "address space (ulimit -H -v, "
             "in KiB) is 4194304, below the 8388608"),
            ("file size", "--fsize=134217728:134217728", "file size (ulimit -H -f, in KiB) "
             "is 131072, below the 262144"),
            ("processes", "--nproc=1023:1023", "processes (ulimit -H -u) is 1023, below the "
             "1024"),
        ]
        for name, option, said in cases:
            with self.subTest(name):
                self.assertIn(f"your hard limit of {said}", self.refused(option))
        with self.subTest("at the bound"):
            self.assertEqual(self.refused("--as=8589934592:8589934592", "--nproc=1024:1024",
                                          "--fsize=268435456:268435456"), "None")

    def test_a_directory_that_nobody_may_not_enter_is_named(self):
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top)
        os.chmod(top, 0o755)
        private = os.path.join(top, "private")
        os.makedirs(os.path.join(private, "work", "sandbox"))
        for mode, found in ((0o700, private), (0o711, None), (0o1777, None)):
            with self.subTest(oct(mode)):
                os.chmod(private, mode)
                self.assertEqual(sandbox.unreachable(os.path.join(private, "work", "sandbox"),
                                                     sandbox.NOBODY), found)


if __name__ == "__main__":
    unittest.main()
