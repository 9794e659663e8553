"""Runs the real pellucor-cli compare on imported results whose runs are
chosen, and holds what it concludes against the same test worked out here
with SciPy: the ratio of the means, its 95 % interval from the log of the
ratio by the delta method, Student's t at the Welch-Satterthwaite degrees of
freedom. Where each CPU has its own mean, the score is the mean of the CPUs'
means and only each CPU's own noise counts. Each side adds its host's
variation between measurements, once for each result: the stated default
for its kind of machine where the result kept none."""
import copy
import json
import math
import os
import re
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


# The variation stated for a result that kept none, by whether it was taken
# in a virtual machine.
DEFAULT_VARIATION = {True: 0.03, False: 0.02}


def variation_of(said):
    """(relative, degrees) of a side's variation as the JSON says it."""
    return said["relative_percent"] / 100, math.inf if said["degrees"] is None else said["degrees"]


def log_mean(strata):
    """The log of the mean of the strata's means, and each stratum's share
    of its variance with its degrees of freedom."""
    means = [numpy.mean(stratum) for stratum in strata]
    mean = numpy.mean(means)
    parts = [(stats.tvar(stratum) / len(stratum) / len(strata) ** 2 / mean ** 2, len(stratum) - 1)
             for stratum in strata]
    return math.log(mean), parts


def interval(log_ratio, parts):
    """(per cent, (low, high), significant) of a log ratio whose variance
    has `parts`, (share, degrees of freedom) each."""
    variance = sum(share for share, _ in parts)
    degrees = variance ** 2 / sum(share ** 2 / freedom for share, freedom in parts if share > 0)
    half_width = stats.t.ppf(0.975, degrees) * math.sqrt(variance)
    low, high = (100 * math.expm1(log_ratio - half_width), 100 * math.expm1(log_ratio + half_width))
    return 100 * math.expm1(log_ratio), (low, high), low > 0 or high < 0


def between(variations):
    """Each side's variation as a part of the log ratio's variance."""
    return [(relative ** 2, degrees) for relative, degrees in variations]


def expected(first, second, variations):
    """(per cent, (low, high), significant) of `second` against `first`,
    each a list of strata, each side moving by its variation."""
    (a, first_parts), (b, second_parts) = log_mean(first), log_mean(second)
    return interval(b - a, first_parts + second_parts + between(variations))


def ratio_of_ratios(first_single, first_cpus, second_single, second_cpus, variations):
    """Two all-core results' multi-core ratios (N x single / all-core) as
    the log of the one against the other, each result's ratio moving by its
    variation."""
    (s1, p1), (c1, q1) = log_mean([first_single]), log_mean(first_cpus)
    (s2, p2), (c2, q2) = log_mean([second_single]), log_mean(second_cpus)
    cpus = len(first_cpus)
    return (cpus * math.exp(s1 - c1), cpus * math.exp(s2 - c2),
            *interval((s2 - c2) - (s1 - c1), p1 + q1 + p2 + q2 + between(variations)))


# The pooled-CPU case: CPU 0 at 40 ms and CPU 1 at 60 ms, both 10 % slower.
# Welch's test on the runs of both CPUs pooled sees no difference (SciPy's
# ttest_ind gives p = 0.15): the gap between the CPUs drowns it.
POOLED_FIRST = [alternating(40_000, 150), alternating(60_000, 150)]
POOLED_SECOND = [alternating(44_000, 150), alternating(66_000, 150)]
# 2 % slower with runs that agree to a hair: within any host's variation.
WITHIN_VARIATION = [alternating(40_800, 150), alternating(61_200, 150)]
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
    ("within_the_variation", POOLED_FIRST, WITHIN_VARIATION, False),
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
        # A history of its own for every pair: an id() may come again once
        # its object is gone, and a history that held the pair before would
        # skip it as stored already and compare the earlier pair instead.
        self.pairs = getattr(self, "pairs", 0) + 1
        self.database = os.path.join(self.folder, f"pair-{self.pairs}.db")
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

    def variations(self, compared, *lines):
        """Each side's variation as the comparison took it: the stated
        default for the line's kind of machine where it kept none."""
        said = compared["variation"]
        for side, line in zip(("first", "second"), lines):
            if "variation" not in line:
                self.assertEqual(said[side], {"relative_percent": 100 * DEFAULT_VARIATION[
                    line["system"]["hypervisor"]["present"]], "source": "default", "measurements": 0,
                    "degrees": None})
        return [variation_of(said[side]) for side in ("first", "second")]

    def assert_tested(self, tested, want):
        percent, (low, high), significant = want
        self.assertAlmostEqual(tested["percent"], percent, delta=0.006)
        self.assertAlmostEqual(tested["ci95_percent"][0], low, delta=0.006)
        self.assertAlmostEqual(tested["ci95_percent"][1], high, delta=0.006)
        self.assertIs(tested["significant"], significant)

    def test_per_core_results_agree_with_scipy(self):
        for name, first, second, significant in PER_CORE_CASES:
            with self.subTest(name):
                lines = [per_core(self.templates["--per-core"], runs) for runs in (first, second)]
                raw, text = self.compared(*lines)
                compared = json.loads(raw)
                variations = self.variations(compared, *lines)
                want = expected(first, second, variations)
                self.assertIs(want[2], significant)
                self.assert_tested(compared["tested"], want)
                self.assertEqual(compared["difference_percent"], round(want[0], 1) + 0.0)
                self.assertEqual(compared["faster"], (1 if want[0] > 0 else 2) if significant else None)
                for cpu, first_runs, second_runs in zip(compared["cpus"], first, second):
                    self.assert_tested(cpu["tested"], expected([first_runs], [second_runs], variations))
                self.assertGreater(compared["tested"]["ci95_percent"][0], -100)
                self.assertEqual(negative_zeros(raw), [])
                self.assertNotRegex(text, r"-0\.0+\b(?!\d)")
                conclusion = re.search(r"\nResult 2 \(tuned, node-b\) against result 1 \(stock, node-a\): (.*)\n",
                                       text).group(1)
                if significant:
                    self.assertRegex(conclusion, r"^\d+\.\d+ % (faster|slower) \(95 % CI \d")
                else:
                    half_width = (want[1][1] - want[1][0]) / 2
                    self.assertEqual(conclusion, f"no difference beyond these hosts' variation (± {half_width:.1f} %).")

    def test_results_of_several_rounds_are_compared_on_all_of_them(self):
        template = self.templates["--per-core"]
        lines = [per_core_rounds(template, rounds) for rounds in (ROUNDS_FIRST, ROUNDS_SECOND)]
        raw, text = self.compared(*lines)
        compared = json.loads(raw)
        variations = self.variations(compared, *lines)
        means = [[[numpy.mean(runs) for runs in rounds] for rounds in cpus] for cpus in (ROUNDS_FIRST, ROUNDS_SECOND)]
        self.assert_tested(compared["tested"], expected(*means, variations))
        for cpu, first_means, second_means in zip(compared["cpus"], *means):
            self.assert_tested(cpu["tested"], expected([first_means], [second_means], variations))
        for number, name in ((1, "stock, node-a"), (2, "tuned, node-b")):
            self.assertIn(f"Result {number} ({name}) ran 3 rounds: it is compared on all of them", text)

    def test_multi_core_ratios_are_tested_unrounded(self):
        template = self.templates["--all-cores"]
        first = all_cores(template, RATIO_FIRST_SINGLE, RATIO_CPUS)
        second = all_cores(template, RATIO_SECOND_SINGLE, RATIO_CPUS)
        self.assertEqual((first["multi_core_ratio"], second["multi_core_ratio"]), (1.90, 1.91))
        raw, text = self.compared(first, second)
        compared = json.loads(raw)
        ratio = compared["multi_core_ratio"]
        first_ratio, second_ratio, *want = ratio_of_ratios(RATIO_FIRST_SINGLE, RATIO_CPUS, RATIO_SECOND_SINGLE,
                                                           RATIO_CPUS, self.variations(compared, first, second))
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
        self.assertEqual([warning["code"] for warning in warnings][:1], ["disturbed_result"])
        self.assertIn("result 1 (stock, node-a) was disturbed while it was measured (spread)",
                      warnings[0]["text"])

    def test_a_variation_stated_rather_than_measured_is_warned_of(self):
        line = per_core(self.templates["--per-core"], STEADY_FIRST)
        line.pop("variation", None)  # as results saved before it was kept
        raw, _ = self.compared(line, line)
        warnings = json.loads(raw)["warnings"]
        self.assertEqual([warning["code"] for warning in warnings], ["default_variation"])
        percent = 100 * DEFAULT_VARIATION[line["system"]["hypervisor"]["present"]]
        self.assertIn(f"the test takes result 1 (stock, node-a) and result 2 (tuned, node-b) to vary by "
                      f"{percent:.1f} % from one measurement to the next, the stated default", warnings[0]["text"])


if __name__ == "__main__":
    import unittest
    unittest.main()
