"""The real pellucor-cli's --prometheus output for every mode: accepted by
promtool, the same figures as its JSON, and written whole or not at all."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from datetime import datetime, timezone

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import budget  # noqa: E402
import cpus  # noqa: E402

CLI = sys.argv.pop(1)
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
PROMTOOL = shutil.which("promtool")
# The metrics of a CPU are written alike for a few CPUs as for many.
MEASURED = cpus.a_few(3)
STRESS_S = str(budget.seconds(2))

MODES = [("series", ()), ("per_core", ("--per-core",)), ("all_cores", ("--all-cores",)),
         ("stress", ("--stress", STRESS_S)), ("stress_one_cpu_at_a_time", cpus.in_turns(MEASURED)),
         ("system", ("--system",))]


def samples(text):
    """{(name, frozenset of labels): value} of the exposition format."""
    found = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        series, value = line.rsplit(" ", 1)
        name, _, labels = series.partition("{")
        pairs = frozenset(tuple(pair.split("=", 1)) for pair in labels.rstrip("}").split(",") if pair)
        found[(name, pairs)] = float(value)
    return found


class PrometheusTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pellucor-prometheus-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def measure(self, name, args, env=None):
        path = os.path.join(self.folder, name + ".prom")
        result = subprocess.run([*cpus.taskset(MEASURED), CLI, *args, "--json", "--prometheus", path],
                                capture_output=True, text=True, timeout=120, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(path, encoding="utf-8") as metrics:
            return json.loads(result.stdout), metrics.read(), path

    def assertPromtoolAccepts(self, path):
        with open(path) as metrics:
            checked = subprocess.run([PROMTOOL, "check", "metrics"], stdin=metrics, capture_output=True, text=True,
                                     timeout=60)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(checked.stdout + checked.stderr, "")

    def test_promtool_accepts_every_mode(self):
        self.assertIsNotNone(PROMTOOL, "promtool is missing: scripts/ensure-packages.sh test installs Debian's "
                                       "prometheus, which has it")
        for name, args in MODES:
            with self.subTest(name):
                _, text, path = self.measure(name, args)
                self.assertPromtoolAccepts(path)
                self.assertEqual([entry for entry in os.listdir(self.folder) if entry.endswith(".tmp")], [])

    def test_a_processor_name_that_is_not_utf8_becomes_a_valid_label(self):
        """hwloc takes the processor's name from a topology file where one is
        given, whatever its bytes; the label keeps the rest of the name."""
        with open(os.path.join(FIXTURES, "hybrid-topology.xml"), "rb") as fixture:
            topology = re.sub(rb'(name="CPUModel" value=")[^"]*', lambda found: found[1] + b"Bad \xff\xfe C:\\PU",
                              fixture.read())
        path = os.path.join(self.folder, "topology.xml")
        with open(path, "wb") as written:
            written.write(topology)
        report, text, metrics = self.measure("system", ("--system",), env={**os.environ, "HWLOC_XMLFILE": path})
        self.assertEqual(report["system"]["processor"], "Bad \ufffd\ufffd C:\\PU")
        self.assertIn('processor="Bad \ufffd\ufffd C:\\\\PU"', text)
        self.assertPromtoolAccepts(metrics)

    def test_the_figures_are_the_results(self):
        report, text, _ = self.measure("per_core", ("--per-core",))
        found = samples(text)
        for cpu in report["cpus"]:
            labels = frozenset({("mode", '"per-core"'), ("cpu", f'"{cpu["cpu"]}"'), ("kind", f'"{cpu["kind"]}"')})
            self.assertAlmostEqual(found[("pellucor_run_duration_seconds", labels)], cpu["mean_us"] / 1e6)
            self.assertEqual(found[("pellucor_wrong_runs_total", labels)], len(cpu["wrong_runs"]))
        taken = datetime.strptime(report["system"]["measured_at"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc)
        self.assertEqual(found[("pellucor_last_result_timestamp_seconds", frozenset({("mode", '"per-core"')}))],
                         taken.timestamp())
        self.assertEqual(found[("pellucor_verified", frozenset({("mode", '"per-core"')}))], 1)

    def test_each_stress_kernels_rate_is_its_result(self):
        report, text, _ = self.measure("stress", ("--stress", STRESS_S))
        found = samples(text)
        # The JSON's rates in giga-units, the metrics' in base units.
        metric = {"GFLOP/s": ("pellucor_stress_kernel_flops_per_second", 1e9),
                  "GB/s": ("pellucor_stress_kernel_bytes_per_second", 1e9),
                  "operations/s": ("pellucor_stress_kernel_operations_per_second", 1)}
        rated = 0
        for cpu in report["cpus"]:
            for kernel in cpu["kernels"]:
                if "rate" not in kernel:
                    continue
                rated += 1
                name, scale = metric[kernel["rate_unit"]]
                labels = frozenset({("mode", '"stress"'), ("cpu", f'"{cpu["cpu"]}"'),
                                    ("kernel", f'"{kernel["name"]}"')})
                with self.subTest(cpu=cpu["cpu"], kernel=kernel["name"]):
                    self.assertAlmostEqual(found[(name, labels)] / (kernel["rate"] * scale), 1, places=9)
        self.assertGreater(rated, 0)

    def test_a_file_that_cannot_be_written_fails_and_the_result_is_printed(self):
        path = os.path.join(self.folder, "no-such-folder", "pellucor.prom")
        result = subprocess.run([CLI, "--json", "--prometheus", path], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 4)
        self.assertIs(json.loads(result.stdout)["verified"], True)
        self.assertRegex(result.stderr, f"^pellucor-cli: the metrics could not be written to {path}: .+\\n$")


if __name__ == "__main__":
    unittest.main()
