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
    if path is None:
        return b""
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

    def outcome_in(self, language, *args):
        """pellucor-cli under LANG=`language` alone, as a user's session sets it."""
        variables = {name: value for name, value in history_cli.environment().items()
                     if not name.startswith("LC_") and name not in ("LANG", "LANGUAGE", "LOCPATH")}
        variables.update(LANG=language, LOCPATH=self.folder)
        return subprocess.run([CLI, "--database", self.database, *args], capture_output=True,
                              timeout=120, env=variables)

    def run_in(self, language, *args):
        outcome = self.outcome_in(language, *args)
        self.assertEqual(outcome.returncode, 0, outcome.stderr.decode(errors="replace"))
        return outcome

    def test_a_person_reads_the_users_language(self):
        page = os.path.join(self.folder, "page.html")
        for language, said in (("ru_RU.UTF-8", f"Страница записана в {page}\n"),
                               ("C.UTF-8", f"Wrote the page to {page}\n")):
            with self.subTest(language=language):
                outcome = self.run_in(language, "show", "1", "--html", page)
                self.assertEqual(outcome.stderr.decode().splitlines(keepends=True)[-1], said)

    def test_the_command_line_and_its_help_speak_the_users_language(self):
        # (arguments, exit status, the stream, a line of it in Russian, in English)
        for args, status, stream, russian, english in (
                (("--cpu",), 2, "stderr", "pellucor-cli: --cpu принимает одно значение: --cpu N (см. --help)",
                 "pellucor-cli: --cpu takes one value: --cpu N (see --help)"),
                (("--json=abc",), 2, "stderr", "pellucor-cli: --json не принимает значения (см. --help)",
                 "pellucor-cli: --json takes no value (see --help)"),
                (("show", "--help"), 0, "stdout", "Использование: pellucor-cli show [ПАРАМЕТРЫ] id",
                 "Usage: pellucor-cli show [OPTIONS] id"),
                (("show", "99"), 2, "stderr",
                 "pellucor-cli: нет сохранённого результата с номером 99 (см. pellucor-cli history)",
                 "pellucor-cli: no saved result has the id 99 (see pellucor-cli history)")):
            for language, said in (("ru_RU.UTF-8", russian), ("C.UTF-8", english)):
                with self.subTest(args=args, language=language):
                    outcome = self.outcome_in(language, *args)
                    self.assertEqual(outcome.returncode, status)
                    self.assertIn(said, getattr(outcome, stream).decode().splitlines())

    def test_a_machine_reads_the_same_bytes_in_every_language(self):
        table = os.path.join(self.folder, "table.csv")
        for args, file in ((("show", "2", "--json"), None), (("history", "--all-hosts", "--json"), None),
                           (("export", "--all"), None), (("show", "2", "--quiet", "--csv", table), table)):
            with self.subTest(args=args):
                said = [(self.run_in(language, *args).stdout, contents(file))
                        for language in ("ru_RU.UTF-8", "C.UTF-8")]
                self.assertEqual(said[0], said[1])
                self.assertNotEqual(said[0], (b"", b""))


if __name__ == "__main__":
    unittest.main()
