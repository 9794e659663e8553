"""The kernel tests on an emulated Westmere, which has SSE4.2, POPCNT and
AES-NI but neither AVX nor BMI2: the vector kernels say they cannot run,
the others run and compute their known-good results (the cache kernel on
SSE2's vectors, its faults caught at each level; the memory kernel's
sweeps, on SSE2, also catch and name each fault; the matrix product by its
SSE2 path, without FMA; OpenSSL's kernels on the code it picks for a
processor without SHA extensions or AVX), and nothing executes an
instruction the processor lacks, which qemu would answer with SIGILL."""
import os
import shutil
import subprocess
import sys
import unittest

KERNEL_TESTS = sys.argv.pop(1)
QEMU = shutil.which("qemu-x86_64")
# The tests that dispatch on the processor the program finds itself on.
ON_THIS_PROCESSOR = ("KernelsHere.*:MaskedInteger.*:Kernels/Fault.*:Vectors/CacheKernel.*:Levels/CacheFault.*:"
                     "Passes/MemoryFault.*:MemoryUniquePattern.*:DgemmPaths.*:Kernels/LibraryFault.*")


class EmulatedWestmere(unittest.TestCase):
    def setUp(self):
        if QEMU is None:
            self.skipTest("qemu-x86_64 is not installed (Debian's qemu-user)")
        if os.environ.get("PELLUCOR_TESTS_UNDER_ASAN"):
            # Its shadow memory, reserved at start, fills the machine's
            # memory under qemu until the kernel kills qemu.
            self.skipTest("qemu-user cannot run a program built with AddressSanitizer")

    def test_runs_what_it_has_and_refuses_the_rest(self):
        run = subprocess.run(
            [QEMU, "-cpu", "Westmere", KERNEL_TESTS, f"--gtest_filter={ON_THIS_PROCESSOR}"],
            capture_output=True, text=True, timeout=600, check=False)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        said = set(run.stdout.splitlines())
        self.assertLessEqual({
            "x87: correct",
            "integer: correct",
            "cache: correct",
            "memory: correct",
            "compress: correct",
            "dgemm: correct",
            "dgemm sse2: correct",
            "dgemm avx2: unavailable",
            "sha256: correct",
            "aes-gcm: correct",
            "avx2: unavailable: this processor has no AVX2 with FMA",
            "avx512: unavailable: this processor has no AVX-512",
        }, said, run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
