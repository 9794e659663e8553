"""Holds the real pellucor-cli's --json output to the published JSON Schema:
a measurement of every mode, and the history, a comparison and a shown
result from a database of saved results."""
import functools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import jsonschema

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import budget  # noqa: E402
import cpus  # noqa: E402

CLI = sys.argv.pop(1)
SCHEMA = sys.argv.pop(1)
GOLDEN_STRESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "report", "stress.json")

# What the JSON holds of a CPU is the same for a few CPUs as for many.
MEASURED = cpus.a_few(3)
# The CPU a pinned series asks for: CPU 0 may lie outside this process's affinity.
FIRST_CPU = str(MEASURED[0])
STRESS_S = str(budget.seconds(2))

# (name, arguments, the mode the measurement must name)
MEASUREMENTS = [
    ("series", ("--json",), "series"),
    ("pinned_series", ("--cpu", FIRST_CPU, "--json"), "series"),
    ("per_core", ("--per-core", "--json"), "per-core"),
    ("all_cores", ("--all-cores", "--json"), "all-cores"),
    ("stress_on_every_cpu_at_once", ("--stress", STRESS_S, "--json"), "stress"),
    ("stress_one_cpu_at_a_time", (*cpus.in_turns(MEASURED), "--json"), "stress"),
    ("system_report_alone", ("--system", "--json"), "system"),
]


def run(*args):
    result = subprocess.run([*cpus.taskset(MEASURED), CLI, *args], capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"pellucor-cli {' '.join(args)} exited {result.returncode}: {result.stderr}")
    return result.stdout


@functools.cache
def printed(*args):
    """The JSON that the runner prints for `args`; each measurement is taken once."""
    return json.loads(run(*args))


def leaf_errors(errors):
    """The innermost errors: a failed oneOf says little, its branches say where."""
    for error in errors:
        if error.context:
            yield from leaf_errors(error.context)
        else:
            yield error


def where(error):
    return "/" + "/".join(str(step) for step in error.absolute_path)


class SchemaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SCHEMA) as stream:
            schema = json.load(stream)
        jsonschema.Draft202012Validator.check_schema(schema)
        cls.validator = jsonschema.Draft202012Validator(schema)
        # Which of the top level's alternatives each of its definitions is.
        cls.alternatives = {choice["$ref"].rsplit("/", 1)[1]: index
                            for index, choice in enumerate(schema["oneOf"])}

    def errors(self, instance, kind):
        """Why `instance` does not match, as the alternative `kind` (measurement,
        history or comparison) sees it: the others' complaints are beside the point."""
        leaves = list(leaf_errors(self.validator.iter_errors(instance)))
        own = [error for error in leaves
               if list(error.absolute_schema_path)[:2] == ["oneOf", self.alternatives[kind]]]
        return sorted(own or leaves, key=lambda error: -len(error.absolute_path))

    def assert_valid(self, instance, kind):
        errors = self.errors(instance, kind)
        if errors:
            self.fail("does not match the schema:\n" +
                      "\n".join(f"  {where(error)}: {error.message[:200]}" for error in errors[:5]))

    def test_every_modes_measurement_matches(self):
        for name, args, mode in MEASUREMENTS:
            with self.subTest(name):
                measurement = printed(*args)
                self.assertEqual(measurement["mode"], mode)
                self.assert_valid(measurement, "measurement")

    def test_every_warning_a_measurement_gives_matches(self):
        """Warnings that only some machines or rounds bring: series that
        slowed down, machine checks, memory errors."""
        measurement = printed("--json")
        for code in ("slower_series", "machine_check", "memory_errors"):
            with self.subTest(code):
                warned = dict(measurement, warnings=[{"code": code, "text": "a warning"}])
                self.assert_valid(warned, "measurement")

    def test_saved_results_listed_compared_and_shown_match(self):
        folder = tempfile.mkdtemp(prefix="pellucor-schema-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        database = ("--database", os.path.join(folder, "results.db"))
        # Ids 1 to 4, one of each mode that can be saved.
        for args in (("--label", "stock clocks"), ("--per-core",), ("--all-cores",), ("--stress", STRESS_S)):
            run("--save", "--quiet", *args, *database)
        cases = [
            ("history", ("history", "--json"), "history"),
            # A series against a per-core result: different modes, no CPU in common.
            ("compare_different_modes", ("compare", "1", "2", "--json"), "comparison"),
            # Per-core against all-cores: both timed each CPU.
            ("compare_cpu_by_cpu", ("compare", "2", "3", "--json"), "comparison"),
            # A stress test has no score: no difference, no faster one.
            ("compare_without_a_score", ("compare", "3", "4", "--json"), "comparison"),
            ("compare_with_itself", ("compare", "1", "1", "--json"), "comparison"),
            # Two all-core results: their single-core series and multi-core ratios too.
            ("compare_all_cores", ("compare", "3", "3", "--json"), "comparison"),
            *((f"show_{id_}", ("show", id_, "--json"), "measurement") for id_ in ("1", "2", "3", "4")),
        ]
        for name, args, kind in cases:
            with self.subTest(name):
                self.assert_valid(json.loads(run(*args, *database)), kind)
        # Results that travel: one measurement a line, with its label.
        lines = run("export", "--all", *database).splitlines()
        self.assertEqual(len(lines), 4)
        for number, line in enumerate(lines, 1):
            with self.subTest(f"export_line_{number}"):
                self.assert_valid(json.loads(line), "measurement")

    def test_kernel_rates_and_parts_match_and_no_other_unit_does(self):
        """The golden stress result's kernels keep their work, a cache's levels
        as parts: what the runner prints once a kernel times parts."""
        with open(GOLDEN_STRESS) as stream:
            golden = json.load(stream)
        self.assert_valid(golden, "measurement")
        cache = ("cpus", 0, "kernels", 1)
        cases = [
            ("unit_of_no_kernel", (*cache, "rate_unit"), "MB/s", "'MB/s' is not one of"),
            ("negative_work", (*cache, "parts", 0, "work_s"), -1.0, "-1.0 is less than the minimum of 0"),
            ("part_without_its_rate", (*cache, "parts", 0), {"name": "L2", "operations": 1, "work_s": 0.5},
             "'rate' is a required property"),
        ]
        for name, path, value, message in cases:
            with self.subTest(name):
                found = [error.message for error in self.errors(changed(golden, path, value), "measurement")]
                self.assertTrue(any(message in said for said in found), found)

    def test_output_the_writer_never_writes_does_not_match(self):
        def without_format_version(measurement):
            del measurement["format_version"]

        def failed_cpus_as_text(measurement):
            measurement["failed_cpus"] = ""

        # (name, what the runner printed, the change, where it fails, why)
        cases = [
            ("failed_cpus_as_text", ("--stress", STRESS_S, "--json"), failed_cpus_as_text,
             "/failed_cpus", "'' is not of type 'array'"),
            ("no_format_version", ("--json",), without_format_version,
             "/", "'format_version' is a required property"),
        ]
        for name, args, change, path, message in cases:
            with self.subTest(name):
                measurement = json.loads(json.dumps(printed(*args)))
                change(measurement)
                found = [(where(error), error.message) for error in self.errors(measurement, "measurement")]
                self.assertIn((path, message), found)


    def assert_refused(self, document, reason):
        status, said = refused_by_import(document)
        self.assertEqual(status, 2, said)
        self.assertIn(f"pellucor-cli: line 1: {reason}", said)

    def test_every_modes_measurement_is_imported(self):
        for name, args, _ in MEASUREMENTS:
            with self.subTest(name):
                self.assertEqual(refused_by_import(printed(*args)), (0, ""))

    def test_what_the_schema_refuses_import_refuses_too(self):
        for name, args, path, value, reason in IMPOSSIBLE:
            with self.subTest(name):
                document = changed(printed(*args), path, value)
                self.assertTrue(self.errors(document, "measurement"), "the schema lets it through")
                self.assert_refused(document, reason)

    def test_what_the_schema_cannot_tell_import_refuses(self):
        for name, args, path, value, reason in BEYOND_THE_SCHEMA:
            with self.subTest(name):
                self.assert_refused(changed(printed(*args), path, value), reason)

def refused_by_import(document):
    """What pellucor-cli import says of a file holding `document` alone: its
    exit status, and its complaint about line 1."""
    folder = tempfile.mkdtemp(prefix="pellucor-import-")
    try:
        path = os.path.join(folder, "results.jsonl")
        with open(path, "w") as stream:
            stream.write(json.dumps(document) + "\n")
        outcome = subprocess.run([CLI, "import", path, "--database", os.path.join(folder, "results.db")],
                                 capture_output=True, text=True, timeout=120)
        return outcome.returncode, outcome.stderr.replace(path + ":1: ", "line 1: ")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def changed(document, path, value):
    """`document` with the value at `path` (keys and indexes) replaced."""
    copy = json.loads(json.dumps(document))
    *inner, last = path
    place = copy
    for step in inner:
        place = place[step]
    place[last] = value
    return copy


SERIES = ("--json",)
PER_CORE = ("--per-core", "--json")
ALL_CORES = ("--all-cores", "--json")
STRESS = ("--stress", STRESS_S, "--json")

# (name, the measurement changed, the path changed, its new value, the
# start of import's reason), each outside what the schema allows.
IMPOSSIBLE = [
    ("negative_run", SERIES, ("runs_us", 0), -5000, "runs_us is -5000, below 0"),
    ("negative_mean", SERIES, ("mean_us",), -5000, "mean_us is -5000, but the mean of its runs is"),
    ("three_runs", SERIES, ("runs_ms",), [50, 51, 52], "runs_ms holds 3 runs, not 10"),
    ("no_run", SERIES, ("runs_us",), [], "runs_us holds 0 runs, not 10"),
    ("fractional_run", SERIES, ("runs_us", 0), 50000.5, "runs_us is 50000.5, not a whole number"),
    ("wrong_runs_beyond_the_series", SERIES, ("wrong_runs",), [0, -5, 1000000], "wrong_runs is 0, not from 1 to 10"),
    ("measured_at_any_text", SERIES, ("system", "measured_at"), "yesterday", "system.measured_at is 'yesterday'"),
    ("unknown_field", SERIES, ("turbo",), True, "turbo is no field of this result"),
    ("negative_spread", SERIES, ("conditions", "run_spread"), -0.5, "conditions.run_spread is -0.5, below 0"),
    ("cpu_key_not_a_number", PER_CORE, ("conditions", "others_cpu_share"), {"abc": 0.01},
     "others_cpu_share has the key 'abc', which is no CPU number"),
    ("share_above_one", PER_CORE, ("conditions", "others_cpu_share"), {"0": 1.5},
     "conditions.others_cpu_share is 1.5, not from 0 to 1"),
    ("negative_cpu", PER_CORE, ("cpus", 0, "cpu"), -1, "cpus[0].cpu is -1, not one of system.allowed_cpus"),
    ("all_cores_without_cpus", ALL_CORES, ("cpus",), [], "cpus is empty"),
    ("negative_duration", STRESS, ("duration_s",), -100, "duration_s is -100, not from 0 to"),
    ("endless_duration", STRESS, ("duration_s",), 1e300, "duration_s is 1e+300, out of range"),
    ("planned_for_ever", STRESS, ("planned_s",), 2 ** 63 - 1, "planned_s is 9223372036854775807, not from 0 to"),
    ("stress_cpu_below_zero", STRESS, ("cpus", 0, "cpu"), -1,
     "cpus[0].cpu is -1, not one of system.allowed_cpus"),
    ("stress_wrong_runs_below_one", STRESS, ("cpus", 0, "wrong_runs"), [0, -5], "cpus[0].wrong_runs is 0, below 1"),
    ("negative_elapsed", STRESS, ("elapsed_s",), -1.0, "elapsed_s is -1, below 0"),
    ("processor_of_a_page", SERIES, ("system", "processor"), "X" * 1000,
     "system.processor is 1000 characters long, longer than 200"),
    ("blank_processor", SERIES, ("system", "processor"), " ", "system.processor is empty"),
    ("processor_over_two_lines", SERIES, ("system", "processor"), "CPU\nX", "system.processor holds a control character"),
    ("label_of_a_page", SERIES, ("label",), "L" * 1000, "label is 1000 characters long, longer than 200"),
    ("allowed_cpu_beyond_any", SERIES, ("system", "allowed_cpus"), [0, 9000],
     "system.allowed_cpus is 9000, not below 8192"),
    ("below_absolute_zero", PER_CORE, ("cpus", 0, "observed", "max_temperature_c"), -500.0,
     "cpus[0].observed.max_temperature_c is -500, not from -50 to 150"),
]

# The same where the schema cannot tell: figures that disagree with each
# other, a day that does not exist.
BEYOND_THE_SCHEMA = [
    ("measured_on_the_32nd", SERIES, ("system", "measured_at"), "2026-12-32T10:00:00Z",
     "system.measured_at is '2026-12-32T10:00:00Z'"),
    ("mean_not_of_the_runs", SERIES, ("mean_us",), 1, "mean_us is 1, but the mean of its runs is"),
    ("milliseconds_not_the_microseconds", SERIES, ("runs_ms", 0), 0, "runs_ms says run 1 took 0 ms, but runs_us"),
    ("statistics_not_of_the_runs", SERIES, ("statistics", "median_us"), 1.0,
     "statistics.median_us is 1.0, but the rest of the result gives"),
    ("verified_with_a_wrong_run", SERIES, ("wrong_runs",), [4], "verified is true, but the rest of the result gives false"),
    ("cpu_key_beyond_any_cpu", PER_CORE, ("conditions", "others_cpu_share"), {"99999999999": 0.01},
     "others_cpu_share has the key '99999999999', which is no CPU number"),
    ("all_core_mean_not_of_the_runs", ALL_CORES, ("all_core_mean_us",), 1,
     "all_core_mean_us disagrees with what its series give"),
]


if __name__ == "__main__":
    unittest.main()
