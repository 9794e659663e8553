"""The kernels that run OpenSSL's code, on the other code OpenSSL has for
processors that lack what this one has: OPENSSL_ia32cap masks what it
sees, so that each of its paths is checked against the known answers and
a wrong step is still caught there, whatever processor runs the test."""
import os
import subprocess
import sys
import unittest

KERNEL_TESTS = sys.argv.pop(1)
LIBRARY_TESTS = "KernelsHere.*:Kernels/LibraryFault.*"
# OpenSSL's capability words: CPUID leaf 1's EDX and ECX (AES-NI is ECX bit
# 25, carry-less multiplies bit 1), then leaf 7's EBX (the SHA extensions
# are bit 29, AVX2 bit 5) and ECX.
MASKS = {
    "without_sha_extensions_aes_ni_or_avx2": "~0x200000200000000:~0x20000020",
    "plain_x86_64": "0:0",
}


class OpenSslCodePaths(unittest.TestCase):
    def test_each_path_computes_the_known_answers(self):
        for name, mask in MASKS.items():
            with self.subTest(name):
                run = subprocess.run([KERNEL_TESTS, f"--gtest_filter={LIBRARY_TESTS}"],
                                     env={**os.environ, "OPENSSL_ia32cap": mask}, capture_output=True, text=True,
                                     timeout=300, check=False)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                said = set(run.stdout.splitlines())
                self.assertLessEqual({"sha256: correct", "aes-gcm: correct"}, said, run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
