"""Pellucor's pages opened in headless Chromium from a file, with the
network off: each kind of page raises no console error, asks for nothing,
draws every chart it has, shows the numbers of the result's JSON and reads
in dark mode. A screenshot of each is kept for a person to look at, in
$PELLUCOR_SCREENSHOTS or html-screenshots/ beside the test's output.

usage: html_test.py PELLUCOR-CLI PELLUCOR-CLI-WRONG-RUN

The second is the test build whose engine computes a chosen run wrongly."""
import json
import math
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import unittest

import scipy.stats

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import budget  # noqa: E402
import chromium_page  # noqa: E402
import cpus  # noqa: E402

CLI = os.path.abspath(sys.argv.pop(1))
WRONG_RUN_CLI = os.path.abspath(sys.argv.pop(1))
SCREENSHOTS = os.environ.get("PELLUCOR_SCREENSHOTS", os.path.abspath("html-screenshots"))
# A page draws a few CPUs as it draws many; a report test draws 192.
MEASURED = cpus.a_few(3)
STRESS_S = str(budget.seconds(3))

CHARTS_DRAWN = """(() => {
  const canvases = [...document.querySelectorAll('canvas')];
  const painted = canvases.filter(c => {
    const pixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < pixels.length; i += 4) { if (pixels[i] !== 0) return true; }
    return false;
  });
  return {declared: Number(document.documentElement.dataset.chartsDrawn),
          canvases: canvases.length,
          painted: painted.length,
          sized: canvases.every(c => c.clientWidth > 100 && c.clientHeight > 100)};
})()"""


# Each chart as a reader meets it: what its legend names beside what it
# draws, and each axis with where it starts, what it says and how many of
# its labels it draws.
CHARTS_READ = """Object.values(Chart.instances).map(chart => ({
  id: chart.canvas.id,
  legend: chart.options.plugins.legend.display ? chart.legend.legendItems.map(item => item.text) : [],
  drawn: chart.data.datasets.filter(set => set.data.some(value => value !== null)).map(set => set.label),
  axes: Object.values(chart.scales).map(scale => ({
    title: scale.options.title.text || '', min: scale.min, type: scale.type,
    labels: scale.type === 'category' ? chart.data.labels.length : null, ticks: scale.ticks.length}))}))"""


def table(field):
    """Each CPU row of the page's first CPU table (a stress test's kernels have one of
    their own): the CPU and the named figure as shown."""
    return f"""[...document.querySelector('table.cpus').querySelectorAll('tr[data-cpu]')].map(row => [
  Number(row.dataset.cpu), Number(row.querySelector('[data-field="{field}"]').textContent)])"""


def run(*args):
    outcome = subprocess.run([*cpus.taskset(MEASURED), CLI, *args], capture_output=True, text=True, timeout=300)
    if outcome.returncode != 0:
        raise AssertionError(f"pellucor-cli {' '.join(args)} failed ({outcome.returncode}): {outcome.stderr}")
    return outcome.stdout



def rounds_part_them(cpus):
    """Whether, round by round, the slowest CPU's time over the fastest's has
    a 95 % interval (Student's t on the logs) above 1; one round never does."""
    def means(cpu):
        rounds = cpu["rounds"]
        return [series["mean_us"] for series in rounds["series"]] if rounds else [cpu["mean_us"]]
    ranked = sorted(cpus, key=lambda cpu: statistics.fmean(means(cpu)))
    logs = [math.log(slow / fast) for fast, slow in zip(means(ranked[0]), means(ranked[-1]))]
    if len(logs) < 2:
        return False
    half = scipy.stats.t.ppf(0.975, len(logs) - 1) * statistics.stdev(logs) / math.sqrt(len(logs))
    return statistics.fmean(logs) - half > 0

class PagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="pellucor-html-test-")
        cls.database = os.path.join(cls.folder, "results.db")
        os.makedirs(SCREENSHOTS, exist_ok=True)
        cls.browser = chromium_page.Browser()
        cls.browser.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def measured(self, name, *args):
        """Measures with --json and --html at once: the page and the JSON of one result."""
        page = os.path.join(self.folder, f"{name}.html")
        result = json.loads(run(*args, "--json", "--save", "--database", self.database, "--html", page))
        return page, result

    def opened(self, name, page, dark=False):
        opened = self.browser.open(page, width=1200, height=900, dark=dark)
        self.addCleanup(opened.close)
        opened.screenshot(os.path.join(SCREENSHOTS, f"{name}{'-dark' if dark else ''}.png"))
        self.assertEqual(opened.console_errors, [])
        self.assertEqual(opened.requests, [])
        drawn = opened.evaluate(CHARTS_DRAWN)
        self.assertGreater(drawn["canvases"], 0, drawn)
        self.assertEqual(drawn["declared"], drawn["canvases"], drawn)
        self.assertEqual(drawn["painted"], drawn["canvases"], drawn)
        self.assertTrue(drawn["sized"], drawn)
        self.assertReadableCharts(opened.evaluate(CHARTS_READ))
        return opened

    def assertReadableCharts(self, charts):
        """Every mark in a legend and no legend entry for a series not drawn;
        every time axis from zero, or in per cent; every bar named."""
        for chart in charts:
            with self.subTest(chart=chart["id"]):
                self.assertEqual(chart["legend"], chart["drawn"], chart)
                for axis in chart["axes"]:
                    if "ms" in axis["title"].split() or "ms," in axis["title"]:
                        self.assertTrue(axis["min"] == 0 or "per cent" in axis["title"], axis)
                    if axis["type"] == "category":
                        self.assertEqual(axis["ticks"], axis["labels"], axis)

    def chart(self, opened, name):
        return next(chart for chart in opened.evaluate(CHARTS_READ) if chart["id"] == name)

    def test_per_core_page_shows_every_cpu_as_its_json_has_it(self):
        page, result = self.measured("per-core", "--per-core")
        opened = self.opened("per-core", page)
        self.assertEqual(opened.evaluate(table("mean_us")), [[cpu["cpu"], cpu["mean_us"]] for cpu in result["cpus"]])
        score = opened.evaluate("Number(document.getElementById('score').dataset.us)")
        self.assertAlmostEqual(score, statistics.mean(cpu["mean_us"] for cpu in result["cpus"]), delta=0.5)
        self.assertLess(os.path.getsize(page), 2_000_000)

    def test_per_core_page_marks_what_its_statistics_tell(self):
        """The fastest and the slowest CPU marked when their rounds part
        them, and only then; each CPU not ok named with its verdict, and the
        verdict explained beside the chart; the label in the title."""
        page, result = self.measured("per-core-marks", "--per-core", "--label", "lab bench")
        opened = self.opened("per-core-marks", page)
        separated = rounds_part_them(result["cpus"])
        legend = " ".join(self.chart(opened, "cpus")["legend"])
        self.assertEqual("fastest CPU" in legend, separated, legend)
        self.assertEqual("slowest CPU" in legend, separated, legend)
        labels = opened.evaluate("Chart.getChart('cpus').data.labels")
        explained = opened.evaluate("[...document.querySelectorAll('li[data-verdict]')].map(li => li.dataset.verdict)")
        for cpu in result["cpus"]:
            label = next(label for label in labels if label.startswith(f"CPU {cpu['cpu']} ("))
            verdict = cpu["verdict"]["verdict"]
            self.assertEqual(verdict in label, verdict != "ok", label)
            self.assertEqual(verdict in explained, verdict != "ok", explained)
        self.assertIn("95 % interval of the rounds' mean, " if result["cpus"][0]["rounds"]
                      else "95 % interval from this series' runs only, ", legend)
        self.assertEqual(opened.evaluate("document.title"), f"Pellucor per-core: lab bench, {result['system']['processor']}")
        self.assertIn("lab bench", opened.evaluate("document.querySelector('h1').textContent"))

    def test_stress_page_draws_its_timeline(self):
        page, result = self.measured("stress", "--stress", STRESS_S)
        opened = self.opened("stress", page)
        self.assertEqual(opened.evaluate(table("runs_verified")),
                         [[cpu["cpu"], cpu["runs_verified"]] for cpu in result["cpus"]])
        # A chart of unit times for each kernel whose units the timeline saw.
        axes = opened.evaluate("[...document.querySelectorAll('canvas[id^=\"run-times-\"]')]"
                               ".map(canvas => Chart.getChart(canvas).options.scales.y.title.text)")
        ran = {kernel["name"] for cpu in result["cpus"] for kernel in cpu["kernels"]}
        self.assertTrue(axes)
        self.assertEqual(len(axes), len(set(axes)), axes)
        for axis in axes:
            self.assertIn(axis.removesuffix(": last unit, ms"), ran, axis)

    def test_stress_page_marks_where_a_run_computed_wrongly(self):
        cpu = MEASURED[-1]
        page = os.path.join(self.folder, "stress-wrong.html")
        outcome = subprocess.run([*cpus.taskset(MEASURED), WRONG_RUN_CLI, "--stress", STRESS_S, "--quiet", "--html",
                                  page], capture_output=True, text=True, timeout=120,
                                 env={**os.environ, "PELLUCOR_WRONG_RUN": f"3@{cpu}"})
        self.assertEqual(outcome.returncode, 1, outcome.stderr)
        opened = self.opened("stress-wrong-run", page)
        marks = opened.evaluate("[...document.querySelectorAll('canvas[id^=\"run-times-\"]')]"
                                ".flatMap(canvas => Chart.getChart(canvas).data.datasets)"
                                ".filter(set => set.label === 'wrong run').map(set => set.data.length)")
        self.assertEqual(marks, [1])
        self.assertRegex(opened.evaluate("document.body.textContent"), rf"CPU {cpu}, its run 3, at 0:\d\d into the test")

    def test_a_series_page_has_the_history_and_reads_in_dark_mode(self):
        for _ in range(2):
            run("--quiet", "--save", "--database", self.database)
        page, result = self.measured("series", "--quiet")
        opened = self.opened("series", page)
        self.assertEqual(opened.evaluate("Number(document.getElementById('score').dataset.us)"), result["mean_us"])
        self.assertTrue(opened.evaluate("!!document.getElementById('history')"))
        dark = self.opened("series", page, dark=True)
        background = "getComputedStyle(document.body).backgroundColor"
        self.assertNotEqual(opened.evaluate(background), dark.evaluate(background))

    def saved_quiet(self, database):
        """A series measured here, saved to `database` as result 1 without its
        warnings, whatever else this machine was running: a disturbed result
        has no plain score to rank. Returns it as exported."""
        measured = os.path.join(self.folder, f"measured-{os.path.basename(database)}")
        run("--quiet", "--save", "--database", measured)
        ours = json.loads(run("export", "--all", "--database", measured).splitlines()[0])
        ours["warnings"] = []
        quiet = os.path.join(self.folder, "quiet.jsonl")
        with open(quiet, "w") as stream:
            stream.write(json.dumps(ours) + "\n")
        run("import", quiet, "--database", database)
        return ours

    def others(self, database, names):
        """Other machines' results beside this one's in `database`: copies of
        its first result, each from a host of `names`, a per cent slower than
        the one before."""
        theirs = json.loads(run("export", "--all", "--database", database).splitlines()[0])
        del theirs["label"]
        connection = sqlite3.connect(database)
        with connection:
            for number, name in enumerate(names):
                copy = json.loads(json.dumps(theirs))
                copy["host"].update(name=name, machine_id=f"{number:02x}" * 32)
                copy["mean_us"] = round(theirs["mean_us"] * (1 + 0.01 * number))
                copy["mean_ms"] = round(copy["mean_us"] / 1000)
                connection.execute("INSERT INTO results (taken_at, mode, label, version, engine_digest, result) "
                                   "VALUES (?, ?, NULL, ?, ?, ?)",
                                   (copy["system"]["measured_at"], copy["mode"], copy["system"]["pellucor"]["version"],
                                    copy["system"]["pellucor"]["engine_digest"], json.dumps(copy)))
        connection.close()

    def test_a_ranking_of_sixteen_machines_names_each_apart_from_the_old_processors(self):
        database = os.path.join(self.folder, "sixteen.db")
        self.saved_quiet(database)
        names = [f"node-{number:02d}" for number in range(16)]
        self.others(database, names)
        page = os.path.join(self.folder, "ranking.html")
        run("show", "1", "--database", database, "--html", page)
        opened = self.opened("ranking", page)
        labels = opened.evaluate("Chart.getChart('ranking').data.labels")
        self.assertEqual(sorted(labels), sorted(["This result", *names]))
        # The slowest machine of today fills the axis: no processor of 2003 is on it.
        longest = opened.evaluate("Math.max(...Chart.getChart('ranking').data.datasets.flatMap(set => set.data))")
        self.assertLess(opened.evaluate("Chart.getChart('ranking').scales.x.max"), 2 * longest)
        processors = opened.evaluate("[...document.querySelectorAll('table.reference td:first-child')].map(td => td.textContent)")
        self.assertEqual(len(processors), 8)
        self.assertIn("P4 2400 Northwood", processors)

    def test_a_hostile_host_name_in_the_history_leaves_every_chart_drawn(self):
        """Another node's result in a shared store, from a host whose name would
        make the HTML parser take the rest of the page for chart data."""
        database = os.path.join(self.folder, "hostile.db")
        theirs = self.saved_quiet(database)
        theirs.pop("label", None)
        theirs["host"].update(name="<!--<script>", machine_id="f" * 64)
        connection = sqlite3.connect(database)
        with connection:
            connection.execute("INSERT INTO results (taken_at, mode, label, version, engine_digest, result) "
                               "VALUES (?, ?, NULL, ?, ?, ?)",
                               (theirs["system"]["measured_at"], theirs["mode"], theirs["system"]["pellucor"]["version"],
                                theirs["system"]["pellucor"]["engine_digest"], json.dumps(theirs)))
        connection.close()
        page = os.path.join(self.folder, "hostile-host.html")
        run("show", "1", "--database", database, "--html", page)
        opened = self.opened("hostile-host", page)
        self.assertIn("<!--<script>", opened.evaluate("Chart.getChart('ranking').data.labels"))

    def test_two_results_compared(self):
        for _ in range(2):
            run("--quiet", "--save", "--database", self.database)
        listed = json.loads(run("history", "--json", "--database", self.database))
        first, second = listed[1]["id"], listed[0]["id"]
        page = os.path.join(self.folder, "compare.html")
        run("report", str(first), str(second), "--database", self.database, "--output", page)
        opened = self.opened("compare", page)
        printed = run("compare", str(first), str(second), "--database", self.database)
        conclusion = next(line for line in printed.splitlines() if f" against result {first} (" in line)
        text = opened.evaluate("document.querySelector('pre').textContent")
        self.assertIn(conclusion, text)
        self.assertEqual(opened.evaluate("document.title"), "Pellucor: " + conclusion.split(":")[0].replace("R", "r", 1))

    def test_a_comparison_is_titled_by_its_labels(self):
        database = os.path.join(self.folder, "labelled.db")
        for label in ("stock", "tuned"):
            run("--quiet", "--save", "--database", database, "--label", label)
        page = os.path.join(self.folder, "compare-labelled.html")
        run("report", "1", "2", "--database", database, "--output", page)
        opened = self.opened("compare-labelled", page)
        self.assertEqual(opened.evaluate("document.title"), "Pellucor: tuned against stock")
        self.assertEqual(self.chart(opened, "scores")["legend"], ["stock", "tuned"])


class UnwritableTest(unittest.TestCase):
    def test_a_document_that_cannot_be_written_loses_nothing_else(self):
        folder = tempfile.mkdtemp(prefix="pellucor-html-test-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        for option in ("--html", "--markdown", "--csv"):
            with self.subTest(option=option):
                outcome = subprocess.run([CLI, "--quiet", option, os.path.join(folder, "missing", "out")],
                                         capture_output=True, text=True, timeout=120)
                self.assertEqual(outcome.returncode, 4, outcome.stderr)
                self.assertRegex(outcome.stdout, r"\nMean: \d+ ms")
                self.assertRegex(outcome.stderr, r"^pellucor-cli: the \w+ could not be written to .*/missing/out: .+\n$")
                self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
