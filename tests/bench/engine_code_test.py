"""The engine's machine code must not depend on the build type, or scores from
Debug and Release builds would not compare. Builds the engine in a Debug
configuration and compares its disassembly with the main build's."""
import pathlib
import re
import subprocess
import sys
import unittest

SOURCE_DIR, MAIN_LIBRARY, WORK_DIR = sys.argv[1:4]
del sys.argv[1:4]


def disassembly(library):
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", library],
                             capture_output=True, text=True, check=True).stdout
    # The archive's own path is the only line that may differ.
    return [line for line in listing.splitlines()
            if "file format" not in line and not line.startswith("In archive")]


def build_debug_engine():
    build = pathlib.Path(WORK_DIR)
    subprocess.run(["cmake", "-S", f"{SOURCE_DIR}/tests/bench/engine_build", "-B", build,
                    "-DCMAKE_BUILD_TYPE=Debug", f"-DPELLUCOR_SOURCE_DIR={SOURCE_DIR}"],
                   check=True, capture_output=True)
    subprocess.run(["cmake", "--build", build, "--target", "bench"], check=True, capture_output=True)
    return build / "bench" / "libbench.a"


class EngineCodeTest(unittest.TestCase):
    def test_debug_build_compiles_the_same_engine(self):
        main = disassembly(MAIN_LIBRARY)
        self.assertEqual(disassembly(build_debug_engine()), main)

    def test_square_roots_are_inline_x87_instructions(self):
        text = "\n".join(disassembly(MAIN_LIBRARY))
        self.assertRegex(text, r"\bfsqrt\b")
        self.assertNotRegex(text, r"call.*sqrt")


if __name__ == "__main__":
    unittest.main()
