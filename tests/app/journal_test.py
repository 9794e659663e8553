"""The window tells of a stress test that pellucor-cli ran and a crash
ended, as pellucor-cli would, and once for both programs.

    journal_test.py WINDOW_JOURNAL_PROGRAM PELLUCOR_CLI"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

WINDOW = sys.argv.pop(1)
CLI = sys.argv.pop(1)
CPU = min(os.sched_getaffinity(0))


class WindowJournal(unittest.TestCase):
    def test_the_window_tells_of_an_abrupt_end_once(self):
        with tempfile.TemporaryDirectory(prefix="pellucor-journal-") as state:
            env = {**os.environ, "PELLUCOR_STATE_DIR": state, "QT_QPA_PLATFORM": "offscreen"}
            stress = subprocess.Popen(["taskset", "-c", str(CPU), CLI, "--stress", "60s"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            try:
                while not os.path.exists(os.path.join(state, "stress-journal")):
                    time.sleep(0.01)
                time.sleep(0.5)
            finally:
                stress.send_signal(signal.SIGKILL)
                stress.wait()
            shown = [subprocess.run([WINDOW], capture_output=True, text=True, timeout=60, env=env)
                     for _ in range(2)]
            for window in shown:
                self.assertEqual(window.returncode, 0, window.stderr)
            # In whatever language the window speaks: when, and what was under load.
            self.assertRegex(shown[0].stdout, r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")
            self.assertIn(f" {CPU} (x87)", shown[0].stdout)
            self.assertEqual(shown[1].stdout, "")
            cli = subprocess.run([CLI, "--system"], capture_output=True, text=True, timeout=60,
                                 env=env)
            self.assertNotIn("x87", cli.stderr)


if __name__ == "__main__":
    unittest.main()
