"""Holds pellucor-server's man page to the options that the real program's
--help shows: its SYNOPSIS names each of them, and its OPTIONS describes
each, with the name that --help gives the option's argument.

    man_page_test.py PELLUCOR-SERVER MAN_PAGE"""
import pathlib
import re
import subprocess
import sys
import unittest

SERVER = sys.argv.pop(1)
MAN_PAGE = pathlib.Path(sys.argv.pop(1))
# What CLI11 calls an argument that the program gave no name ("INT:INT in [1 - 256]").
UNNAMED = {"INT", "UINT", "FLOAT", "TEXT"}
OPTION = re.compile(r"(?<![\w-])--?[a-z][a-z-]*")


def help_options():
    """Each option that --help lists, by each of its names: the name of its
    argument, "" for one that CLI11 names, or None where it takes none."""
    shown = subprocess.run([SERVER, "--help"], capture_output=True, text=True, timeout=60,
                           check=True).stdout
    options = {}
    for line in shown.split("\nOptions:\n", 1)[1].split("\n\n", 1)[0].splitlines():
        if not line.startswith("  -"):
            continue  # a description on a line of its own
        names, *rest = line.split()
        argument = rest[0].split("=")[0] if rest and re.fullmatch(r"[A-Z][A-Z:/]*(=.*)?", rest[0]) else None
        if argument and set(argument.split(":")) <= UNNAMED:
            argument = ""
        options.update(dict.fromkeys(names.split(","), argument))
    return options


def man_section(title):
    text = MAN_PAGE.read_text(encoding="utf-8").replace("\\-", "-")
    return text.split(f"\n.SH {title}\n", 1)[1].split("\n.SH ", 1)[0]


def described_options():
    """Each option that OPTIONS gives an entry, by each of its names, with
    the name of its argument, or None."""
    options = {}
    for tag in re.findall(r"^\.TP\n(.*)$", man_section("OPTIONS"), re.M):
        argument = re.search(r'^\.BI \S+ "\s*([^"]+)"', tag)
        options.update(dict.fromkeys(OPTION.findall(tag), argument.group(1) if argument else None))
    return options


class ManPageTest(unittest.TestCase):
    def test_the_options_section_describes_every_option_with_its_argument(self):
        shown, described = help_options(), described_options()
        self.assertEqual(set(described), set(shown))
        for name, argument in shown.items():
            with self.subTest(option=name):
                if argument == "":
                    self.assertIsNotNone(described[name], "takes an argument")
                else:
                    self.assertEqual(described[name], argument)

    def test_the_synopsis_names_every_option(self):
        named = set(OPTION.findall(man_section("SYNOPSIS")))
        self.assertEqual(named, {name for name in help_options() if name.startswith("--")})


if __name__ == "__main__":
    unittest.main()
