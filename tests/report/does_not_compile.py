"""A target that must not compile: building it fails, and the compiler says
why in the words given (a concept's name), not for some other reason.

usage: does_not_compile.py BUILD-DIR TARGET EXPECTED-WORDS"""
import subprocess
import sys
import unittest

BUILD_DIR, TARGET, EXPECTED = sys.argv[1:4]
del sys.argv[1:4]


class DoesNotCompileTest(unittest.TestCase):
    def test_the_compiler_refuses_it_for_the_expected_reason(self):
        build = subprocess.run(["cmake", "--build", BUILD_DIR, "--target", TARGET],
                               capture_output=True, text=True, timeout=600)
        self.assertNotEqual(build.returncode, 0, "it compiled")
        self.assertIn(EXPECTED, build.stdout + build.stderr)


if __name__ == "__main__":
    unittest.main()
