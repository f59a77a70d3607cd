#!/usr/bin/python3
"""A step of the rebuild within its bounds: one past a bound is ended with all
that it started, and refused naming the bound; one that cannot be put in its
bounds is refused unrun."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import unittest.mock

from common import refused, within

from verify_release.sandbox import bounds, limits
from verify_release.sandbox.step import build_step
from verify_release.words import Setup


def room_of(name):
    """The room whose constant NAME is."""
    return bounds if hasattr(bounds, name) else limits


class Step(unittest.TestCase):
    def setUp(self):
        self.area = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.area)
        self.marker = os.path.join(self.area, "marker")

    def step(self, script, seconds=30, **given):
        """SCRIPT run as a step with GIVEN in place of the module's: its status and the
        bound it went past, which it must reach within SECONDS."""
        with tempfile.TemporaryFile() as out, within(seconds + 20):
            patches = [unittest.mock.patch.object(room_of(k), k, v) for k, v in given.items()]
            for patch in patches:
                patch.start()
            try:
                found = build_step(["sh", "-c", script], self.area, {"PATH": "/usr/bin:/bin"},
                                   out, time.monotonic() + seconds, self.area)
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
        for name, script, given, seconds, said in cases:
            with self.subTest(name):
                status, bound = self.step(script, seconds, **given)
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

        gone = bounds.Bounds(self.area, Gone())
        with tempfile.TemporaryFile() as out, \
                refused(Setup, "could not be started within its bounds (sh)"):
            build_step(["sh", "-c", f"touch {self.marker}"], self.area,
                       {"PATH": "/usr/bin:/bin"}, out, time.monotonic() + 10, self.area, gone)
        self.assertFalse(os.path.exists(self.marker))

    def test_the_kernel_ends_a_file_past_its_size(self):
        status, bound = self.step(f"head -c 2M /dev/zero >{self.area}/big",
                                  FILE_SIZE_LIMIT=1 << 20)
        self.assertIsNone(bound)
        self.assertNotEqual(status, 0)
        self.assertEqual(os.path.getsize(f"{self.area}/big"), 1 << 20)


if __name__ == "__main__":
    unittest.main()
