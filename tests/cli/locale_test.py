"""pellucor-cli speaks the user's language where a person reads it, and says
the same bytes in every language where a machine reads it.

    locale_test.py PELLUCOR_CLI HISTORY_V2_FIXTURE"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import history_cli  # noqa: E402

CLI = sys.argv.pop(1)
LEGACY = sys.argv.pop(1)


def contents(path):
    with open(path, "rb") as file:
        return file.read()


class Languages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="pellucor-locale-")
        # A Russian locale of the test's own, found through LOCPATH, so that
        # none need be generated for the whole system.
        subprocess.run(["localedef", "--quiet", "-i", "ru_RU", "-f", "UTF-8",
                        os.path.join(cls.folder, "ru_RU.UTF-8")], check=True)
        cls.database = os.path.join(cls.folder, "results.db")
        with open(os.path.join(LEGACY, "results.sql")) as dump, sqlite3.connect(cls.database) as connection:
            connection.executescript(dump.read())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def run_in(self, language, *args):
        """pellucor-cli under LANG=`language` alone, as a user's session sets it."""
        variables = {name: value for name, value in history_cli.environment().items()
                     if not name.startswith("LC_") and name not in ("LANG", "LANGUAGE", "LOCPATH")}
        variables.update(LANG=language, LOCPATH=self.folder)
        outcome = subprocess.run([CLI, *args, "--database", self.database], capture_output=True,
                                 timeout=120, env=variables)
        self.assertEqual(outcome.returncode, 0, outcome.stderr.decode(errors="replace"))
        return outcome

    def test_a_person_reads_the_users_language(self):
        page = os.path.join(self.folder, "page.html")
        for language, said in (("ru_RU.UTF-8", f"Записано (page) в {page}\n"),
                               ("C.UTF-8", f"Wrote the page to {page}\n")):
            with self.subTest(language=language):
                outcome = self.run_in(language, "show", "1", "--html", page)
                self.assertEqual(outcome.stderr.decode().splitlines(keepends=True)[-1], said)

    def test_a_machine_reads_the_same_bytes_in_every_language(self):
        table = os.path.join(self.folder, "table.csv")
        for args, file in ((("show", "2", "--json"), None), (("history", "--all-hosts", "--json"), None),
                           (("export", "--all"), None), (("show", "2", "--quiet", "--csv", table), table)):
            with self.subTest(args=args):
                said = [self.machine_bytes(language, args, file) for language in ("ru_RU.UTF-8", "C.UTF-8")]
                self.assertEqual(said[0], said[1])
                self.assertNotEqual(said[0], b"")

    def machine_bytes(self, language, args, file):
        """What a program reads of the command: the file it wrote, where it
        wrote one, the console printing a person's report beside it; else
        what it printed."""
        printed = self.run_in(language, *args).stdout
        return contents(file) if file else printed


if __name__ == "__main__":
    unittest.main()
