"""Another program busy on one CPU while the real pellucor-cli measures, at
normal priority as anyone but root is: that CPU is disturbed, not slow or
throttled, and its clock reads as its neighbour's."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import budget  # noqa: E402
import cpus  # noqa: E402
from nobody import nobody_copy  # noqa: E402

CLI = sys.argv.pop(1)

NOBODY = 65534
# A few CPUs tell a disturbed one from its quiet neighbours as many would.
MEASURED = cpus.a_few(3)
BUSY, QUIET = MEASURED[-1], MEASURED[0]
HARDWARE_VERDICTS = {"slow", "throttled"}


def busy_loop_on(cpu):
    """A process spinning on `cpu` alone at normal priority, as a build or a
    cron job would."""
    return subprocess.Popen([sys.executable, "-c", "while True: pass"],
                            preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))


@unittest.skipUnless(len(MEASURED) >= 2, "needs a CPU to disturb and one to leave alone")
class AnotherProgramOnOneCpu(unittest.TestCase):
    def measure(self, *args):
        """The JSON result of a run without real-time priority, which root
        would get: as nobody where this test runs as root."""
        if os.geteuid() == 0:
            _, program = nobody_copy(self, CLI)
            as_nobody = {"user": NOBODY, "group": NOBODY, "extra_groups": []}
        else:
            program, as_nobody = CLI, {}
        busy = busy_loop_on(BUSY)
        try:
            result = subprocess.run([*cpus.taskset(MEASURED), program, *args, "--json", "--quiet"],
                                    capture_output=True, text=True, timeout=300, **as_nobody)
        finally:
            busy.kill()
            busy.wait()
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def check_disturbed_cpu(self, report):
        by_cpu = {entry["cpu"]: entry for entry in report["cpus"]}
        disturbed, quiet = by_cpu[BUSY], by_cpu[QUIET]
        self.assertGreater(report["conditions"]["others_cpu_share"][str(BUSY)], 0.05)
        self.assertEqual(disturbed["verdict"]["verdict"], "disturbed", disturbed["verdict"])
        self.assertRegex(disturbed["verdict"]["reasons"][0],
                         r"^other tasks took \d+\.\d % of its time while it was measured$")
        self.assertNotIn(quiet["verdict"]["verdict"], HARDWARE_VERDICTS, quiet["verdict"])
        self.assertIn("busy", [warning["code"] for warning in report["warnings"]])
        ghz, quiet_ghz = disturbed["observed"]["clock_ghz"], quiet["observed"]["clock_ghz"]
        self.assertIsNotNone(ghz)
        self.assertLess(abs(ghz / quiet_ghz - 1), 0.10, (ghz, quiet_ghz))

    def test_per_core(self):
        self.check_disturbed_cpu(self.measure("--per-core"))

    def test_stress(self):
        self.check_disturbed_cpu(self.measure("--stress", f"{budget.seconds(6)}s"))

    def test_stress_one_cpu_at_a_time(self):
        self.check_disturbed_cpu(self.measure(*cpus.in_turns(MEASURED)))


if __name__ == "__main__":
    unittest.main()
