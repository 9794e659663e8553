"""Drives the real pellucor-cli in a real terminal, tmux's, 100 columns by
30 rows: a stress test's view is redrawn in place, each CPU with its run
times and where it stands, and the terminal's scrollback keeps at most a
screen of it; the result stays."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

CLI = os.path.abspath(sys.argv.pop(1))
TMUX = shutil.which("tmux")
ROWS = 30

# A CPU's line of the view: number, runs, fastest, median and slowest run,
# clock, temperature and where it stands.
CPU_LINE = re.compile(r"^ +(\d+) +(\d+) +(-|\d+\.\d) +(-|\d+\.\d) +(-|\d+\.\d) +(-|\d\.\d\d) +(-|\d+)  (?:-|\w+) +(\w+)$")


class StressViewInTmux(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(TMUX, "tmux is missing: scripts/ensure-packages.sh test installs it")
        folder = tempfile.mkdtemp(prefix="pellucor-terminal-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        self.socket = os.path.join(folder, "tmux")

    def tmux(self, *args):
        return subprocess.run([TMUX, "-S", self.socket, "-f", "/dev/null", *args], capture_output=True,
                              text=True, timeout=30, check=True).stdout

    def screens_of(self, command, histories=None):
        """Every screen seen while `command` runs in a new tmux session,
        until it prints its exit status; the scrollback's length at each
        into `histories`, where given."""
        self.tmux("new-session", "-d", "-x", "100", "-y", str(ROWS), "sh", "-c",
                  f'{command}; echo "exit $?"; sleep 600')
        self.addCleanup(self.tmux, "kill-server")
        screens = []
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if histories is not None:
                histories.append(int(self.tmux("display", "-p", "#{history_size}")))
            screens.append(self.tmux("capture-pane", "-p"))
            if re.search(r"(?m)^exit \d+$", screens[-1]):
                return screens
            time.sleep(0.25)
        self.fail("the stress test did not end:\n" + screens[-1])

    def test_one_cpu_at_a_time_redrawn_in_place(self):
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 2:
            self.skipTest("one CPU at a time needs two CPUs to show one waiting")
        cpus = f"{allowed[0]},{allowed[1]}"
        # The x87 kernel alone: the view's run times are its runs'.
        screens = self.screens_of(f"taskset -c {cpus} {CLI} --stress 20s --cycle 5 --kernels x87")

        states = {}
        for screen in screens:
            if re.search(r"(?m)^ +CPU +Runs +Min ms +Median ms +Max ms +GHz +°C +Load +State$", screen):
                for line in screen.splitlines():
                    if match := CPU_LINE.match(line):
                        states.setdefault(match[8], []).append(match.groups())
        self.assertEqual(set(states), {"waiting", "running", "passed"}, screens[len(screens) // 2])
        for cpu, runs, *times, _, _, _ in states["waiting"]:
            self.assertEqual((runs, times), ("0", ["-", "-", "-"]), f"CPU {cpu} waits with no run")
        for state in ("running", "passed"):
            for cpu, runs, fastest, median, slowest, *_ in states[state]:
                if runs != "0":
                    self.assertLessEqual(float(fastest), float(median), f"CPU {cpu}")
                    self.assertLessEqual(float(median), float(slowest), f"CPU {cpu}")

        final = screens[-1]
        self.assertIn("\nexit 0\n", final + "\n")
        everything = self.tmux("capture-pane", "-p", "-S", "-")
        self.assertIn("Stress test: 0:2", everything)
        self.assertIn("Stable: every CPU computed every unit right.", everything)
        history = int(self.tmux("display", "-p", "#{history_size}"))
        self.assertLessEqual(history, ROWS, everything)
        self.assertLessEqual(everything.count("Median ms"), 1, everything)

    def test_every_cpu_with_every_kernel_fits_the_screen(self):
        """However many CPUs this machine has, the view stays on the screen
        while the test runs: only the result that follows it scrolls."""
        histories = []
        screens = self.screens_of(f"{CLI} --stress 20s", histories)
        # The last look may have seen the result printed.
        running = histories[:-1]
        self.assertGreater(len(running), 20, "too few looks at a 20 s test")
        self.assertLessEqual(max(running), ROWS, screens[len(screens) // 2])
        views = [screen for screen in screens if "Median ms" in screen]
        self.assertTrue(views, screens[len(screens) // 2])
        for screen in views:
            for line in screen.splitlines():
                # A line as wide as the screen would have wrapped.
                self.assertLess(len(line), 100, line)
        everything = self.tmux("capture-pane", "-p", "-S", "-")
        self.assertNotIn("Median ms", everything, "a frame of the view stayed")
        self.assertRegex(everything, r"(?m)^(Stable|Not stable|Interrupted): ")


if __name__ == "__main__":
    unittest.main()
