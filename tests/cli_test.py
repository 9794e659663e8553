"""Drives the real pellucor-cli: exit codes, streams and the JSON report."""
import json
import os
import subprocess
import sys
import unittest

CLI = sys.argv.pop(1)


NOBODY = 65534


def run(*args, **options):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120, **options)


class CliTest(unittest.TestCase):
    def test_help_and_version_succeed(self):
        for argument, start in (("--help", "Runs Pellucor's processor benchmark"),
                                ("--version", "pellucor-cli ")):
            with self.subTest(argument=argument):
                result = run(argument)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith(start), result.stdout)
                self.assertEqual(result.stderr, "")

    def test_misuse_gives_one_line_reason_and_exits_2(self):
        result = run("--runs=3")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr,
                         "pellucor-cli: The following argument was not expected: --runs=3 (see --help)\n")

    def test_json_report_of_a_verified_series(self):
        result = run("--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        runs = report["runs_ms"]
        self.assertEqual(len(runs), 10)
        self.assertTrue(all(isinstance(t, int) and t >= 0 for t in runs))
        self.assertIsInstance(report["mean_ms"], int)
        self.assertLessEqual(abs(report["mean_ms"] - sum(runs) / 10), 0.5)
        self.assertIs(report["verified"], True)
        self.assertTrue(report["cpu"] is None or isinstance(report["cpu"], str))
        if os.geteuid() == 0:
            self.assertIs(report["realtime"], True)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the runner as another user")
    def test_unprivileged_runner_is_refused_real_time_and_runs_on(self):
        result = run("--json", user=NOBODY, group=NOBODY, extra_groups=[])
        if result.returncode == 126 or "Permission denied" in result.stderr:
            self.skipTest("the build folder is not readable by an unprivileged user")
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        self.assertIs(report["realtime"], False)
        self.assertIs(report["verified"], True)

    def test_text_report_ends_with_the_verified_mean(self):
        result = run()
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(sum(line.startswith("Run ") for line in lines), 10)
        self.assertRegex(result.stdout, r"\nMean: \d+ ms")
        self.assertRegex(result.stdout, r"Real-time priority: (granted|not granted)")


if __name__ == "__main__":
    unittest.main()
