"""How far the program's intervals, comparisons and verdicts can be trusted,
from the real program run again and again at normal priority, as anyone but
root runs it (as nobody, from a copy, where this script runs as root, which
would get real-time priority). Every history, calibration and stress journal
is one of the script's own, in a fresh folder: nothing of the user's is read.

(a) coverage: COUNT consecutive `--cpu N --json` series on one CPU; the
    long-run value is the median of every series mean they gave (every
    round's, with --series 3). How many of the COUNT results'
    `statistics.long_run_ci95_us` hold it: with an empty history (a fresh
    `--database` file, so the default variation applies) and with each
    result saved to the history (`--save`), so that later ones estimate the
    variation from the earlier ones; once single series, once `--series 3`
    (then also the rounds' `rounds.long_run_ci95_us`, where there is one).
    For contrast, how many runs' intervals (`statistics.mean_ci95_us`, the
    first round's) and rounds' intervals (`rounds.means_ci95_us`) hold it;
    the means' spread (standard deviation, and 1.4826 median absolute
    deviations, over the median), the intervals' median half-width, and
    where the results say their variation came from.
(b) compare: PAIRS pairs of identical back-to-back `--cpu N` series saved
    to one history, each pair then `compare A B --json`: how often
    `tested.significant` is true, and how often `faster` names a side; single
    series and `--series 3`.
(c) slowdown found: on a few CPUs (taskset), REPETITIONS `--per-core` runs
    of the test build with one CPU SLOWER percent slower
    (PELLUCOR_SLOW_CPU): how often that CPU is called slow, and how often
    another CPU is called slow or throttled. Then a co-runner (a busy loop
    in Python pinned to that CPU at normal priority), first sharing the CPU
    throughout, then 50 ms on and 50 ms off, during SHARED `--cpu N`
    series and SHARED `--per-core` runs: how often the result names the
    disturbance (a busy warning; in per-core, that CPU's verdict disturbed or
    a busy warning) and how often it says slow or throttled instead
    (the series' throttled warning; any CPU's verdict).
(d) outliers: RESULTS quiet `--per-core --save` results of the few CPUs in
    one history, `outliers --json` after each: how many exit 0, and what the
    others named. Then a synthetic fleet: MACHINES x 3 real `--cpu N` series,
    exported, dealt out to MACHINES hosts of this processor model (host
    names and machine ids rewritten) with the last host's runs made SLOWER
    percent slower, imported into a fresh history: whether `outliers`
    names that machine among its `slow_machines`, and whether it names a
    sibling ("not available" where the program has no such section).
(e) quiet per-core: QUIET-RUNS `--per-core --json` runs over every CPU this
    script may use: how many runs call a CPU slow or throttled, how many
    CPUs are disturbed, how often a fastest CPU is named ("Fastest: CPU" in
    the run's Markdown) and how often confirming rounds were measured.

At the end, one table: each target, what was measured, the goal. A field
the program does not write yet is "field missing", never a crash. Run it on
a quiet machine: other work running beside it is exactly what it measures.
Prints the figures; asserts nothing. A full run takes about half an hour on
a busy 15-CPU virtual machine, less on a quiet one; --quick about four
minutes.

usage: verdict_bench.py PELLUCOR-CLI [SECTION ...] [--quick] [--wrong-run PROGRAM]
           [--cpu N] [--cpus LIST] [--count N] [--pairs N] [--repetitions N] [--shared N]
           [--results N] [--machines N] [--quiet-runs N] [--slower PERCENT]
       SECTION: coverage compare slowdown outliers quiet (all by default)
       verdict_bench.py build/release/cli/pellucor-cli --quick
       verdict_bench.py build/release/cli/pellucor-cli compare --pairs 10
"""
import argparse
import collections
import contextlib
import copy
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import cpus as allowed_cpus  # noqa: E402
from history_cli import half_even_mean  # noqa: E402

NOBODY = 65534
MISSING = "field missing"
SECTIONS = ("coverage", "compare", "slowdown", "outliers", "quiet")
FULL = {"count": 30, "pairs": 40, "repetitions": 20, "shared": 10, "results": 10, "machines": 5,
        "quiet_runs": 20}
QUICK = {"count": 6, "pairs": 4, "repetitions": 3, "shared": 3, "results": 3, "machines": 5,
         "quiet_runs": 2}
HARDWARE_VERDICTS = {"slow", "throttled"}


class Workspace:
    """A folder of the script's own, with copies of the programs that an
    unprivileged user can run, and fresh homes inside it."""

    def __init__(self, folder):
        self.folder = folder
        self.as_nobody = os.geteuid() == 0
        self.homes = 0

    def program(self, path):
        if not self.as_nobody:
            return os.path.abspath(path)
        folder = os.path.join(self.folder, "bin")
        os.makedirs(folder, mode=0o755, exist_ok=True)
        copied = os.path.join(folder, os.path.basename(path))
        shutil.copy(path, copied)
        os.chmod(copied, 0o755)
        return copied

    def open_folder(self, *parts):
        """A folder that the program, run as nobody, may write into."""
        path = os.path.join(self.folder, *parts)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, 0o777)
        return path

    def home(self):
        self.homes += 1
        return Home(self, f"home{self.homes}")


class Home:
    """A user who never ran the program: no history, no calibration, no
    stress journal; `database` names a history file that is not there yet."""

    def __init__(self, workspace, name):
        self.folder = workspace.open_folder(name)
        self.database = os.path.join(self.folder, "results.db")
        self.env = {"HOME": self.folder, "LC_ALL": "C.UTF-8", "LANGUAGE": "",
                    "PELLUCOR_STATE_DIR": workspace.open_folder(name, "state", "pellucor")}
        for variable, part in (("XDG_DATA_HOME", "data"), ("XDG_STATE_HOME", "state"),
                               ("XDG_CONFIG_HOME", "config")):
            self.env[variable] = workspace.open_folder(name, part)

    def path(self, name):
        return os.path.join(self.folder, name)


class Program:
    """One build of pellucor-cli, run in a home's environment."""

    def __init__(self, workspace, path):
        self.path = workspace.program(path)
        self.as_nobody = workspace.as_nobody
        self.inherited = {name: value for name, value in os.environ.items()
                          if not name.startswith(("PELLUCOR_", "XDG_", "PG", "LC_", "LANG"))}

    def run(self, home, *args, on=None, env=None, succeeded=(0,)):
        prefix = allowed_cpus.taskset(on) if on else ()
        user = {"user": NOBODY, "group": NOBODY, "extra_groups": []} if self.as_nobody else {}
        outcome = subprocess.run([*prefix, self.path, *args], capture_output=True, text=True,
                                 timeout=900, env={**self.inherited, **home.env, **(env or {})},
                                 **user)
        if outcome.returncode not in succeeded:
            sys.stderr.write(outcome.stderr)
            raise subprocess.CalledProcessError(outcome.returncode, [self.path, *args])
        return outcome

    def result(self, home, *args, **options):
        return json.loads(self.run(home, *args, "--json", "--quiet", **options).stdout)


# --- Reading results ---------------------------------------------------------

def at(json_value, *path):
    """The value at `path` (keys and indexes), or MISSING where the program
    writes no such field; a field present as null is None."""
    for key in path:
        if json_value is None:
            return None
        if isinstance(json_value, dict) and key not in json_value:
            return MISSING
        json_value = json_value[key]
    return json_value


def warning_codes(result):
    return [warning["code"] for warning in result["warnings"]]


def series_means(result):
    rounds = result["rounds"]
    return [series["mean_us"] for series in rounds["series"]] if rounds else [result["mean_us"]]


def variation_sources(result):
    """Where a result says its variation came from: every "source" of a
    "variation" object anywhere in it."""
    found = []
    if isinstance(result, dict):
        variation = result.get("variation")
        if isinstance(variation, dict) and "source" in variation:
            found.append(variation["source"])
        for value in result.values():
            found += variation_sources(value)
    elif isinstance(result, list):
        for value in result:
            found += variation_sources(value)
    return found


def disturbed_warnings(outliers):
    """What made the results that `outliers` names disturbed: "busy 3, spread 1"."""
    counted = collections.Counter(warning for entry in outliers.get("disturbed", [])
                                  for warning in entry["warnings"])
    return ", ".join(f"{warning} {number}" for warning, number in counted.most_common()) or "-"


def verdicts(result):
    return {entry["cpu"]: entry["verdict"]["verdict"] for entry in result["cpus"]}


# --- Figures -----------------------------------------------------------------

def share(count, total):
    if count is None:
        return MISSING
    return f"{count}/{total} ({100.0 * count / total:.0f} %)" if total else "0/0"


def holding(intervals, centre):
    """How many of `intervals` hold `centre`; None where the field is missing
    from any of them."""
    if any(interval is MISSING for interval in intervals):
        return None
    return sum(interval is not None and interval[0] <= centre <= interval[1]
               for interval in intervals)


def median_half_width(intervals, centre):
    if any(interval is MISSING for interval in intervals):
        return MISSING
    widths = [(high - low) / 2 / centre for low, high in filter(None, intervals)]
    return f"{100 * statistics.median(widths):.2f} %" if widths else "-"


def goal(relation, least, of, count):
    """">= 27 of 30", and what it comes to for a count other than 30."""
    stated = f"{relation} {least} of {of}"
    return stated if count == of else f"{stated} ({least * count / of:.1f} of {count})"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, target, measured, goal):
        self.rows.append((target, measured, goal))

    def print(self):
        if not self.rows:
            return
        widths = [max(len(row[column]) for row in self.rows + [("target", "measured", "goal")])
                  for column in range(3)]
        print()
        for row in [("target", "measured", "goal")] + self.rows:
            print(" | ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


# --- (a) coverage ------------------------------------------------------------

def coverage(cli, workspace, cpu, count, table):
    for rounds in (1, 3):
        for saved in (False, True):
            home = workspace.home()
            extra = ["--save"] if saved else []
            results = [cli.result(home, "--cpu", str(cpu), "--series", str(rounds), *extra,
                                  "--database", home.database) for _ in range(count)]
            history = "a history of this host" if saved else "the default alone"
            shape = "single series" if rounds == 1 else "--series 3"
            held = report_coverage(results, f"{shape}, {history}")
            table.add(f"long_run_ci95_us holds the median ({shape}, {history})",
                      share(held, count), goal(">=", 27, 30, count))


def report_coverage(results, name):
    """Prints one variant's figures; how many long-run intervals held the
    median, None where the field is missing."""
    means = [mean for result in results for mean in series_means(result)]
    centre = statistics.median(means)
    count = len(results)
    long_run = [at(result, "statistics", "long_run_ci95_us") for result in results]
    runs = [at(result, "statistics", "mean_ci95_us") for result in results]
    held = holding(long_run, centre)
    sources = collections.Counter(source for result in results for source in variation_sources(result))
    scaled_mad = 1.4826 * statistics.median(abs(mean - centre) for mean in means)
    print(f"(a) {count} series on one CPU, {name}: means' spread "
          f"{100 * statistics.stdev(means) / centre:.2f} % (sd/median of {len(means)}), "
          f"{100 * scaled_mad / centre:.2f} % (scaled MAD/median)")
    print(f"    median inside statistics.long_run_ci95_us: {share(held, count)}, half-width "
          f"{median_half_width(long_run, centre)}; inside the runs' mean_ci95_us: "
          f"{share(holding(runs, centre), count)}, half-width {median_half_width(runs, centre)}")
    if results[0]["rounds"]:
        rounds_long = [at(result, "rounds", "long_run_ci95_us") for result in results]
        rounds_runs = [at(result, "rounds", "means_ci95_us") for result in results]
        print(f"    inside rounds.long_run_ci95_us: {share(holding(rounds_long, centre), count)}; "
              f"inside the rounds' means_ci95_us: {share(holding(rounds_runs, centre), count)}, "
              f"half-width {median_half_width(rounds_runs, centre)}")
    print("    variation from: " + (", ".join(f"{source} {number}" for source, number in
                                             sources.most_common()) or "not in the results"))
    return held


# --- (b) compare -------------------------------------------------------------

def compare(cli, workspace, cpu, pairs, table):
    for rounds in (1, 3):
        home = workspace.home()
        significant = faster = untested = disturbed = 0
        percents = []
        for _ in range(pairs):
            for _ in range(2):
                cli.run(home, "--cpu", str(cpu), "--series", str(rounds), "--save", "--quiet",
                        "--database", home.database)
            newest = json.loads(cli.run(home, "history", "--json", "--database", home.database).stdout)
            second, first = newest[0]["id"], newest[1]["id"]
            compared = json.loads(cli.run(home, "compare", str(first), str(second), "--json",
                                          "--database", home.database).stdout)
            tested = compared["tested"]
            untested += tested is None
            significant += bool(tested and tested["significant"])
            faster += compared["faster"] is not None
            disturbed += "disturbed_result" in warning_codes(compared)
            if tested:
                percents.append(abs(tested["percent"]))
        shape = "single series" if rounds == 1 else "--series 3"
        print(f"(b) {pairs} pairs of identical {shape} compared: significant {share(significant, pairs)}; "
              f"faster named {share(faster, pairs)}; not tested {untested}; warned disturbed "
              f"{disturbed}; median |difference| "
              + (f"{statistics.median(percents):.2f} %" if percents else "-"))
        table.add(f"compare of identical results significant ({shape})", share(significant, pairs),
                  goal("<=", 2, 40, pairs))


# --- (c) slowdown found ------------------------------------------------------

BUSY_LOOP = "while True: pass"
DUTY_CYCLE = ("import time\n"
              "while True:\n"
              "    until = time.monotonic() + 0.05\n"
              "    while time.monotonic() < until: pass\n"
              "    time.sleep(0.05)\n")


@contextlib.contextmanager
def co_runner(cpu, code):
    """A Python loop pinned to `cpu` at normal priority, as a build or a cron
    job would be, while the block runs."""
    busy = subprocess.Popen([sys.executable, "-c", code],
                            preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
    try:
        time.sleep(0.2)  # under way before the measurement starts
        yield
    finally:
        busy.kill()
        busy.wait()


def slow_cpu_found(slowed_cli, workspace, few, repetitions, slower, table):
    home = workspace.home()
    slowed = few[-1]
    found = disturbed = wrongly = 0
    for _ in range(repetitions):
        verdict = verdicts(slowed_cli.result(home, "--per-core", on=few,
                                             env={"PELLUCOR_SLOW_CPU": f"{slowed}@{slower:g}"}))
        found += verdict[slowed] == "slow"
        disturbed += verdict[slowed] == "disturbed"
        wrongly += any(verdict[cpu] in HARDWARE_VERDICTS for cpu in few if cpu != slowed)
    print(f"(c) CPU {slowed} of {few} made {slower:g} % slower, --per-core: slow "
          f"{share(found, repetitions)}, disturbed {disturbed}; runs calling another CPU slow or "
          f"throttled {share(wrongly, repetitions)}")
    table.add(f"slow CPU ({slower:g} %) called slow, --per-core", share(found, repetitions), ">= 95 %")
    table.add("its neighbours called slow or throttled", share(wrongly, repetitions), "0")


def co_runner_named(cli, workspace, few, repetitions, table):
    home = workspace.home()
    busy = few[-1]
    for shape, code in (("sharing the CPU", BUSY_LOOP), ("50 ms on / 50 ms off", DUTY_CYCLE)):
        named = hardware = 0
        for _ in range(repetitions):
            with co_runner(busy, code):
                codes = warning_codes(cli.result(home, "--cpu", str(busy)))
            named += "busy" in codes
            hardware += "throttled" in codes
        print(f"(c) a co-runner {shape} on CPU {busy}, --cpu {busy}: busy warning "
              f"{share(named, repetitions)}; throttled warning {share(hardware, repetitions)}")
        table.add(f"co-runner ({shape}) named, --cpu", share(named, repetitions), ">= 95 %")
        table.add(f"co-runner ({shape}): throttled, --cpu", share(hardware, repetitions), "0")
        named = disturbed = hardware = elsewhere = 0
        for _ in range(repetitions):
            with co_runner(busy, code):
                result = cli.result(home, "--per-core", on=few)
            verdict = verdicts(result)
            named += verdict[busy] == "disturbed" or "busy" in warning_codes(result)
            disturbed += verdict[busy] == "disturbed"
            hardware += verdict[busy] in HARDWARE_VERDICTS
            elsewhere += any(verdict[cpu] in HARDWARE_VERDICTS for cpu in few if cpu != busy)
        print(f"(c) a co-runner {shape} on CPU {busy} of {few}, --per-core: named (disturbed or "
              f"busy) {share(named, repetitions)}, its verdict disturbed {disturbed}; slow or throttled "
              f"{share(hardware, repetitions)}; another CPU slow or throttled "
              f"{share(elsewhere, repetitions)}")
        table.add(f"co-runner ({shape}) named, --per-core", share(named, repetitions), ">= 95 %")
        table.add(f"co-runner ({shape}): its CPU slow/throttled", share(hardware, repetitions), "0")


# --- (d) outliers ------------------------------------------------------------

def quiet_outliers(cli, workspace, few, results, table):
    home = workspace.home()
    statuses = []
    named = collections.Counter()
    outliers = {}
    for _ in range(results):
        cli.run(home, "--per-core", "--save", "--quiet", "--database", home.database, on=few)
        outcome = cli.run(home, "outliers", "--json", "--database", home.database, succeeded=(0, 1))
        statuses.append(outcome.returncode)
        outliers = json.loads(outcome.stdout)
        for section, entries in outliers.items():
            if isinstance(entries, list) and entries:
                named[section] += 1
    zero = statuses.count(0)
    print(f"(d) {results} quiet --per-core results of CPUs {few}, outliers after each: exit 0 "
          f"{share(zero, results)}; statuses {statuses}; sections naming something: "
          + (", ".join(f"{section} {number} times" for section, number in named.items()) or "none")
          + f"; the last one's disturbed results by warning: {disturbed_warnings(outliers)}")
    table.add("outliers on quiet per-core results exits 0", share(zero, results),
              goal(">=", 9, 10, results))


def slower_series(line, factor):
    """An exported series result with every run `factor` times as long, and
    the figures import checks worked out anew; the statistics, which the
    writer works out itself, left out."""
    for series in [line] + (line["rounds"]["series"] if line["rounds"] else []):
        series["runs_us"] = [round(run * factor) for run in series["runs_us"]]
        series["runs_ms"] = [round(run / 1000) for run in series["runs_us"]]
        series["mean_us"] = half_even_mean(series["runs_us"])
        series["mean_ms"] = half_even_mean(series["runs_ms"])
        series.pop("statistics", None)
    if line["rounds"]:
        line["rounds"] = {"series": line["rounds"]["series"]}


def fleet_file(exported, machines, slower, path):
    """The exported lines dealt out to `machines` hosts of one model, the
    last one's runs `slower` percent slower; the names of the hosts."""
    names = [f"fleet-{number + 1}" for number in range(machines)]
    lines = []
    for index, exported_line in enumerate(exported):
        line = copy.deepcopy(exported_line)
        machine = index % machines
        line["host"].update(name=names[machine], machine_id=f"{machine + 1:064x}")
        if machine == machines - 1:
            slower_series(line, 1 + slower / 100)
        lines.append(json.dumps(line))
    with open(path, "w") as stream:
        stream.write("\n".join(lines) + "\n")
    os.chmod(path, 0o644)
    return names


def series_medians(cli, home, database):
    machines = json.loads(cli.run(home, "machines", "--json", "--database", database).stdout)
    return [(host["name"], host["modes"]["series"]["median_us"])
            for model in machines["models"] for host in model["hosts"] if "series" in host["modes"]]


def slow_machine_named(cli, workspace, cpu, machines, slower, table):
    home = workspace.home()
    # Pinned: an unpinned series counts others' work on every CPU it may
    # run on, so that a build anywhere on the machine disturbs it.
    for _ in range(3 * machines):
        cli.run(home, "--cpu", str(cpu), "--save", "--quiet", "--database", home.database)
    exported = [json.loads(line) for line in
                cli.run(home, "export", "--all", "--database", home.database).stdout.splitlines()]
    names = fleet_file(exported, machines, slower, home.path("fleet.jsonl"))
    fleet = home.path("fleet.db")
    cli.run(home, "import", home.path("fleet.jsonl"), "--database", fleet)
    print("(d) the fleet's series medians (machines --json): " + ", ".join(
        f"{name} {median / 1000:.2f} ms" for name, median in series_medians(cli, home, fleet)))
    outcome = cli.run(home, "outliers", "--json", "--database", fleet, succeeded=(0, 1))
    outliers = json.loads(outcome.stdout)
    slow_machines = outliers.get("slow_machines", MISSING)
    if slow_machines is MISSING:
        slowed_named = sibling_named = "not available"
    else:
        said = [json.dumps(entry) for entry in slow_machines]
        ids = [f"{number + 1:064x}" for number in range(machines)]
        mentions = [any(name in entry or key in entry for entry in said)
                    for name, key in zip(names, ids)]
        slowed_named = "named" if mentions[-1] else "not named"
        sibling_named = f"{sum(mentions[:-1])} of {machines - 1}"
    print(f"(d) a fleet of {machines} machines x 3 series, {names[-1]} {slower:g} % slower: "
          f"outliers exit {outcome.returncode}; in slow_machines: {names[-1]} {slowed_named}, "
          f"siblings {sibling_named}; disturbed results named by warning: "
          f"{disturbed_warnings(outliers)}")
    table.add(f"a machine {slower:g} % slower than its siblings", slowed_named, "named")
    table.add("its siblings named", sibling_named, "none")


# --- (e) quiet per-core ------------------------------------------------------

def quiet_per_core(cli, workspace, runs, table):
    home = workspace.home()
    hardware = disturbed = fastest = confirmed = judged = 0
    started = time.monotonic()
    for _ in range(runs):
        result = cli.result(home, "--per-core", "--markdown", home.path("run.md"))
        with open(home.path("run.md"), encoding="utf-8") as page:
            fastest += "Fastest: CPU" in page.read()
        verdict = verdicts(result)
        judged += len(verdict)
        hardware += any(value in HARDWARE_VERDICTS for value in verdict.values())
        disturbed += sum(value == "disturbed" for value in verdict.values())
        confirmed += any(entry["rounds"] for entry in result["cpus"])
    seconds = (time.monotonic() - started) / runs
    print(f"(e) {runs} quiet --per-core runs over {len(allowed_cpus.ALLOWED)} CPUs: runs calling a CPU "
          f"slow or throttled {share(hardware, runs)}; CPUs disturbed {share(disturbed, judged)}; "
          f"fastest named {share(fastest, runs)}; confirming rounds {share(confirmed, runs)}; "
          f"{seconds:.1f} s a run")
    table.add("quiet --per-core runs calling a CPU slow/throttled", share(hardware, runs), "0")
    table.add("quiet --per-core runs naming a fastest CPU", share(fastest, runs), "(figure)")


# --- The command line --------------------------------------------------------

def wrong_run_beside(cli):
    """The test build of the same build tree: the folder above `cli` that
    holds CMakeCache.txt, then tests/support/fault."""
    folder = os.path.dirname(os.path.abspath(cli))
    while folder != os.path.dirname(folder):
        if os.path.exists(os.path.join(folder, "CMakeCache.txt")):
            return os.path.join(folder, "tests", "support", "fault", "pellucor-cli-wrong-run")
        folder = os.path.dirname(folder)
    return None


def parsed_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("cli", help="pellucor-cli, e.g. build/release/cli/pellucor-cli")
    parser.add_argument("sections", nargs="*", metavar="SECTION",
                        help="the sections to run, all by default: " + " ".join(SECTIONS))
    parser.add_argument("--quick", action="store_true", help="small counts: a few minutes")
    parser.add_argument("--wrong-run", help="the test build, for (c); by default the build tree's")
    parser.add_argument("--cpu", type=int, default=allowed_cpus.ALLOWED[-1],
                        help="the CPU of (a), (b), the --cpu series of (c) and the fleet of (d)")
    parser.add_argument("--cpus", help="the few CPUs of (c) and (d), e.g. 4,5,6; the last named is "
                                       "slowed or shared (by default the last three allowed)")
    parser.add_argument("--slower", type=float, default=10.0, help="per cent, for (c) and (d)")
    for name, help_text in (("count", "series of each variant of (a)"), ("pairs", "pairs of (b)"),
                            ("repetitions", "runs of (c) with a CPU slowed"),
                            ("shared", "runs of (c) with a co-runner, of each shape and mode"),
                            ("results", "per-core results of (d)"),
                            ("machines", "machines of (d)'s fleet"),
                            ("quiet_runs", "per-core runs of (e)")):
        parser.add_argument("--" + name.replace("_", "-"), type=int, help=help_text)
    arguments = parser.parse_args()
    unknown = set(arguments.sections) - set(SECTIONS)
    if unknown:
        parser.error(f"no section {', '.join(sorted(unknown))}; the sections: {' '.join(SECTIONS)}")
    for name, value in (QUICK if arguments.quick else FULL).items():
        if getattr(arguments, name) is None:
            setattr(arguments, name, value)
    arguments.few = ([int(cpu) for cpu in arguments.cpus.split(",")] if arguments.cpus
                     else allowed_cpus.ALLOWED[-3:])
    arguments.sections = arguments.sections or list(SECTIONS)
    return arguments


def run_section(section, arguments, workspace, table):
    cli = Program(workspace, arguments.cli)
    if section == "coverage":
        coverage(cli, workspace, arguments.cpu, arguments.count, table)
    elif section == "compare":
        compare(cli, workspace, arguments.cpu, arguments.pairs, table)
    elif section == "slowdown":
        wrong_run = arguments.wrong_run or wrong_run_beside(arguments.cli)
        if not wrong_run or not os.path.exists(wrong_run):
            print(f"(c) no test build pellucor-cli-wrong-run at {wrong_run}: name it with --wrong-run")
            return
        slow_cpu_found(Program(workspace, wrong_run), workspace, arguments.few,
                       arguments.repetitions, arguments.slower, table)
        co_runner_named(cli, workspace, arguments.few, arguments.shared, table)
    elif section == "outliers":
        quiet_outliers(cli, workspace, arguments.few, arguments.results, table)
        slow_machine_named(cli, workspace, arguments.cpu, arguments.machines, arguments.slower,
                           table)
    else:
        quiet_per_core(cli, workspace, arguments.quiet_runs, table)


def main():
    arguments = parsed_arguments()
    print(f"load average before: {os.getloadavg()}, {os.cpu_count()} CPUs; "
          + ("as nobody (this script runs as root)" if os.geteuid() == 0 else "as this user"))
    table = Table()
    with tempfile.TemporaryDirectory(prefix="pellucor-verdict-bench-") as folder:
        os.chmod(folder, 0o755)
        workspace = Workspace(folder)
        for section in arguments.sections:
            started = time.monotonic()
            run_section(section, arguments, workspace, table)
            print(f"    {section}: {time.monotonic() - started:.0f} s; load average {os.getloadavg()}")
    table.print()


if __name__ == "__main__":
    main()
