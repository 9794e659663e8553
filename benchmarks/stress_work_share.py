"""How much of a stress test is timed, checked work: a real stress test of
every kernel this processor runs, and the sum of its CPUs' work (each unit
timed and checked, as the result's work_s keeps it) over CPUs x wall time.
What is left is pinning, preparing each worker's kernels, the watcher's
looks between units and the end of the test. Prints the figures; asserts
nothing. Run it on a quiet machine.

usage: stress_work_share.py PELLUCOR-CLI [DURATION] [EXTRA OPTION...]
       stress_work_share.py build/release/cli/pellucor-cli 20s --cycle 5
"""
import json
import subprocess
import sys
import time


def main():
    cli = sys.argv[1]
    duration = sys.argv[2] if len(sys.argv) > 2 else "20s"
    extra = sys.argv[3:]
    started = time.monotonic()
    outcome = subprocess.run([cli, "--stress", duration, "--json", "--quiet", *extra],
                             capture_output=True, text=True, check=False)
    process_s = time.monotonic() - started
    result = json.loads(outcome.stdout)
    cpus = result["cpus"]
    work_s = sum(cpu["work_s"] or 0.0 for cpu in cpus)
    test_s = result["duration_s"]
    # One CPU at a time: only one CPU works at any moment.
    working = 1 if result["cycle_s"] else len(cpus)
    units = {}
    for cpu in cpus:
        for kernel in cpu["kernels"]:
            units[kernel["name"]] = units.get(kernel["name"], 0) + kernel["units_verified"]
    print(f"exit status {outcome.returncode}; {len(cpus)} CPUs, kernels {units}")
    print(f"test {test_s:.3f} s (process {process_s:.3f} s), work {work_s:.3f} CPU-seconds")
    print(f"timed, checked work: {100 * work_s / (working * test_s):.2f} % of "
          f"{working} CPU(s) x the test's time; {100 * work_s / (working * process_s):.2f} % of "
          f"the process's wall time")


if __name__ == "__main__":
    main()
