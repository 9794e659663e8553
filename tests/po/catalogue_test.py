"""Every catalogue translates every word of the sources: msgfmt finds no
entry untranslated or fuzzy, and the words extracted afresh from the sources
are all in it, so that a new _("…") without its translation fails here.

    catalogue_test.py PO_DIR LANGUAGE... -- XGETTEXT_COMMAND..."""
import ast
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

split = sys.argv.index("--")
PO_DIR = pathlib.Path(sys.argv[1])
LANGUAGES = sys.argv[2:split]
XGETTEXT = sys.argv[split + 1:]
del sys.argv[1:]


class Catalogues(unittest.TestCase):
    def test_no_entry_is_untranslated_or_fuzzy(self):
        for language in LANGUAGES:
            with self.subTest(language=language):
                checked = subprocess.run(
                    ["msgfmt", "--check", "--statistics", "--output-file=/dev/null",
                     PO_DIR / f"{language}.po"], capture_output=True, text=True)
                self.assertEqual(checked.returncode, 0, checked.stderr)
                self.assertRegex(checked.stderr, r"^\d+ translated messages?\.\n$")

    def test_every_word_of_the_sources_is_translated(self):
        with tempfile.TemporaryDirectory() as folder:
            template = os.path.join(folder, "pellucor.pot")
            subprocess.run([*XGETTEXT, f"--output={template}"], check=True)
            for language in LANGUAGES:
                with self.subTest(language=language):
                    # msgcmp counts an untranslated entry as missing.
                    compared = subprocess.run(["msgcmp", PO_DIR / f"{language}.po", template],
                                              capture_output=True, text=True)
                    self.assertEqual(compared.returncode, 0, compared.stderr)

    def test_entries_name_their_files_but_no_lines(self):
        # A line number in a reference changes with every edit above it,
        # rewriting hundreds of entries whose words did not change.
        for path in sorted(PO_DIR.glob("*.po*")):
            with self.subTest(catalogue=path.name):
                numbered = [line for line in path.read_text(encoding="utf-8").splitlines()
                            if re.match(r"^#: .*:\d+", line)]
                self.assertEqual(numbered[:3], [])

    def test_every_translation_takes_the_values_of_its_english(self):
        for language in LANGUAGES:
            for english, translated in entries(PO_DIR / f"{language}.po"):
                with self.subTest(language=language, msgid=english):
                    self.assertEqual(fields_by_position(translated), fields_by_position(english))


# A field of {fmt}: "{}", "{:.1f}", "{1}", "{0:>8}"; "{{" is a brace.
FIELD = re.compile(r"\{\{|\}\}|\{([0-9]*)(:[^{}]*)?\}")


def fields_by_position(text):
    """Each value a format takes, by position, with how it is formatted: a
    translation may reorder them ("{1} … {0}") but must take every one."""
    fields, following = {}, 0
    for found in FIELD.finditer(text):
        if found.group(0) in ("{{", "}}"):
            continue
        position = int(found.group(1)) if found.group(1) else following
        following = position + 1
        fields.setdefault(position, set()).add(found.group(2) or "")
    return fields


def entries(path):
    """(English, translation) of each entry; a plural's every form against
    the English plural."""
    catalogue = subprocess.run(["msgcat", "--no-wrap", "--no-location", path],
                               capture_output=True, text=True, check=True).stdout
    for block in catalogue.split("\n\n"):
        strings = {}
        for keyword, literal in re.findall(r'^(msgid(?:_plural)?|msgstr(?:\[\d+\])?) (".*")$',
                                           block, re.MULTILINE):
            strings[keyword] = ast.literal_eval(literal)
        if not strings.get("msgid"):
            continue
        english = strings.get("msgid_plural", strings["msgid"])
        for keyword, translated in strings.items():
            if keyword.startswith("msgstr"):
                yield english, translated


if __name__ == "__main__":
    unittest.main()
