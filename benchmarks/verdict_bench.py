"""How far the per-core intervals, verdicts and words can be trusted, from
the real program run again and again:

(a) coverage: how often a CPU's 95 % interval holds the value its series give
    in the long run (the median of every series mean of that CPU in the whole
    benchmark), for the interval of one series' runs (as stored, and labelled
    "from this series' runs") and for the interval over three rounds that
    `--series 3` gives (Student's t over the rounds' means);
(b) identical CPUs, default `--per-core`: how often one is called slow, how
    often a fastest and slowest CPU are named, and how often a suspicion made
    the program measure its confirming rounds;
(c) CPU 1 made SLOWER-PERCENT slower (the test build's PELLUCOR_SLOW_CPU):
    how often it is called slow.

Run it on a quiet machine: other work running beside it is exactly what it
measures. Prints the figures; asserts nothing.

usage: verdict_bench.py PELLUCOR-CLI-WRONG-RUN [REPETITIONS] [SLOWER-PERCENT]
"""
import json
import os
import statistics
import subprocess
import sys
import time

from scipy import stats


def per_core(cli, env, *extra):
    printed = subprocess.run([cli, "--per-core", "--json", "-q", *extra], check=True,
                             capture_output=True, text=True, env=env).stdout
    return json.loads(printed)


def round_means(cpu):
    rounds = cpu["rounds"]
    return [series["mean_us"] for series in rounds["series"]] if rounds else [cpu["mean_us"]]


def t_interval(values):
    mean = statistics.fmean(values)
    half = stats.t.ppf(0.975, len(values) - 1) * statistics.stdev(values) / len(values) ** 0.5
    return mean - half, mean + half


def coverage(cli, repetitions, env):
    taken = [per_core(cli, env, "--series", "3") for _ in range(repetitions)]
    by_cpu = {}
    for result in taken:
        for cpu in result["cpus"]:
            by_cpu.setdefault(cpu["cpu"], []).append(cpu)
    held_runs = held_rounds = total = 0
    spreads = {}
    for number, cpus in by_cpu.items():
        means = [mean for cpu in cpus for mean in round_means(cpu)]
        centre = statistics.median(means)
        spreads[number] = statistics.stdev(means) / centre
        for cpu in cpus:
            low, high = cpu["statistics"]["mean_ci95_us"]
            held_runs += low <= centre <= high
            low, high = t_interval(round_means(cpu))
            held_rounds += low <= centre <= high
            total += 1
    return held_runs, held_rounds, total, spreads


def verdicts(cli, repetitions, env, cpu=None):
    judged = slow = confirmed = 0
    started = time.monotonic()
    for _ in range(repetitions):
        result = per_core(cli, env)
        confirmed += any(entry["rounds"] for entry in result["cpus"])
        for entry in result["cpus"]:
            if cpu is None or entry["cpu"] == cpu:
                judged += 1
                slow += entry["verdict"]["verdict"] == "slow"
    return judged, slow, confirmed, (time.monotonic() - started) / repetitions


def named_rate(cli, repetitions, env):
    named = 0
    for _ in range(repetitions):
        printed = subprocess.run([cli, "--per-core"], capture_output=True, text=True,
                                 env=env).stdout
        named += "Fastest: CPU" in printed
    return named


def share(count, total):
    return f"{count}/{total} ({100.0 * count / total:.0f} %)"


def main():
    cli = sys.argv[1]
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 24
    slower = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
    quiet_env = {k: v for k, v in os.environ.items() if k != "PELLUCOR_SLOW_CPU"}
    print(f"load average before: {os.getloadavg()}, {os.cpu_count()} CPUs")

    held_runs, held_rounds, total, spreads = coverage(cli, repetitions, quiet_env)
    print(f"(a) {repetitions} runs of --per-core --series 3; series means' spread (sd/median): "
          + ", ".join(f"CPU {cpu} {100 * s:.2f} %" for cpu, s in spreads.items()))
    print(f"    long-run value inside one series' runs interval: {share(held_runs, total)}; "
          f"inside the three rounds' interval: {share(held_rounds, total)}")

    judged, slow, confirmed, seconds = verdicts(cli, repetitions, quiet_env)
    named = named_rate(cli, repetitions, quiet_env)
    print(f"(b) identical CPUs, --per-core: called slow {share(slow, judged)}; fastest and "
          f"slowest named {share(named, repetitions)}; confirming rounds measured "
          f"{share(confirmed, repetitions)}; {seconds:.1f} s a run")

    slowed_env = dict(quiet_env, PELLUCOR_SLOW_CPU=f"1@{slower:g}")
    judged, slow, confirmed, seconds = verdicts(cli, repetitions, slowed_env, cpu=1)
    print(f"(c) CPU 1 made {slower:g} % slower: called slow {share(slow, judged)}; confirming "
          f"rounds measured {share(confirmed, repetitions)}; {seconds:.1f} s a run")
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
