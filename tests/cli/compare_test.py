"""Runs the real pellucor-cli compare on imported results whose runs are
chosen, and holds what it concludes against the same test worked out here
with SciPy: the ratio of the means, its 95 % interval from the log of the
ratio by the delta method, Student's t at the Welch-Satterthwaite degrees of
freedom. Where each CPU has its own mean, the score is the mean of the CPUs'
means and only each CPU's own noise counts."""
import copy
import json
import math
import os
import sys
from fractions import Fraction

import numpy
from scipy import stats

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import history_cli  # noqa: E402

CLI = os.path.abspath(sys.argv.pop(1))


def half_even_mean(runs):
    return round(Fraction(sum(runs), len(runs)))


def set_runs(series, runs_us):
    """`series` with `runs_us` and the figures that import checks against
    them worked out anew; its statistics left for import to work out."""
    series["runs_us"] = runs_us
    series["runs_ms"] = [round(run / 1000) for run in runs_us]
    series["mean_us"] = half_even_mean(runs_us)
    series["mean_ms"] = half_even_mean(series["runs_ms"])
    series.pop("statistics", None)


def alternating(mean_us, jitter_us, runs=10):
    return [mean_us + (jitter_us if run % 2 == 0 else -jitter_us) for run in range(runs)]


def per_core(template, cpus_runs):
    line = copy.deepcopy(template)
    for cpu, runs in zip(line["cpus"], cpus_runs):
        set_runs(cpu, runs)
    means = [cpu["mean_us"] for cpu in line["cpus"]]
    line["mean_spread"] = round((max(means) - min(means)) / min(means), 4)
    del line["fastest"], line["slowest"]
    return line


SERIES_FIELDS = ("runs_ms", "runs_us", "mean_ms", "mean_us", "verified", "wrong_runs", "observed")


def per_core_rounds(template, cpus_rounds):
    """A per-core result of `--series N`: each CPU's rounds, the first also
    its series."""
    line = per_core(template, [rounds[0] for rounds in cpus_rounds])
    for cpu, rounds in zip(line["cpus"], cpus_rounds):
        cpu["rounds"] = {"series": []}
        for runs in rounds:
            series = {field: copy.deepcopy(cpu[field]) for field in SERIES_FIELDS}
            set_runs(series, runs)
            cpu["rounds"]["series"].append(series)
    return line


def all_cores(template, single_runs, cpus_runs):
    line = copy.deepcopy(template)
    set_runs(line["single"], single_runs)
    for cpu, runs in zip(line["cpus"], cpus_runs):
        set_runs(cpu, runs)
    pooled_us = [run for cpu in line["cpus"] for run in cpu["runs_us"]]
    pooled_ms = [run for cpu in line["cpus"] for run in cpu["runs_ms"]]
    line["all_core_mean_us"] = half_even_mean(pooled_us)
    line["all_core_mean_ms"] = half_even_mean(pooled_ms)
    # As the program rounds it: half away from zero, to hundredths.
    ratio = 100 * len(line["cpus"]) * line["single"]["mean_us"] / line["all_core_mean_us"]
    line["multi_core_ratio"] = math.floor(ratio + 0.5) / 100
    return line


def negative_zeros(raw):
    """The numbers of a JSON document that are -0."""
    found = []
    json.loads(raw, parse_float=lambda text: found.append(text) if float(text) == 0 and text.startswith("-")
               else float(text), parse_int=lambda text: found.append(text) if text == "-0" else int(text))
    return found


def log_mean(strata):
    """The log of the mean of the strata's means, and each stratum's share
    of its variance with its degrees of freedom."""
    means = [numpy.mean(stratum) for stratum in strata]
    mean = numpy.mean(means)
    parts = [(stats.tvar(stratum) / len(stratum) / len(strata) ** 2 / mean ** 2, len(stratum) - 1)
             for stratum in strata]
    return math.log(mean), parts


def expected(first, second, offset=0.0):
    """(per cent, (low, high), significant) of `second` against `first`,
    each a list of strata; `offset` adds a constant to the log ratio's
    both sides (the log of a CPU count)."""
    (a, first_parts), (b, second_parts) = log_mean(first), log_mean(second)
    parts = first_parts + second_parts
    variance = sum(share for share, _ in parts)
    degrees = variance ** 2 / sum(share ** 2 / freedom for share, freedom in parts)
    half_width = stats.t.ppf(0.975, degrees) * math.sqrt(variance)
    ratio = b - a + offset
    low, high = (100 * math.expm1(ratio - half_width), 100 * math.expm1(ratio + half_width))
    return 100 * math.expm1(ratio), (low, high), low > 0 or high < 0


def ratio_of_ratios(first_single, first_cpus, second_single, second_cpus):
    """Two all-core results' multi-core ratios (N x single / all-core) as
    the log of the one against the other."""
    (s1, p1), (c1, q1) = log_mean([first_single]), log_mean(first_cpus)
    (s2, p2), (c2, q2) = log_mean([second_single]), log_mean(second_cpus)
    parts = p1 + q1 + p2 + q2
    variance = sum(share for share, _ in parts)
    degrees = variance ** 2 / sum(share ** 2 / freedom for share, freedom in parts)
    half_width = stats.t.ppf(0.975, degrees) * math.sqrt(variance)
    log_ratio = (s2 - c2) - (s1 - c1)
    low, high = (100 * math.expm1(log_ratio - half_width), 100 * math.expm1(log_ratio + half_width))
    cpus = len(first_cpus)
    return (cpus * math.exp(s1 - c1), cpus * math.exp(s2 - c2), 100 * math.expm1(log_ratio), (low, high),
            low > 0 or high < 0)


# The pooled-CPU case: CPU 0 at 40 ms and CPU 1 at 60 ms, both 1 % slower.
# Welch's test on the runs of both CPUs pooled sees no difference (SciPy's
# ttest_ind gives p = 0.88): the gap between the CPUs drowns it.
POOLED_FIRST = [alternating(40_000, 150), alternating(60_000, 150)]
POOLED_SECOND = [alternating(40_400, 150), alternating(60_600, 150)]
# A time cannot fall by more than all of it, however noisy the first runs.
NOISY_FIRST = [alternating(50_000, 40_000), alternating(50_000, 40_000)]
QUICK_SECOND = [alternating(10_000, 10), alternating(10_000, 10)]
# 0.02 % faster in noise: not a difference, and never "-0.0".
STEADY_FIRST = [alternating(50_000, 500), alternating(50_000, 500)]
HAIR_FASTER = [alternating(49_990, 500), alternating(49_990, 500)]

# Three rounds of each CPU: each round's mean one observation.
ROUNDS_FIRST = [[alternating(50_000 + step, 100) for step in (0, 300, -200)],
                [alternating(52_000 + step, 100) for step in (100, -300, 200)]]
ROUNDS_SECOND = [[alternating(50_800 + step, 100) for step in (200, -100, 400)],
                 [alternating(52_800 + step, 100) for step in (-200, 100, 300)]]

PER_CORE_CASES = [
    ("pooled_cpus", POOLED_FIRST, POOLED_SECOND, True),
    ("below_minus_100", NOISY_FIRST, QUICK_SECOND, True),
    ("negative_zero", STEADY_FIRST, HAIR_FASTER, False),
]

# The rounded-ratio case: multi-core ratios of 1.90497 and 1.90501, stored
# to hundredths as 1.90 and 1.91.
RATIO_FIRST_SINGLE = alternating(95_248, 100)[:9] + [95_248 - 100 + 5]
RATIO_SECOND_SINGLE = alternating(95_250, 100)[:9] + [95_250 - 100 + 7]
RATIO_CPUS = [alternating(100_000, 100), alternating(100_000, 100)]


class CompareTest(history_cli.HistoryCase):
    program = CLI

    @classmethod
    def setUpClass(cls):
        cls.templates = {}
        for mode in ("--per-core", "--all-cores"):
            case = history_cli.HistoryCase("run")
            case.program = CLI
            case.setUp()
            case.database = os.path.join(case.folder, "results.db")
            case.saved(mode)
            template = case.exported("1")[0]
            template["cpus"] = template["cpus"][:2]  # the cases' two CPUs, on any machine
            for cpu in template["cpus"]:
                cpu["rounds"] = None  # one round, whatever this machine's first made it measure
            template["warnings"] = []  # undisturbed, however busy this machine was
            cls.templates[mode] = template
            case.doCleanups()

    def compared(self, first, second):
        """Imports `first` as result 1 and `second` as result 2 and compares
        them, as JSON and as text."""
        first = history_cli.from_another_host(first, name="node-a", machine_id="a" * 64, label="stock")
        second = history_cli.from_another_host(second, name="node-b", machine_id="b" * 64, label="tuned")
        self.database = os.path.join(self.folder, f"{first['label']}-{id(first)}.db")
        path = os.path.join(self.folder, "results.jsonl")
        with open(path, "w") as stream:
            stream.write(json.dumps(first) + "\n" + json.dumps(second) + "\n")
        imported = self.cli("import", path)
        self.assertEqual(imported.returncode, 0, imported.stderr)
        as_json = self.cli("compare", "1", "2", "--json")
        text = self.cli("compare", "1", "2")
        self.assertEqual(as_json.returncode, 0, as_json.stderr)
        self.assertEqual(text.returncode, 0, text.stderr)
        return as_json.stdout, text.stdout

    def assert_tested(self, tested, want):
        percent, (low, high), significant = want
        self.assertAlmostEqual(tested["percent"], percent, delta=0.006)
        self.assertAlmostEqual(tested["ci95_percent"][0], low, delta=0.006)
        self.assertAlmostEqual(tested["ci95_percent"][1], high, delta=0.006)
        self.assertIs(tested["significant"], significant)

    def test_per_core_results_agree_with_scipy(self):
        for name, first, second, significant in PER_CORE_CASES:
            with self.subTest(name):
                raw, text = self.compared(per_core(self.templates["--per-core"], first),
                                          per_core(self.templates["--per-core"], second))
                compared = json.loads(raw)
                want = expected(first, second)
                self.assertIs(want[2], significant)
                self.assert_tested(compared["tested"], want)
                self.assertEqual(compared["difference_percent"], round(want[0], 1) + 0.0)
                for cpu, first_runs, second_runs in zip(compared["cpus"], first, second):
                    self.assert_tested(cpu["tested"], expected([first_runs], [second_runs]))
                self.assertGreater(compared["tested"]["ci95_percent"][0], -100)
                self.assertEqual(negative_zeros(raw), [])
                self.assertNotRegex(text, r"-0\.0+\b(?!\d)")
                self.assertRegex(text, r"\nResult 2 \(tuned, node-b\) against result 1 \(stock, node-a\): "
                                       + ("\\d" if significant else "no significant difference"))

    def test_results_of_several_rounds_are_compared_on_all_of_them(self):
        template = self.templates["--per-core"]
        raw, text = self.compared(per_core_rounds(template, ROUNDS_FIRST), per_core_rounds(template, ROUNDS_SECOND))
        compared = json.loads(raw)
        means = [[[numpy.mean(runs) for runs in rounds] for rounds in cpus] for cpus in (ROUNDS_FIRST, ROUNDS_SECOND)]
        self.assert_tested(compared["tested"], expected(*means))
        for cpu, first_means, second_means in zip(compared["cpus"], *means):
            self.assert_tested(cpu["tested"], expected([first_means], [second_means]))
        for number, name in ((1, "stock, node-a"), (2, "tuned, node-b")):
            self.assertIn(f"Result {number} ({name}) ran 3 rounds: it is compared on all of them", text)

    def test_multi_core_ratios_are_tested_unrounded(self):
        template = self.templates["--all-cores"]
        first = all_cores(template, RATIO_FIRST_SINGLE, RATIO_CPUS)
        second = all_cores(template, RATIO_SECOND_SINGLE, RATIO_CPUS)
        self.assertEqual((first["multi_core_ratio"], second["multi_core_ratio"]), (1.90, 1.91))
        raw, text = self.compared(first, second)
        ratio = json.loads(raw)["multi_core_ratio"]
        first_ratio, second_ratio, *want = ratio_of_ratios(RATIO_FIRST_SINGLE, RATIO_CPUS,
                                                           RATIO_SECOND_SINGLE, RATIO_CPUS)
        self.assertAlmostEqual(first_ratio, 1.90497, delta=0.000005)
        self.assertAlmostEqual(second_ratio, 1.90501, delta=0.000005)
        self.assertAlmostEqual(ratio["first"], first_ratio, delta=0.00005)
        self.assertAlmostEqual(ratio["second"], second_ratio, delta=0.00005)
        self.assert_tested(ratio, want)
        self.assertIs(ratio["significant"], False)
        self.assertIn("Multi-core ratio: 1.905 -> 1.905", text)

    def test_a_disturbed_result_is_said_with_its_name(self):
        template = per_core(self.templates["--per-core"], STEADY_FIRST)
        disturbed = copy.deepcopy(template)
        disturbed["warnings"] = [{"code": "spread", "text": "the runs spread by 110 %"}]
        raw, text = self.compared(disturbed, template)
        warnings = json.loads(raw)["warnings"]
        self.assertEqual([warning["code"] for warning in warnings], ["disturbed_result"])
        self.assertIn("result 1 (stock, node-a) was disturbed while it was measured (spread)",
                      warnings[0]["text"])


if __name__ == "__main__":
    import unittest
    unittest.main()
