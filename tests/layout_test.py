"""Every room includes only from itself and the rooms below it, by the room's
path ("sys/priority.h"), so that the graph of includes has no upward edge:

    bench  <-  sys  <-  cli, ui  <-  app

and the engine, the Linux layer and the console runner use no Qt."""
import pathlib
import re
import sys
import unittest

SOURCE_DIR = pathlib.Path(sys.argv.pop(1))

MAY_INCLUDE = {
    "bench": {"bench"},
    "sys": {"bench", "sys"},
    "cli": {"bench", "sys", "cli"},
    "ui": {"bench", "sys", "ui"},
    "app": {"bench", "sys", "cli", "ui", "app"},
}
WITHOUT_QT = {"bench", "sys", "cli"}
# Headers that CMake or uic generate into the build tree.
GENERATED = {"ui_Unit1.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def includes(room):
    for path in sorted((SOURCE_DIR / room).rglob("*")):
        if path.suffix in (".h", ".cpp", ".in") and path.is_file():
            for kind, name in INCLUDE.findall(path.read_text(encoding="utf-8")):
                yield path.relative_to(SOURCE_DIR), kind, name


class LayoutTest(unittest.TestCase):
    def test_rooms_include_only_downwards(self):
        for room, allowed in MAY_INCLUDE.items():
            for path, kind, name in includes(room):
                if kind != '"' or name in GENERATED:
                    continue
                with self.subTest(file=str(path), include=name):
                    self.assertIn(name.split("/")[0], allowed,
                                  f"{path} includes {name}: not a room that {room}/ may use")

    def test_engine_linux_and_console_rooms_use_no_qt(self):
        for room in WITHOUT_QT:
            for path, kind, name in includes(room):
                with self.subTest(file=str(path), include=name):
                    self.assertFalse(name.startswith("Q"), f"{path} includes Qt's {name}")


if __name__ == "__main__":
    unittest.main()
