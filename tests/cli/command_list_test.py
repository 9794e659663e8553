"""Holds what lists pellucor-cli's commands outside the program to the list
inside it, as the real program's --help shows it: the files in
cli/commands/, the --help footer, the bash completion (run by the real
bash) and the man page."""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

CLI = os.path.abspath(sys.argv.pop(1))
COMPLETION = sys.argv.pop(1)
MAN_PAGE = pathlib.Path(sys.argv.pop(1))
COMMAND_FILES = pathlib.Path(sys.argv.pop(1))

SHARED = {"--json", "--quiet", "--database", "--help"}
DOCUMENTS = ("--html", "--markdown", "--csv")
# The file of the command that runs where no word is given.
WITHOUT_WORD = "measure"


def run(*args, folder):
    environment = {name: value for name, value in os.environ.items() if name != "PELLUCOR_DATABASE"}
    environment["HOME"] = folder
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60, cwd=folder,
                          env=environment)


def help_of(*words):
    with tempfile.TemporaryDirectory() as folder:
        shown = run(*words, "--help", folder=folder)
    assert shown.returncode == 0, shown.stderr
    return shown.stdout


def section(text, title):
    """The lines of a section of --help, from its title to the blank line."""
    lines = text.split(f"\n{title}:\n", 1)[1].split("\n\n", 1)[0]
    return lines.splitlines()


def long_options(text):
    """Every long option that the Options section of a --help lists."""
    found = set()
    for line in section(text, "Options"):
        for name in line.split()[0].split(","):
            if name.startswith("--"):
                found.add(name)
    return found


MAIN_HELP = help_of()
# As the program lists them: the list of commands itself.
WORDS = [line.split()[0] for line in section(MAIN_HELP, "Subcommands")]


def complete(*words):
    script = (f'source "{COMPLETION}"; COMP_WORDS=({" ".join(repr(word) for word in words)}); '
              f'COMP_CWORD={len(words) - 1}; _pellucor_cli; printf "%s\\n" "${{COMPREPLY[@]}}"')
    completed = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=30)
    assert completed.returncode == 0, completed.stderr
    return set(completed.stdout.split())


def documents_taken(word):
    """The documents that the program lets the command write."""
    taken = set()
    with tempfile.TemporaryDirectory() as folder:
        missing = os.path.join(folder, "missing.db")
        for option in DOCUMENTS:
            outcome = run(word, option, "document", "--database", missing, folder=folder)
            if f"{word} and {option} cannot be given together" not in outcome.stderr:
                taken.add(option)
    return taken


class CommandListTest(unittest.TestCase):
    def test_every_command_file_is_a_listed_command(self):
        files = {path.stem for path in COMMAND_FILES.glob("*.cpp")}
        self.assertEqual(files, {WITHOUT_WORD, *WORDS})

    def test_the_help_footer_names_every_command(self):
        footer = MAIN_HELP.split("\nSubcommands:\n", 1)[1].split("\n\n", 1)[1]
        for word in WORDS:
            with self.subTest(word=word):
                self.assertIn(f"'{word}", footer)

    def test_completion_offers_every_command_and_the_programs_options(self):
        offered = complete("pellucor-cli", "")
        self.assertEqual({word for word in offered if not word.startswith("-")}, set(WORDS))
        self.assertEqual({word for word in offered if word.startswith("-")}, long_options(MAIN_HELP))

    def test_completion_offers_what_each_command_takes(self):
        for word in WORDS:
            with self.subTest(word=word):
                expected = SHARED | long_options(help_of(word)) | documents_taken(word)
                self.assertEqual(complete("pellucor-cli", word, "--"), expected)

    def test_the_man_page_lists_every_command(self):
        text = MAN_PAGE.read_text(encoding="utf-8")
        synopsis = text.split("\n.SH SYNOPSIS\n", 1)[1].split("\n.SH ", 1)[0]
        listed = set()
        for line in re.findall(r"^\.B pellucor\\-cli(.*)$", synopsis, re.M):
            listed.update(word.strip() for word in line.split("|"))
        self.assertEqual(listed, {"", *WORDS})
        history = text.split("\n.SH HISTORY\n", 1)[1].split("\n.SH ", 1)[0]
        described = re.findall(r"^\.TP\n(?:\.BI? |\\fB)([a-z]+)", history, re.M)
        self.assertEqual(sorted(described), sorted(WORDS))


if __name__ == "__main__":
    unittest.main()
