"""Times the fleet's commands on a history of 10,000 results from 500
hosts: importing them, then `machines` and `outliers` over them. A SQLite
file unless a database is named (benchmarks/postgres_bench.py names its
server's). Prints the figures; asserts nothing.

usage: fleet_bench.py PELLUCOR-CLI [RESULTS] [HOSTS]
"""
import copy
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from history_cli import slower_by  # noqa: E402


def timed(cli, *args, repeat=1, env=None):
    """The best time of `repeat` runs; outliers ends with 1 when it names something."""
    succeeded = (0, 1) if args[0] == "outliers" else (0,)
    best = None
    for _ in range(repeat):
        started = time.perf_counter()
        status = subprocess.run([cli, *args], stdout=subprocess.DEVNULL, env=env).returncode
        if status not in succeeded:
            raise subprocess.CalledProcessError(status, [cli, *args])
        elapsed = time.perf_counter() - started
        best = elapsed if best is None else min(best, elapsed)
    return best


def write_fleet(cli, folder, results, hosts):
    """A file of `results` exported lines: one real per-core result of this
    machine, spread over `hosts` hosts with varied times and CPU means."""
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
        slower_by(line, number % 997)
        lines.append(json.dumps(line))
    path = os.path.join(folder, "fleet.jsonl")
    with open(path, "w") as stream:
        stream.write("\n".join(lines) + "\n")
    return path


def time_fleet(cli, folder, database, results=10_000, hosts=500, env=None):
    path = write_fleet(cli, folder, results, hosts)
    print(f"import of {results} results from {hosts} hosts: "
          f"{timed(cli, 'import', path, '--database', database, env=env):.2f} s")
    for command in ("machines", "outliers"):
        print(f"{command} over them: "
              f"{1000 * timed(cli, command, '--database', database, repeat=3, env=env):.0f} ms (best of 3)")


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as folder:
        time_fleet(sys.argv[1], folder, os.path.join(folder, "imported.db"),
                   *(int(value) for value in sys.argv[2:4]))
