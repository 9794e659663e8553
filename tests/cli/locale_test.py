"""pellucor-cli speaks the user's language where a person reads it, and says
the same bytes in every language where a machine reads it: every command,
its help and its refusals, with nothing left in English.

    locale_test.py PELLUCOR_CLI PELLUCOR_CLI_WRONG_RUN HISTORY_V2_FIXTURE"""
import html.parser
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cpus  # noqa: E402
import history_cli  # noqa: E402

CLI = sys.argv.pop(1)
CLI_WRONG_RUN = sys.argv.pop(1)
LEGACY = sys.argv.pop(1)
# The measuring commands say of a few CPUs what they say of many.
MEASURED = cpus.a_few(3)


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

    def outcome_in(self, language, *args, variables=None, program=CLI):
        """pellucor-cli under LANG=`language` alone, as a user's session sets it."""
        environment = {name: value for name, value in history_cli.environment(variables).items()
                       if not name.startswith("LC_") and name not in ("LANG", "LANGUAGE", "LOCPATH")}
        environment.update(LANG=language, LOCPATH=self.folder)
        return subprocess.run([*cpus.taskset(MEASURED), program, "--database", self.database, *args],
                              capture_output=True, timeout=120, env=environment)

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
                said = [self.machine_bytes(language, args, file) for language in ("ru_RU.UTF-8", "C.UTF-8")]
                self.assertEqual(said[0], said[1])
                self.assertNotEqual(said[0], b"")

    def machine_bytes(self, language, args, file):
        """What a program reads of the command: the file it wrote, where it
        wrote one, the console printing a person's report beside it; else
        what it printed."""
        printed = self.run_in(language, *args).stdout
        return contents(file) if file else printed

    def test_every_command_speaks_russian_to_a_russian(self):
        page, table = os.path.join(self.folder, "said.html"), os.path.join(self.folder, "said.md")
        written = {"PAGE": page, "TABLE": table}
        # The words of every stored result (processors, hosts, labels, as
        # the machine that recorded the fixture named them) and of this
        # machine, which the measuring commands name.
        names = data_words(self.run_in("C.UTF-8", "export", "--all").stdout)
        names |= data_words(self.run_in("C.UTF-8", "--system", "--json").stdout)
        for args, succeeds, variables in COMMANDS:
            args = [written.get(arg, arg) for arg in args]
            with self.subTest(args=" ".join(args)):
                for path in (page, table):
                    if os.path.exists(path):
                        os.remove(path)
                outcome = self.outcome_in("ru_RU.UTF-8", *args, variables=variables,
                                          program=CLI_WRONG_RUN if variables else CLI)
                self.assertEqual(outcome.returncode == 0, succeeds, outcome.stderr.decode())
                said = outcome.stdout.decode() + outcome.stderr.decode()
                said += contents(table).decode() if os.path.exists(table) else ""
                said += visible_text(contents(page).decode()) if os.path.exists(page) else ""
                self.assertTrue(said.strip(), "said nothing")
                self.assertEqual(english_lines(said, names), [])


# Every command a person runs, with its refusals; a fault set off where the
# measuring modes give their verdicts.
WRONG_RUN = {"PELLUCOR_WRONG_RUN": f"3@{MEASURED[0]}"}
COMMANDS = (
    *((["--help"], True, None),),
    *(([command, "--help"], True, None) for command in
      ("history", "show", "compare", "export", "import", "machines", "outliers", "report",
       "calibrate")),
    (["history", "--all-hosts"], True, None),
    *((["show", str(number), "--markdown", "TABLE"], True, None)
      for number in range(1, 7)),
    (["compare", "1", "2", "--markdown", "TABLE"], True, None),
    (["compare", "4", "5"], True, None),
    (["machines"], True, None),
    (["outliers"], False, None),  # exits 1 where something stands out, as here
    (["report", "2", "--output", "PAGE"], True, None),
    (["report", "1", "3", "--output", "PAGE"], True, None),
    (["--system"], True, None),
    (["--html", "PAGE"], True, None),
    (["--per-core", "--series", "2", "--markdown", "TABLE"], False, WRONG_RUN),
    (["--all-cores", "--html", "PAGE"], True, None),
    (["--stress", str(len(MEASURED) + 1), "--cycle", "1"], False, WRONG_RUN),
    (["--bogus"], False, None),
    (["--cpu", "9999"], False, None),
    (["--stress", "1", "--cycle", "1"], False, None),
    (["show", "99"], False, None),
    (["compare", "1"], False, None),
    (["import", "/nonexistent/results.jsonl"], False, None),
    # Port 1 of the loopback: no results service answers there.
    (["upload", "1", "--server", "http://127.0.0.1:1"], False, None),
    (["rank", "--server", "http://127.0.0.1:1"], False, None),
    (["--series", "0"], False, None),
    (["calibrate", "--series", "4"], False, None),
)

# Names that are no words: programs, units, signals and settings a person
# types as they stand in any language.
# The arguments' names CLI11 shows in a command's syntax, the commands'
# names and the 2003 table's processors are names too.
NAMES = {"Pellucor", "pellucor", "cpupower", "journalctl", "edac", "util", "performance",
         "root", "steal", "bhyve", "Linux", "Markdown", "Chart", "Ctrl", "libpq", "postgresql",
         "sqlite", "SQLite", "PostgreSQL", "cpufreq", "healthcheck", "Prometheus", "Slurm", "stdin", "stdout", "stderr",
         "Lines", "id", "ids", "files", "history", "show", "compare", "export", "import",
         "machines", "outliers", "report", "upload", "rank", "calibrate", "Athlon", "AthlonXP", "Barton", "Northwood",
         # the stress kernels and load patterns, as options name them
         "integer", "cache", "memory", "compress", "dgemm", "aes", "gcm", "steady", "bursts",
         # the parts of a kernel that computed a word
         "decompress"}


# Where a result holds the program's own words: its sentences, and values
# of its fixed vocabulary that a person reads in their language. The modes
# are shown by their options' names.
KEYS_OF_ITS_OWN_WORDS = {"text", "reasons", "verdict", "code", "outcome", "warnings", "kind", "pattern", "result"}


def data_words(json_text):
    """The words of what was measured and named (processors, hosts, labels,
    compilers), not of what the program says of it."""
    words = set()

    def walk(value, key=""):
        if isinstance(value, dict):
            for name, item in value.items():
                if name not in KEYS_OF_ITS_OWN_WORDS:
                    walk(item, name)
        elif isinstance(value, list):
            for item in value:
                walk(item, key)
        elif isinstance(value, str):
            words.update(re.findall(r"[A-Za-z]+", value))

    for line in json_text.decode().splitlines():
        if line.strip():
            walk(json.loads(line))
    return words


class VisibleText(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.texts, self.hidden = [], 0

    def handle_starttag(self, tag, attrs):
        self.hidden += tag in ("script", "style")
        self.texts.extend(value for name, value in attrs if name in ("title", "alt", "aria-label"))

    def handle_endtag(self, tag):
        self.hidden -= tag in ("script", "style")

    def handle_data(self, data):
        if not self.hidden:
            self.texts.append(data)


def visible_text(page):
    parser = VisibleText()
    parser.feed(page)
    return "\n".join(parser.texts)


# What a person reads as an English word: letters with a lower-case one,
# not a command line, an option, a path, an address, a file's name, a
# setting's NAME or an identifier.
NOT_WORDS = re.compile(r"(?:pellucor-cli(?: [a-z]+)?|\S*[/@=_]\S*|(?<!\w)-{1,2}[\w-]+|\w[\w.-]*\.\w+"
                       r"|\w*\d\w*)")


def english_lines(said, names):
    """The lines of `said` that hold an English word of three letters or more."""
    found = []
    for line in said.splitlines():
        words = re.findall(r"[A-Za-z]+(?:'[a-z]+)?", NOT_WORDS.sub(" ", line))
        english = [word for word in words
                   if len(word) >= 3 and not word.isupper() and word not in names | NAMES]
        if english:
            found.append(f"{line.strip()}  <- {', '.join(english)}")
    return found


if __name__ == "__main__":
    unittest.main()
