"""How far the per-core verdicts and words can be trusted, from the real
program run again and again: (a) how often a CPU's 95 % interval holds the
median of all its series' means, for the interval of one series' runs (as
stored) and for the long-run interval that verdicts rest on (as the CSV
gives it); (b) how often identical CPUs are called slow or named fastest and
slowest; (c) how often a CPU made 5 % slower is called slow. Each figure
also under the rule of the runs' interval alone, for comparison. Run it on
a quiet machine: other work running beside it is exactly what it measures.
Prints the figures; asserts nothing.

usage: verdict_bench.py PELLUCOR-CLI-WRONG-RUN [REPETITIONS] [SLOWER-PERCENT]
(the test build's program, whose PELLUCOR_SLOW_CPU makes one CPU slower)
"""
import csv
import json
import os
import statistics
import subprocess
import sys
import tempfile


def per_core(cli, folder, env):
    csv_path = os.path.join(folder, "result.csv")
    markdown_path = os.path.join(folder, "result.md")
    printed = subprocess.run(
        [cli, "--per-core", "--json", "-q", "--csv", csv_path, "--markdown", markdown_path],
        check=True, capture_output=True, text=True, env=env).stdout
    result = json.loads(printed)
    with open(csv_path, newline="") as file:
        long_run = {int(row["cpu"]): (float(row["ci95_low_us"]), float(row["ci95_high_us"]))
                    for row in csv.DictReader(file)}
    with open(markdown_path) as file:
        named = any(line.startswith("Fastest:") for line in file)
    return result, long_run, named


def runs_only_slow(cpus):
    """The slow rule on each series' own interval: what was said before."""
    median = statistics.median(cpu["mean_us"] for cpu in cpus)
    return [cpu["statistics"]["mean_ci95_us"][0] > median and cpu["mean_us"] / median - 1 >= 0.01
            for cpu in cpus]


def overlapping(intervals):
    lows, highs = zip(*intervals)
    return min(highs) >= max(lows)


def repeat(cli, repetitions, env):
    taken = []
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(repetitions):
            taken.append(per_core(cli, folder, env))
    return taken


def coverage(taken):
    by_cpu = {}
    for result, long_run, _ in taken:
        for cpu in result["cpus"]:
            by_cpu.setdefault(cpu["cpu"], []).append(
                (cpu["mean_us"], cpu["statistics"]["mean_ci95_us"], long_run[cpu["cpu"]]))
    held = {"runs": 0, "long-run": 0}
    total = 0
    for series in by_cpu.values():
        centre = statistics.median(mean for mean, _, _ in series)
        for _, runs, long in series:
            held["runs"] += runs[0] <= centre <= runs[1]
            held["long-run"] += long[0] <= centre <= long[1]
            total += 1
    spread = {cpu: statistics.stdev(m for m, _, _ in s) / statistics.median(m for m, _, _ in s)
              for cpu, s in by_cpu.items()}
    return held, total, spread


def share(count, total):
    return f"{count}/{total} ({100.0 * count / total:.0f} %)"


def verdict_rates(taken, cpu=None):
    judged = slow = slow_before = named = named_overlapping = 0
    for result, long_run, was_named in taken:
        before = runs_only_slow(result["cpus"])
        for index, entry in enumerate(result["cpus"]):
            if cpu is not None and entry["cpu"] != cpu:
                continue
            judged += 1
            slow += entry["verdict"]["verdict"] == "slow"
            slow_before += before[index]
        named += was_named
        named_overlapping += was_named and overlapping(long_run.values())
    return judged, slow, slow_before, named, named_overlapping


def main():
    cli = sys.argv[1]
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 24
    slower = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
    quiet_env = {k: v for k, v in os.environ.items() if k != "PELLUCOR_SLOW_CPU"}
    print(f"load average before: {os.getloadavg()}, {os.cpu_count()} CPUs")

    quiet = repeat(cli, repetitions, quiet_env)
    held, total, spread = coverage(quiet)
    print(f"(a) {repetitions} per-core runs; series means' spread (sd/median) by CPU: "
          + ", ".join(f"CPU {cpu} {100 * s:.2f} %" for cpu, s in spread.items()))
    print(f"    the median of all means inside the runs' own 95 % interval: "
          f"{share(held['runs'], total)}; inside the long-run 95 % interval: "
          f"{share(held['long-run'], total)}")
    judged, slow, slow_before, named, named_overlapping = verdict_rates(quiet)
    print(f"(b) identical CPUs called slow: {share(slow, judged)} "
          f"(on the runs' interval alone: {share(slow_before, judged)}); fastest and slowest "
          f"named in {share(named, repetitions)} runs, {named_overlapping} of them with "
          f"overlapping intervals (before: named in every run)")

    slowed_env = dict(quiet_env, PELLUCOR_SLOW_CPU=f"1@{slower:g}")
    slowed = repeat(cli, repetitions, slowed_env)
    judged, slow, slow_before, named, _ = verdict_rates(slowed, cpu=1)
    print(f"(c) CPU 1 made {slower:g} % slower called slow: {share(slow, judged)} "
          f"(on the runs' interval alone: {share(slow_before, judged)}); fastest and slowest "
          f"named in {share(named, repetitions)} runs")
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
