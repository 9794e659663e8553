"""Every catalogue translates every word of the sources: msgfmt finds no
entry untranslated or fuzzy, and the words extracted afresh from the sources
are all in it, so that a new _("…") without its translation fails here.

    catalogue_test.py PO_DIR LANGUAGE... -- XGETTEXT_COMMAND..."""
import os
import pathlib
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


if __name__ == "__main__":
    unittest.main()
