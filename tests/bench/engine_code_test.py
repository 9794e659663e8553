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

    def test_inner_loops_start_on_a_cache_line(self):
        # Where the linker puts the engine must not move its score: the
        # workload's code keeps a 64-byte alignment into the program, and
        # every innermost loop begins on such a boundary.
        headers = workload_member(objdump("-h"))
        alignment = re.search(r"\.text(?:\s+\S+){4}\s+2\*\*(\d+)", headers)
        self.assertGreaterEqual(2 ** int(alignment[1]), 64)
        loops = innermost_loops(workload_member(objdump("-d", "--no-show-raw-insn")))
        self.assertGreaterEqual(len(loops), 4, "the fill, the transform and the two sorts")
        for head, back_jump in loops:
            self.assertEqual(head % 64, 0, f"the loop at {head:#x}..{back_jump:#x}")


def objdump(*options):
    return subprocess.run(["objdump", *options, MAIN_LIBRARY], capture_output=True, text=True,
                          check=True).stdout


def workload_member(listing):
    """The part of an archive's listing that covers workload.cpp.o."""
    return re.search(r"^workload\.cpp\.o:\s+file format.*?(?=^\S+\.o:\s+file format|\Z)",
                     listing, re.MULTILINE | re.DOTALL)[0]


def innermost_loops(listing):
    """(head, address of the jump back) of each loop that holds no other."""
    loops = [(int(target, 16), int(address, 16)) for address, target in
             re.findall(r"^\s*([0-9a-f]+):\s+j\w+\s+([0-9a-f]+) <", listing, re.MULTILINE)
             if int(target, 16) < int(address, 16)]
    return [loop for loop in loops
            if not any(loop[0] <= other[0] and other[1] <= loop[1] and other != loop
                       for other in loops)]


if __name__ == "__main__":
    unittest.main()
