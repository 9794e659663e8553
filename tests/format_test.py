"""The C++ source is laid out as .clang-format says, every file of it, so that
a change shows only what it changes. Uses Debian's clang-format; run
`clang-format -i` on a file that this names.

usage: format_test.py SOURCE-DIR"""
import pathlib
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR = pathlib.Path(sys.argv.pop(1))
FOLDERS = ("bench", "sys", "measure", "record", "analysis", "report", "store", "cli", "ui", "app",
           "benchmarks", "tests")


def sources():
    for folder in FOLDERS:
        for path in sorted((SOURCE_DIR / folder).rglob("*")):
            if path.suffix in (".cpp", ".h") and path.is_file():
                yield path


class FormatTest(unittest.TestCase):
    def test_every_source_file_is_formatted(self):
        clang_format = shutil.which("clang-format")
        self.assertIsNotNone(clang_format, "clang-format is not installed (Debian package clang-format)")
        files = [str(path) for path in sources()]
        check = subprocess.run([clang_format, "--dry-run", "--Werror", "--style=file", *files],
                               capture_output=True, text=True)
        # Each place it would change is "FILE:LINE:COLUMN: error: ...".
        unformatted = sorted({line.split(":", 1)[0] for line in check.stderr.splitlines()
                              if ": error: " in line})
        self.assertEqual([str(pathlib.Path(path).relative_to(SOURCE_DIR)) for path in unformatted], [])
        self.assertEqual(check.returncode, 0, check.stderr[-2000:])


if __name__ == "__main__":
    unittest.main()
