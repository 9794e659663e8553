"""Opens the fixture pages in a real headless Chromium through chromium_page
and checks what it reports: drawing, console errors, blocked requests, the
colour scheme; and that a missing, broken or hung browser fails quickly and
says why."""
import os
import pathlib
import struct
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium_page  # noqa: E402

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "chromium"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# Any pixel of the canvas that is not fully transparent.
CANVAS_DRAWN = """(() => {
  const canvas = document.getElementById("chart");
  const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  return pixels.some((value, index) => index % 4 === 3 && value > 0);
})()"""
BACKGROUND = "getComputedStyle(document.body).backgroundColor"


def png_size(path):
    data = pathlib.Path(path).read_bytes()
    if not data.startswith(PNG_SIGNATURE):
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", data[16:24])


def screenshot_folder(test):
    folder = os.environ.get("PELLUCOR_SCREENSHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        return folder
    temporary = tempfile.TemporaryDirectory()
    test.addCleanup(temporary.cleanup)
    return temporary.name


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = chromium_page.Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)

    def open(self, name, **options):
        page = self.browser.open(str(FIXTURES / name), **options)
        self.addCleanup(page.close)
        return page

    def test_clean_page_draws_without_errors_or_requests(self):
        page = self.open("drawing.html", width=800, height=600)
        self.assertEqual(page.console_errors, [])
        self.assertEqual(page.requests, [])
        self.assertEqual(page.evaluate('document.getElementById("status").textContent'), "drawn")
        self.assertIs(page.evaluate(CANVAS_DRAWN), True)

    def test_screenshot_is_a_png_of_the_whole_page(self):
        page = self.open("drawing.html", width=800, height=600)
        path = os.path.join(screenshot_folder(self), "drawing.png")
        page.screenshot(path)
        width, height = png_size(path)
        self.assertEqual(width, 800)
        self.assertGreater(height, 2000)

    def test_console_errors_and_uncaught_exceptions_are_reported(self):
        page = self.open("errors.html")
        self.assertEqual(len(page.console_errors), 2, page.console_errors)
        self.assertIn("gauge is missing", page.console_errors[0])
        self.assertIn("chart exploded", page.console_errors[1])

    def test_outside_requests_are_recorded_and_fail(self):
        page = self.open("external.html")
        wanted = ["https://example.com/x.js", "http://example.org/a.png"]
        self.assertCountEqual(page.requests, wanted)
        for url in wanted:
            self.assertTrue(any(url in error for error in page.console_errors),
                            f"no failure for {url} in {page.console_errors}")

    def test_colour_scheme_follows_dark(self):
        light = self.open("scheme.html", dark=False).evaluate(BACKGROUND)
        dark = self.open("scheme.html", dark=True).evaluate(BACKGROUND)
        self.assertEqual(light, "rgb(255, 255, 255)")
        self.assertEqual(dark, "rgb(17, 17, 17)")

    def test_evaluate_awaits_promises_and_returns_values(self):
        page = self.open("drawing.html")
        cases = [
            ("Promise.resolve({total: 3, names: ['a', 'b']})", {"total": 3, "names": ["a", "b"]}),
            ("new Promise(done => setTimeout(() => done(42), 10))", 42),
            ("undefined", None),
        ]
        for expression, expected in cases:
            with self.subTest(expression=expression):
                self.assertEqual(page.evaluate(expression), expected)

    def test_evaluate_raises_what_the_page_threw(self):
        page = self.open("drawing.html")
        with self.assertRaisesRegex(chromium_page.BrowserError, "no such gauge"):
            page.evaluate('Promise.reject(new Error("no such gauge"))')

    def test_missing_page_is_an_error(self):
        with self.assertRaisesRegex(chromium_page.BrowserError, "ERR_FILE_NOT_FOUND"):
            self.browser.open(str(FIXTURES / "absent.html"))


class StartTest(unittest.TestCase):
    """A broken browser must fail the test at once, with one line saying why."""

    def fake_browser(self, script):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = pathlib.Path(folder.name) / "chromium"
        path.write_text(f"#!/bin/sh\n{script}\n")
        path.chmod(0o755)
        return str(path)

    def test_missing_chromium(self):
        with mock.patch.dict(os.environ, {"PATH": os.devnull}):
            with self.assertRaisesRegex(chromium_page.BrowserError, "^chromium not found"):
                chromium_page.Browser()

    def test_failures_to_start(self):
        cases = [
            ("exits", "echo 'first' >&2; echo 'Missing X server or $DISPLAY' >&2; exit 1",
             "exited unexpectedly: first | Missing X server"),
            ("hangs", "echo 'stuck' >&2; exec sleep 60", "timed out after 1 s .*: stuck$"),
        ]
        for name, script, message in cases:
            with self.subTest(name):
                with self.assertRaises(chromium_page.BrowserError) as caught:
                    chromium_page.Browser(executable=self.fake_browser(script), timeout=1)
                self.assertRegex(str(caught.exception), message)
                self.assertNotIn("\n", str(caught.exception))


if __name__ == "__main__":
    unittest.main(verbosity=2)
