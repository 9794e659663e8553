"""The window speaks Russian, as its form does, whatever the user's locale:
its entry binds the catalogue and chooses Russian, even where LANG leaves
gettext's messages in the "C" locale.

    language_test.py WINDOW_LANGUAGE_PROGRAM"""
import os
import subprocess
import sys
import unittest

PROGRAM = sys.argv.pop(1)
TOOLTIP = ("Запускает тест: десять замеряемых прогонов одного и того же вычисления (F5). "
           "Пока они не закончатся, окно не отвечает.\n")


class WindowLanguage(unittest.TestCase):
    def test_the_window_speaks_russian_in_every_locale(self):
        for lang in ("C.UTF-8", "C", "en_US.UTF-8", None):
            with self.subTest(LANG=lang):
                variables = {name: value for name, value in os.environ.items()
                             if not name.startswith("LC_") and name not in ("LANG", "LANGUAGE")}
                variables.update(QT_QPA_PLATFORM="offscreen", **({"LANG": lang} if lang else {}))
                shown = subprocess.run([PROGRAM], capture_output=True, timeout=60, env=variables)
                self.assertEqual(shown.returncode, 0, shown.stderr.decode(errors="replace"))
                self.assertEqual(shown.stdout.decode(), TOOLTIP)


if __name__ == "__main__":
    unittest.main()
