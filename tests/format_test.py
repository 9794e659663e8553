"""The C++ source is laid out as .clang-format says, every file of it, so that
a change shows only what it changes. Uses Debian's clang-format; run
`clang-format -i` on a file that this names.

usage: format_test.py SOURCE-DIR"""
import os
import pathlib
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR = pathlib.Path(sys.argv.pop(1))


def sources():
    """Every C++ file of the tree, so that a new folder is looked at as soon
    as it holds one; build trees, wherever they are, hold generated ones."""
    for folder, subfolders, files in os.walk(SOURCE_DIR):
        subfolders[:] = sorted(name for name in subfolders if name != ".git"
                               and not os.path.exists(os.path.join(folder, name, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                yield pathlib.Path(folder, name)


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
