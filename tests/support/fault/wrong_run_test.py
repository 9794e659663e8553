"""Drives the test build of pellucor-cli whose engine computes one chosen run
wrongly: every mode names the CPU and the run, says the result is not
verified, and exits 1."""
import json
import os
import subprocess
import sys
import unittest

CLI = sys.argv.pop(1)
CPU = max(os.sched_getaffinity(0))  # the last allowed CPU: never the all-cores' single one when there are two


def run(*args, wrong):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "PELLUCOR_WRONG_RUN": wrong})


class WrongRunTest(unittest.TestCase):
    def test_every_mode_names_the_wrong_run_and_fails(self):
        cases = [("series", (), "3", "pellucor-cli: run 3 computed a wrong result"),
                 ("pinned_series", ("--cpu", str(CPU)), f"3@{CPU}",
                  f"pellucor-cli: CPU {CPU}, run 3 computed a wrong result"),
                 ("per_core", ("--per-core",), f"3@{CPU}", f"pellucor-cli: CPU {CPU}, run 3 computed a wrong result"),
                 ("all_cores", ("--all-cores",), f"13@{CPU}" if CPU == min(os.sched_getaffinity(0)) else f"3@{CPU}",
                  f"pellucor-cli: CPU {CPU}, run 3 computed a wrong result"),
                 ("stress", ("--stress", "2"), f"3@{CPU}",
                  f"pellucor-cli: CPU {CPU} computed a wrong result in its run 3 at "),
                 # Three seconds a CPU: its third run comes within its turn even when other tests
                 # slow every run down to a second.
                 ("stress_one_cpu_at_a_time", ("--stress", str(3 * len(os.sched_getaffinity(0))), "--cycle", "3"),
                  f"3@{CPU}", f"pellucor-cli: CPU {CPU} computed a wrong result in its run 3 at ")]
        for name, args, wrong, line in cases:
            with self.subTest(name):
                outcome = run(*args, "--json", "--quiet", wrong=wrong)
                self.assertEqual(outcome.returncode, 1, outcome.stderr)
                self.assertIn(line, outcome.stderr)
                self.assertIs(json.loads(outcome.stdout)["verified"], False)

    def test_without_a_chosen_run_it_is_the_plain_program(self):
        outcome = run("--json", wrong="")
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        self.assertIs(json.loads(outcome.stdout)["verified"], True)


if __name__ == "__main__":
    unittest.main()
