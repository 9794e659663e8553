"""Drives the test build of pellucor-cli whose engine computes one chosen run
wrongly: every mode names the CPU and the run, says the result is not
verified, and exits 1."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import budget  # noqa: E402
import cpus  # noqa: E402

CLI = sys.argv.pop(1)
# A wrong run is named alike among a few CPUs as among many.
MEASURED = cpus.a_few(3)
CPU = MEASURED[-1]  # never the all-cores' single one when there are two
# In turns, the first CPU's turn comes first, before any turn overran its
# time on a busy machine.
FIRST = MEASURED[0]
# Long enough for a unit of every kernel.
STRESS_S = str(budget.seconds(2))
# Long enough for a CPU's third unit while other tests share the memory
# bus, where a unit of the memory kernel can take a second.
THIRD_RUN_S = str(budget.seconds(4))
# Two turns of three seconds a CPU: its third run comes within them even when
# other tests slow every run down to a second.
IN_TURNS = cpus.in_turns(MEASURED, 3)


def run(*args, wrong):
    return subprocess.run([*cpus.taskset(MEASURED), CLI, *args], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "PELLUCOR_WRONG_RUN": wrong})


class WrongRunTest(unittest.TestCase):
    def test_every_mode_names_the_wrong_run_and_fails(self):
        cases = [("series", (), "3", "pellucor-cli: run 3 computed a wrong result"),
                 ("pinned_series", ("--cpu", str(CPU)), f"3@{CPU}",
                  f"pellucor-cli: CPU {CPU}, run 3 computed a wrong result"),
                 ("per_core", ("--per-core",), f"3@{CPU}", f"pellucor-cli: CPU {CPU}, run 3 computed a wrong result"),
                 ("all_cores", ("--all-cores",), f"13@{CPU}" if CPU == MEASURED[0] else f"3@{CPU}",
                  f"pellucor-cli: CPU {CPU}, run 3 computed a wrong result"),
                 ("stress", ("--stress", THIRD_RUN_S), f"3@{CPU}",
                  f"pellucor-cli: CPU {CPU} computed a wrong result in its run 3 at "),
                 ("stress_one_cpu_at_a_time", IN_TURNS, f"3@{FIRST}",
                  f"pellucor-cli: CPU {FIRST} computed a wrong result in its run 3 at ")]
        for name, args, wrong, line in cases:
            with self.subTest(name):
                outcome = run(*args, "--json", "--quiet", wrong=wrong)
                self.assertEqual(outcome.returncode, 1, outcome.stderr)
                self.assertIn(line, outcome.stderr)
                self.assertIs(json.loads(outcome.stdout)["verified"], False)

    def test_a_wrong_unit_of_every_kernel_is_named(self):
        """On one CPU, every kernel in turn: its first unit computes wrongly,
        between units of another kernel, all at once and in turns."""
        alone = ["taskset", "-c", str(CPU), CLI]
        kernels = [k["name"] for k in json.loads(subprocess.run(
            [*alone, "--stress", "1", "--json", "--quiet"], capture_output=True, text=True,
            timeout=120).stdout)["cpus"][0]["kernels"]]
        self.assertIn("x87", kernels)
        folder = tempfile.mkdtemp(prefix="pellucor-wrong-unit-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        for kernel in kernels:
            beside = "integer" if kernel == "x87" else "x87"
            for name, args in [("every_cpu_at_once", ("--stress", STRESS_S)),
                               ("one_cpu_at_a_time", ("--stress", STRESS_S, "--cycle", STRESS_S))]:
                with self.subTest(kernel=kernel, mode=name):
                    metrics = os.path.join(folder, f"{kernel}-{name}.prom")
                    outcome = subprocess.run(
                        [*alone, *args, "--kernels", f"{beside},{kernel}", "--json", "--quiet", "--prometheus",
                         metrics], capture_output=True, text=True, timeout=120,
                        env={**os.environ, "PELLUCOR_WRONG_RUN": f"{kernel}:1@{CPU}"})
                    self.assertEqual(outcome.returncode, 1, outcome.stderr)
                    self.assertRegex(outcome.stderr, rf"pellucor-cli: CPU {CPU} computed a wrong result in its "
                                                     rf"run \d+ at \S+ into the test, in the {kernel} kernel;")
                    cpu = json.loads(outcome.stdout)["cpus"][0]
                    self.assertEqual(cpu["result"], "failed")
                    wrong = {k["name"]: k["wrong_units"] for k in cpu["kernels"] if k["wrong_units"]}
                    self.assertEqual(wrong, {kernel: 1})
                    mismatch = next(k for k in cpu["kernels"] if k["name"] == kernel)["first_mismatch"]
                    self.assertNotEqual(mismatch["expected"], mismatch["actual"])
                    self.assertEqual(cpu["retest"]["kernel"], kernel)
                    self.assertIn(f"faulty in {kernel} (not reproduced: ", " ".join(cpu["verdict"]["reasons"]))
                    with open(metrics, encoding="utf-8") as text:
                        self.assertIn(f'pellucor_stress_wrong_units_total{{mode="stress",cpu="{CPU}",'
                                      f'kernel="{kernel}"}} 1\n', text.read())

    def test_without_a_chosen_run_it_is_the_plain_program(self):
        outcome = run("--json", wrong="")
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        self.assertIs(json.loads(outcome.stdout)["verified"], True)


if __name__ == "__main__":
    unittest.main()
