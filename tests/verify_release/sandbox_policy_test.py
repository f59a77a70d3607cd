#!/usr/bin/python3
"""The rebuild's sandbox: inside, no user namespace, no network, nothing of the
caller's, and as root, nobody; and the caller's setup that would leave a step
less, said before anything is built."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from common import TOP, within

from verify_release import sandbox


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
