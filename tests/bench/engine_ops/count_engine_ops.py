"""Counts, under callgrind, the operations each stage of the engine executes
and fails when a stage executes fewer than its listed work: the running time
is the score only while every listed operation runs on every element, and
GCC folds or hoists whatever the engine's barriers stop guarding.

    count_engine_ops.py check DRIVER WORK_DIR
        counts the engine linked into DRIVER; passes when no stage is short.
    count_engine_ops.py mutant SOURCE_DIR CXX WORK_DIR
        builds the driver against a copy of SOURCE_DIR/bench whose transform
        factor has lost its barriers; passes only when the count reports the
        transform, and nothing else, short of its work.
"""
import argparse
import pathlib
import re
import shutil
import subprocess
import sys

ELEMENTS = 300 * 300
# 300 full passes over 300 rows of 299 adjacent pairs.
SORT_COMPARISONS = 300 * 300 * 299

LISTED_WORK = {
    "FillMatrix": {"mul": 4 * ELEMENTS, "div": ELEMENTS},
    "TransformMatrix": {"mul": 6 * ELEMENTS, "div": ELEMENTS, "sqrt": 2 * ELEMENTS},
    "SortRowsDescending": {"compare": SORT_COMPARISONS},
    "SortRowsAscending": {"compare": SORT_COMPARISONS},
}

# AT&T mnemonics as objdump prints them, operand-size suffixes included.
KINDS = {
    "mul": re.compile(r"fi?mul[psl]?"),
    "div": re.compile(r"fi?divr?[psl]?"),
    "sqrt": re.compile(r"fsqrt"),
    "compare": re.compile(r"u?comis[sd]|fu?com(i|p|pp|ip)?[sl]?|ficomp?[sl]?"
                          r"|cmp(eq|lt|le|unord|neq|nlt|nle|ord)s[sd]"),
}

# The driver names each dump after its stage.
DUMP_TRIGGER = re.compile(r"^desc: Trigger: (?:Client Request: )?(.*)$", re.MULTILINE)


def run(command):
    """Runs a command quietly, but shows all it said when it fails."""
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(map(str, command))} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def kind_of(mnemonic):
    return next((kind for kind, pattern in KINDS.items() if pattern.fullmatch(mnemonic)), None)


def counted_instructions(driver):
    """Maps the address of every instruction of a counted kind to its kind."""
    listing = run(["objdump", "-d", "--no-show-raw-insn", driver])
    kinds = {}
    for match in re.finditer(r"^\s*([0-9a-f]+):\t(\S+)", listing, re.MULTILINE):
        kind = kind_of(match[2])
        if kind:
            kinds[int(match[1], 16)] = kind
    return kinds


def executions(dump, driver):
    """Yields (address, times executed) for each cost line of the driver's own
    code; the same address recurs once per context it ran in."""
    in_driver = False
    lines = iter(dump.splitlines())
    for line in lines:
        if line.startswith("ob="):
            in_driver = pathlib.Path(line[3:]) == driver
        elif line.startswith("calls="):
            next(lines)  # the call's inclusive cost, not an instruction's
        elif in_driver and line.startswith("0x"):
            address, count = line.split()
            yield int(address, 16), int(count)


def dump_counts(dump, driver, kinds):
    counts = dict.fromkeys(KINDS, 0)
    for address, count in executions(dump, driver):
        if address in kinds:
            counts[kinds[address]] += count
    return counts


def count_stages(driver, work_dir):
    """Per stage, how many instructions of each kind it executed."""
    driver = pathlib.Path(driver).resolve()
    out_dir = pathlib.Path(work_dir) / "callgrind"
    shutil.rmtree(out_dir, ignore_errors=True)
    out_dir.mkdir(parents=True)
    # The driver dumps once per stage, to callgrind.out.1 and on; what runs
    # after the last stage goes to callgrind.out itself.
    run(["valgrind", "--tool=callgrind", "--dump-instr=yes", "--dump-line=no",
         "--compress-pos=no", "--compress-strings=no",
         f"--callgrind-out-file={out_dir}/callgrind.out", driver])
    kinds = counted_instructions(driver)
    dumps = [path.read_text() for path in out_dir.glob("callgrind.out.*")]
    counts = {DUMP_TRIGGER.search(dump)[1]: dump_counts(dump, driver, kinds) for dump in dumps}
    if len(dumps) != len(LISTED_WORK) or counts.keys() != LISTED_WORK.keys():
        sys.exit(f"callgrind dumped stages {sorted(counts)}, expected {sorted(LISTED_WORK)}")
    return counts


def short_stages(counts):
    """Prints each stage's counts against its listed work, leaving out kinds
    it neither lists nor executes; returns the stages that fall short."""
    short = set()
    for stage, listed in LISTED_WORK.items():
        print(f"{stage}:")
        for kind, found in counts[stage].items():
            needed = listed.get(kind, 0)
            if not (found or needed):
                continue
            verdict = "SHORT" if found < needed else "ok"
            print(f"  {kind:8} {found:>12,} executed, {needed:>12,} listed  {verdict}")
            if found < needed:
                short.add(stage)
    return short


# The transform factor with its barriers taken out: GCC then computes
# sqrt(RootTerm) * Pi / DivisorTerm^2 once, at compile time.
FACTOR_BARRIERS = ("Opaque(RootTerm)", "Opaque(Pi)", "Opaque(DivisorTerm)")


def without_factor_barriers(source):
    start = source.find("long double TransformFactor()")
    end = source.find("\n}\n", start)
    if start < 0 or end < 0:
        sys.exit("bench/workload.cpp no longer defines TransformFactor(); update the mutation")
    factor = source[start:end]
    for barrier in FACTOR_BARRIERS:
        if factor.count(barrier) != 1:
            sys.exit(f"TransformFactor() no longer holds '{barrier}' once; update the mutation")
        factor = factor.replace(barrier, barrier.removeprefix("Opaque(").removesuffix(")"))
    return source[:start] + factor + source[end:]


def build_mutant_driver(source_dir, compiler, work_dir):
    work = pathlib.Path(work_dir)
    engine = work / "src" / "bench"
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(pathlib.Path(source_dir) / "bench", engine)
    workload = engine / "workload.cpp"
    workload.write_text(without_factor_barriers(workload.read_text()))
    build = work / "build"
    project = pathlib.Path(__file__).resolve().parent / "mutant"
    run(["cmake", "-S", project, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
         f"-DCMAKE_CXX_COMPILER={compiler}", f"-DPELLUCOR_ENGINE_DIR={engine}"])
    run(["cmake", "--build", build, "--target", "engine_ops_driver"])
    return build / "engine_ops_driver"


def check_engine(args):
    short = short_stages(count_stages(args.driver, args.work_dir))
    if short:
        sys.exit(f"short of their listed work: {', '.join(sorted(short))}")
    print("every stage executes at least its listed work")


def check_mutant(args):
    driver = build_mutant_driver(args.source_dir, args.compiler, args.work_dir)
    print("engine with the transform factor's barriers removed:")
    short = short_stages(count_stages(driver, args.work_dir))
    # Any other stage short would mean the count, not the engine, is broken.
    if short != {"TransformMatrix"}:
        sys.exit(f"expected TransformMatrix alone short, the count reports {sorted(short) or 'none'}")
    print("the count reports the weakened transform, and only it, as short")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    modes = parser.add_subparsers(required=True)
    check = modes.add_parser("check")
    check.add_argument("driver")
    check.add_argument("work_dir")
    check.set_defaults(action=check_engine)
    mutant = modes.add_parser("mutant")
    mutant.add_argument("source_dir")
    mutant.add_argument("compiler")
    mutant.add_argument("work_dir")
    mutant.set_defaults(action=check_mutant)
    args = parser.parse_args()
    # Keeps the counts ahead of a failure's message in the test log.
    sys.stdout.reconfigure(line_buffering=True)
    args.action(args)


if __name__ == "__main__":
    main()
