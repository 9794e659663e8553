"""Times the fleet's commands on a SQLite history of 10,000 results from 500
hosts: importing them, then `machines` and `outliers` over them. Prints the
figures; asserts nothing.

usage: fleet_bench.py PELLUCOR-CLI [RESULTS] [HOSTS]
"""
import copy
import json
import os
import subprocess
import sys
import tempfile
import time

cli = sys.argv[1]
results = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000
hosts = int(sys.argv[3]) if len(sys.argv) > 3 else 500


def timed(*args, repeat=1):
    best = None
    for _ in range(repeat):
        started = time.perf_counter()
        subprocess.run([cli, *args], check=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - started
        best = elapsed if best is None else min(best, elapsed)
    return best


with tempfile.TemporaryDirectory() as folder:
    database = os.path.join(folder, "fleet.db")
    subprocess.run([cli, "--per-core", "--save", "--quiet", "--database", database], check=True,
                   stdout=subprocess.DEVNULL)
    exported = subprocess.run([cli, "export", "1", "--database", database], check=True,
                              capture_output=True, text=True).stdout
    template = json.loads(exported)
    lines = []
    for number in range(results):
        line = copy.deepcopy(template)
        host = number % hosts
        line["host"].update(name=f"node{host:03}", machine_id=f"{host:064x}")
        line["system"]["measured_at"] = f"2026-{1 + number % 12:02}-{1 + number % 28:02}T10:{number // 60 % 60:02}:{number % 60:02}Z"
        for cpu in line["cpus"]:
            cpu["mean_us"] += number % 997
        lines.append(json.dumps(line))
    path = os.path.join(folder, "fleet.jsonl")
    with open(path, "w") as stream:
        stream.write("\n".join(lines) + "\n")
    other = os.path.join(folder, "imported.db")
    print(f"import of {results} results from {hosts} hosts: {timed('import', path, '--database', other):.2f} s")
    for command in ("machines", "outliers"):
        print(f"{command} over them: {1000 * timed(command, '--database', other, repeat=3):.0f} ms (best of 3)")
