"""Rounds measured by the real test build of the program: one CPU made
slower than its neighbour by busy work of its own (PELLUCOR_SLOW_CPU) is
suspected in the first round and judged on four more rounds of every CPU; a
run that computes wrongly in a later round fails the result as one in the
first does (PELLUCOR_WRONG_RUN counts runs across rounds)."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cpus  # noqa: E402

CLI = sys.argv.pop(1)

# Rounds are judged the same on three CPUs as on sixty-four; more would only
# measure longer.
MEASURED = cpus.a_few(3)
SLOWED = MEASURED[-1]
# The first round and the four that confirm it.
ROUNDS = 5


def mean_over_rounds(entry):
    return statistics.fmean(series["mean_us"] for series in entry["rounds"]["series"])


@unittest.skipUnless(len(MEASURED) >= 2, "needs a CPU to slow down and one to leave alone")
class OneCpuSlower(unittest.TestCase):
    def measure(self, mode, markdown):
        result = subprocess.run(
            [*cpus.taskset(MEASURED), CLI, mode, "--json", "--quiet", "--markdown", markdown],
            capture_output=True, text=True, timeout=300,
            # Twice as slow: on a shared virtual machine one CPU's host can
            # take its neighbour down by 40 % for minutes, unseen.
            env=dict(os.environ, PELLUCOR_SLOW_CPU=f"{SLOWED}@100"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(markdown, encoding="utf-8") as file:
            return json.loads(result.stdout), file.read()

    def test_rounds_confirm_the_slow_cpu(self):
        for mode in ("--per-core", "--all-cores"):
            with self.subTest(mode), tempfile.TemporaryDirectory() as folder:
                result, words = self.measure(mode, os.path.join(folder, "result.md"))
                by_cpu = {entry["cpu"]: entry for entry in result["cpus"]}
                self.assertEqual(sorted(by_cpu), MEASURED)
                for entry in by_cpu.values():
                    self.assertEqual(len(entry["rounds"]["series"]), ROUNDS, entry["cpu"])
                verdict = by_cpu[SLOWED]["verdict"]
                # Another program on that CPU would make it disturbed instead:
                # never slow for the wrong reason, never ok.
                self.assertIn(verdict["verdict"], {"slow", "disturbed"}, verdict)
                if verdict["verdict"] == "slow":
                    self.assertRegex(verdict["reasons"][0],
                                     rf"^\d+\.\d % slower than the median of its kind over {ROUNDS} rounds "
                                     r"\(95 % CI \d+\.\d to \d+\.\d %\)$")
                for cpu, entry in by_cpu.items():
                    if cpu != SLOWED:
                        self.assertNotEqual(entry["verdict"]["verdict"], "slow", cpu)
                if mode == "--per-core":
                    # Named as the rounds measured them: any CPU left alone may
                    # be the fastest, the first of equals; the last of equals
                    # is the slowest.
                    means = [(mean_over_rounds(entry), cpu) for cpu, entry in by_cpu.items()]
                    fastest = min(means, key=lambda pair: pair[0])[1]
                    slowest = max(reversed(means), key=lambda pair: pair[0])[1]
                    self.assertNotEqual(fastest, SLOWED, means)
                    self.assertIn(f"Fastest: CPU {fastest} (", words)
                    self.assertIn(f"slowest: CPU {slowest} (", words)


class WrongRunInALaterRound(unittest.TestCase):
    CASES = [
        ("series", ["--series", "2"], "13", None),
        ("per_core", ["--per-core", "--series", "2"], f"13@{MEASURED[-1]}", MEASURED[-1]),
    ]

    def test_fails_the_result(self):
        for name, args, wrong_run, cpu in self.CASES:
            with self.subTest(name):
                result = subprocess.run([*cpus.taskset(MEASURED), CLI, *args, "--json", "--quiet"],
                                        capture_output=True, text=True, timeout=300,
                                        env=dict(os.environ, PELLUCOR_WRONG_RUN=wrong_run))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("run 3 computed a wrong result", result.stderr)
                report = json.loads(result.stdout)
                self.assertIs(report["verified"], False)
                if cpu is not None:
                    verdict = {entry["cpu"]: entry["verdict"] for entry in report["cpus"]}[cpu]
                    self.assertEqual(verdict["verdict"], "faulty", verdict)
                    self.assertEqual(verdict["reasons"][0], "computed wrongly in run 13")


if __name__ == "__main__":
    unittest.main()
