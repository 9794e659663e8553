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

CLI = sys.argv.pop(1)
SCHEMA = sys.argv.pop(1)

# The CPU a pinned series asks for: CPU 0 may lie outside this process's affinity.
FIRST_CPU = str(min(os.sched_getaffinity(0)))

# (name, arguments, the mode the measurement must name)
MEASUREMENTS = [
    ("series", ("--json",), "series"),
    ("pinned_series", ("--cpu", FIRST_CPU, "--json"), "series"),
    ("per_core", ("--per-core", "--json"), "per-core"),
    ("all_cores", ("--all-cores", "--json"), "all-cores"),
    ("stress_on_every_cpu_at_once", ("--stress", "2", "--json"), "stress"),
    ("stress_one_cpu_at_a_time", ("--stress", str(max(2, len(os.sched_getaffinity(0)))), "--cycle", "1",
                                  "--json"), "stress"),
    ("system_report_alone", ("--system", "--json"), "system"),
]


def run(*args):
    result = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120)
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

    def test_saved_results_listed_compared_and_shown_match(self):
        folder = tempfile.mkdtemp(prefix="pellucor-schema-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        database = ("--database", os.path.join(folder, "results.db"))
        # Ids 1 to 4, one of each mode that can be saved.
        for args in (("--label", "stock clocks"), ("--per-core",), ("--all-cores",), ("--stress", "2")):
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

    def test_output_the_writer_never_writes_does_not_match(self):
        def without_format_version(measurement):
            del measurement["format_version"]

        def failed_cpus_as_text(measurement):
            measurement["failed_cpus"] = ""

        # (name, what the runner printed, the change, where it fails, why)
        cases = [
            ("failed_cpus_as_text", ("--stress", "2", "--json"), failed_cpus_as_text,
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


if __name__ == "__main__":
    unittest.main()
