"""Starts the real pellucor where it cannot open its window, and with bad
arguments: one clear line and an exit code, never a crash."""
import os
import subprocess
import sys
import unittest

PROGRAM = sys.argv.pop(1)
VERSION = sys.argv.pop(1)

CONSOLE_HINT = "run pellucor-cli for the console benchmark"


def run(*args, **variables):
    """Runs the program with no display in its environment but `variables`."""
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    environment.update(variables)
    return subprocess.run([PROGRAM, *args], capture_output=True, text=True, timeout=60,
                          env=environment)


class EntryTest(unittest.TestCase):
    def test_without_a_display_it_says_so_and_exits_1(self):
        result = run()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr,
                         "pellucor: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                         f"{CONSOLE_HINT}\n")

    def test_a_display_without_a_server_ends_in_an_error_not_a_signal(self):
        if os.path.exists("/tmp/.X11-unix/X97"):
            self.skipTest("an X server listens on display :97")
        result = run(DISPLAY=":97")
        self.assertEqual(result.returncode, 1, result.stderr)
        last_line = result.stderr.splitlines()[-1]
        self.assertEqual(last_line, f"pellucor: cannot open the display (DISPLAY=:97); {CONSOLE_HINT}")

    def test_unknown_argument_gives_one_line_reason_and_exits_2(self):
        for argument in ("--test", "-platform", "offscreen"):
            with self.subTest(argument=argument):
                result = run(argument)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, f"pellucor: no such option or argument: "
                                                f"{argument} (see --help)\n")

    def test_help_and_version_need_no_display(self):
        cases = {"--help": "Opens Pellucor's benchmark window.",
                 "--version": f"pellucor {VERSION}\n"}
        for argument, start in cases.items():
            with self.subTest(argument=argument):
                result = run(argument)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith(start), result.stdout)
                self.assertEqual(result.stderr, "")


if __name__ == "__main__":
    unittest.main()
