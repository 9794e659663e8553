"""One CPU made slower than its neighbour by busy work of its own (the test
build's PELLUCOR_SLOW_CPU), measured by the real program: the first round's
suspicion brings two more rounds of every CPU, and the verdict and the
fastest and slowest CPU rest on those rounds."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

CLI = sys.argv.pop(1)

ALLOWED = sorted(os.sched_getaffinity(0))


@unittest.skipUnless(len(ALLOWED) >= 2, "needs a CPU to slow down and one to leave alone")
class OneCpuSlower(unittest.TestCase):
    def test_rounds_confirm_the_slow_cpu(self):
        slowed, other = ALLOWED[-1], ALLOWED[0]
        with tempfile.TemporaryDirectory() as folder:
            markdown = os.path.join(folder, "result.md")
            result = subprocess.run(
                [CLI, "--per-core", "--json", "--quiet", "--markdown", markdown],
                capture_output=True, text=True, timeout=300,
                env=dict(os.environ, PELLUCOR_SLOW_CPU=f"{slowed}@30"))
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(markdown, encoding="utf-8") as file:
                words = file.read()
        by_cpu = {entry["cpu"]: entry for entry in json.loads(result.stdout)["cpus"]}
        for entry in by_cpu.values():
            self.assertEqual(len(entry["rounds"]["series"]), 3, entry["cpu"])
        verdict = by_cpu[slowed]["verdict"]
        # Another program on that CPU would make it disturbed instead: never
        # slow for the wrong reason, never ok.
        self.assertIn(verdict["verdict"], {"slow", "disturbed"}, verdict)
        if verdict["verdict"] == "slow":
            self.assertRegex(verdict["reasons"][0],
                             r"^\d+\.\d % slower than the median of its kind over 3 rounds "
                             r"\(95 % CI \d+\.\d to \d+\.\d %\)$")
        self.assertNotEqual(by_cpu[other]["verdict"]["verdict"], "slow")
        self.assertIn(f"Fastest: CPU {other} (", words)
        self.assertIn(f"slowest: CPU {slowed} (", words)


if __name__ == "__main__":
    unittest.main()
