"""Drives the real pellucor-cli calibrate: series spread over a short time
on one CPU, kept in the state directory, and taken by the measurements that
follow; its refusals of bad values, Ctrl-C and SIGTERM, a damaged file of
calibrations, and a history that speaks for the host before it."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import budget  # noqa: E402
import cpus  # noqa: E402

CLI = os.path.abspath(sys.argv.pop(1))
# The same, but PELLUCOR_WRONG_RUN makes a chosen run compute wrongly.
WRONG_RUN_CLI = os.path.abspath(sys.argv.pop(1))

CPU = str(cpus.a_few(1)[0])
TIMEOUT_S = budget.seconds(120)


class CalibrateTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pellucor-calibrate-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.state = os.path.join(self.folder, "state")
        self.kept = os.path.join(self.state, "calibration.json")
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("PELLUCOR_DATABASE", "XDG_DATA_HOME", "XDG_STATE_HOME")}
        # No history at the default place: nothing but the calibration speaks.
        self.env.update(HOME=self.folder, PELLUCOR_STATE_DIR=self.state)

    def run_cli(self, *args):
        return subprocess.run([CLI, *args], capture_output=True, text=True, env=self.env,
                              timeout=TIMEOUT_S)

    def calibrate(self, *args):
        done = self.run_cli("calibrate", "--cpu", CPU, "--over", "2s", "--series", "5", *args)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def measured_source(self, *args):
        done = self.run_cli("--cpu", CPU, "--json", *args)
        self.assertEqual(done.returncode, 0, done.stderr)
        result = json.loads(done.stdout)
        self.assertEqual(result["statistics"]["long_run_source"], result["variation"]["source"])
        return result["variation"]["source"], done.stderr

    def test_a_calibration_is_kept_and_taken_by_the_next_measurement(self):
        done = self.calibrate()
        self.assertRegex(done.stdout, r"^Between measurements: ±\d+\.\d % \(\d+ series over \d+ s, "
                                      rf"on CPU {CPU}\)\n")
        self.assertEqual(done.stderr.count(f"on CPU {CPU}:"), 5, done.stderr)
        self.assertTrue(os.path.isfile(self.kept))
        self.assertEqual(self.measured_source(), ("calibration", ""))

    def test_json_says_the_variation_and_quiet_tells_no_series(self):
        done = self.calibrate("--json", "-q")
        self.assertEqual(done.stderr, "")
        printed = json.loads(done.stdout)
        self.assertEqual(printed["source"], "calibration")
        self.assertGreaterEqual(printed["measurements"], 5)
        self.assertGreater(printed["between_measurements_percent"], 0)
        self.assertEqual(printed["cpu"], int(CPU))
        self.assertEqual(printed["kept_in"], self.kept)

    def test_bad_values_are_refused_in_one_line(self):
        for args, said in [
            (("--series", "4"), "--series: '4' is not a number of series of 5 or more"),
            (("--series", "many"), "--series: 'many' is not a number of series"),
            (("--over", "soon"), "--over: 'soon' is not a duration"),
            (("--cpu", "abc"), "--cpu: 'abc' is not a CPU number"),
            (("--cpu", "100000"), "may not run on CPU 100000"),
        ]:
            with self.subTest(args=args):
                done = self.run_cli("calibrate", *args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(said, done.stderr)
                self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
                self.assertFalse(os.path.exists(self.kept))

    def test_ended_before_five_series_keeps_nothing(self):
        for sent, status in [(signal.SIGINT, 130), (signal.SIGTERM, 143)]:
            with self.subTest(signal=sent.name):
                calibrating = subprocess.Popen(
                    [CLI, "calibrate", "--cpu", CPU, "--over", "60s", "--series", "5"],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
                first = calibrating.stderr.readline()
                self.assertIn("Series 1 of 5", first)
                calibrating.send_signal(sent)
                out, err = calibrating.communicate(timeout=TIMEOUT_S)
                self.assertEqual(calibrating.returncode, status, err)
                self.assertIn("ended after 1 series; a calibration needs at least 5, so nothing "
                              "is kept", err)
                self.assertEqual(out, "")
                self.assertFalse(os.path.exists(self.kept))

    def test_a_series_that_computes_wrongly_keeps_nothing(self):
        # The third run of the second series.
        env = dict(self.env, PELLUCOR_WRONG_RUN=f"13@{CPU}")
        done = subprocess.run([WRONG_RUN_CLI, "calibrate", "--cpu", CPU, "--over", "1s", "--series", "5"],
                              capture_output=True, text=True, env=env, timeout=TIMEOUT_S)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(f"CPU {CPU} computed wrongly in series 2; it gives no calibration, and nothing "
                      "is kept", done.stderr)
        self.assertNotIn("Series 3", done.stderr)
        self.assertEqual(done.stdout, "")
        self.assertFalse(os.path.exists(self.kept))

    def test_a_damaged_calibration_is_said_once_and_passed_over(self):
        os.makedirs(self.state)
        with open(self.kept, "w") as stream:
            stream.write('{"calibrations": [{"machine_key": 1}]}')
        source, said = self.measured_source()
        self.assertEqual(source, "default")
        self.assertEqual(said.count("\n"), 1, said)
        self.assertIn(f"the calibration in {self.kept} cannot be read", said)
        # The next calibration replaces it.
        self.calibrate("-q")
        self.assertEqual(self.measured_source(), ("calibration", ""))

    def test_this_hosts_history_comes_before_the_calibration(self):
        self.calibrate("-q")
        measured = os.path.join(self.folder, "measured.db")
        # More than the fewest an estimate takes: one of them may stand out.
        for _ in range(8):
            done = self.run_cli("--cpu", CPU, "-q", "--save", "--database", measured)
            self.assertEqual(done.returncode, 0, done.stderr)
        # Taken quietly, whatever else this machine was running meanwhile: a
        # disturbed result says nothing of the host and is left out.
        exported = self.run_cli("export", "--all", "--database", measured)
        self.assertEqual(exported.returncode, 0, exported.stderr)
        quiet = os.path.join(self.folder, "quiet.jsonl")
        with open(quiet, "w") as stream:
            for line in exported.stdout.splitlines():
                result = json.loads(line)
                result["warnings"] = []
                stream.write(json.dumps(result) + "\n")
        database = os.path.join(self.folder, "results.db")
        imported = self.run_cli("import", quiet, "--database", database)
        self.assertEqual(imported.returncode, 0, imported.stderr)
        self.assertEqual(self.measured_source("--database", database)[0], "history")
        # A history named but not there is never created for the estimate.
        missing = os.path.join(self.folder, "none.db")
        self.assertEqual(self.measured_source("--database", missing)[0], "calibration")
        self.assertFalse(os.path.exists(missing))


if __name__ == "__main__":
    unittest.main()
