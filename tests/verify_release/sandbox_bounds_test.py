#!/usr/bin/python3
"""The bounds that the kernel counts, as root: what a build holds where the
verifier's looks see nothing; and where it cannot count, the depth of a tree."""
import os
import shutil
import tempfile
import time
import unittest

from common import within

from verify_release.sandbox import bounds, cgroup
from verify_release.sandbox.step import build_step


def kernel_can_count():
    """None, or why the kernel cannot count a step's bounds here."""
    if os.geteuid() != 0:
        return "only root may make a memory cgroup and a filesystem of the area's own"
    try:
        cgroup.cgroup_hierarchy()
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
                    setattr(bounds, name, value)
                counted = bounds.kernel_bounds(area) if kernel else bounds.Bounds(area)
                with tempfile.TemporaryFile() as out:
                    found = build_step(["sh", "-c", script], area, {"PATH": "/usr/bin:/bin"},
                                       out, time.monotonic() + 60, area, counted)
                found = (*found, counted.uncounted())
                counted.close()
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


if __name__ == "__main__":
    unittest.main()
