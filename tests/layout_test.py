"""Every room includes only from itself and the rooms below it, by the room's
path ("sys/priority.h"), so that the graph of includes has no upward edge:

    bench  <-  sys  <-  measure  <-  record  <-  analysis  <-  report | store
           <-  cli | server | ui  <-  app

record/ is the format results are printed, stored and exchanged in; analysis/
reads stored results side by side. The store reads and writes the record and
never includes a renderer; the window and the console runner never include
each other, nor does the results service include either; nothing but the
window and its entry uses Qt; the modes use no JSON library; and SQLite and
PostgreSQL stay behind the store's interface."""
import pathlib
import re
import sys
import unittest

SOURCE_DIR = pathlib.Path(sys.argv.pop(1))

BELOW = ("bench", "sys", "measure", "record", "analysis")
MAY_INCLUDE = {
    "bench": {"bench"},
    "sys": {"bench", "sys"},
    "measure": {"bench", "sys", "measure"},
    "record": {"bench", "sys", "measure", "record"},
    "analysis": {*BELOW},
    "report": {*BELOW, "report"},
    "store": {*BELOW, "store"},
    "cli": {*BELOW, "report", "store", "cli"},
    "server": {*BELOW, "report", "store", "server"},
    "ui": {*BELOW, "report", "store", "ui"},
    "app": {*BELOW, "report", "store", "cli", "server", "ui", "app"},
}
WITHOUT_QT = {"bench", "sys", "measure", "record", "analysis", "report", "store", "cli", "server"}
DATABASES = ("SQLiteCpp/", "sqlite3.h", "pqxx/")
# Libraries that a room must not use, by the prefix of their headers.
FORBIDDEN = {
    "measure": ("nlohmann/", "iostream", "fstream", "cstdio", *DATABASES),
    "record": DATABASES,
    "analysis": ("nlohmann/", "iostream", "fstream", "cstdio", *DATABASES),
    "report": DATABASES,
    "server": DATABASES,
}
# The store's interface names no database.
INTERFACE_HEADERS = {"store/result_store.h": DATABASES}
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

    def test_only_the_window_uses_qt(self):
        for room in WITHOUT_QT:
            for path, kind, name in includes(room):
                with self.subTest(file=str(path), include=name):
                    self.assertFalse(name.startswith("Q"), f"{path} includes Qt's {name}")

    def test_rooms_use_no_forbidden_library(self):
        for room, prefixes in FORBIDDEN.items():
            for path, kind, name in includes(room):
                with self.subTest(file=str(path), include=name):
                    self.assertFalse(name.startswith(prefixes), f"{path} includes {name}")

    def test_store_interface_names_no_database(self):
        for header, prefixes in INTERFACE_HEADERS.items():
            for kind, name in INCLUDE.findall((SOURCE_DIR / header).read_text(encoding="utf-8")):
                with self.subTest(include=name):
                    self.assertFalse(name.startswith(prefixes), f"{header} includes {name}")


if __name__ == "__main__":
    unittest.main()
