#!/usr/bin/env python3
"""How long the PostgreSQL history takes to write, against a server of its
own on this machine (fsync on, as a real one would have it):

- one save: `pellucor-cli import` of a file of one result line, best of 20.
  Each figure is the whole process: starting pellucor-cli, reading the file,
  connecting and logging in over TCP (scram-sha-256), checking the schema,
  and the transaction that writes the row. Nothing is subtracted.
- 10,000 results imported at once: the same, with a file of 10,000 lines
  (one real result, its measured_at varied so that every digest differs).
- one save alone: pellucor-store-benchmarks' BM_SaveOneResult on the same
  server, the connection opened once.
- the fleet: 10,000 results of 500 hosts imported, then `machines` and
  `outliers` over them (benchmarks/fleet_bench.py), in a database of their own.

    benchmarks/postgres_bench.py build/release/cli/pellucor-cli

Prints the figures; asserts nothing."""
import datetime
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import fleet_bench  # noqa: E402
import pg_server  # noqa: E402

SAVES = 20
MANY = 10_000


def main():
    cli = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/cli/pellucor-cli")
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith("PG") and name != "PELLUCOR_DATABASE"}
    environment["PGPASSFILE"] = "/nonexistent/pgpass"

    def pellucor(*args, database):
        outcome = subprocess.run([cli, *args, "--database", database], capture_output=True, text=True,
                                 env=environment, timeout=600)
        if outcome.returncode != 0:
            sys.exit(f"pellucor-cli {' '.join(args)} failed ({outcome.returncode}): {outcome.stderr}")
        return outcome.stdout

    with pg_server.Server(fast=False) as server, tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "source.db")
        pellucor("--save", "--quiet", database=source)
        result = json.loads(pellucor("export", "1", database=source))

        def lines(count, first):
            for number in range(first, first + count):
                varied = dict(result, system=dict(result["system"]))
                moment = datetime.datetime(2026, 1, 1) + datetime.timedelta(seconds=number)
                varied["system"]["measured_at"] = moment.strftime("%Y-%m-%dT%H:%M:%SZ")
                yield json.dumps(varied) + "\n"

        url = server.url()
        pellucor("import", write(folder, "warm.jsonl", lines(1, 0)), database=url)  # creates the schema

        times = []
        for attempt in range(SAVES):
            path = write(folder, f"one-{attempt}.jsonl", lines(1, 1 + attempt))
            started = time.perf_counter()
            pellucor("import", path, database=url)
            times.append(time.perf_counter() - started)
        print(f"one save (pellucor-cli import of one line, whole process): best {min(times) * 1000:.1f} ms, "
              f"median {sorted(times)[len(times) // 2] * 1000:.1f} ms of {SAVES}")

        path = write(folder, "many.jsonl", lines(MANY, 1_000_000))
        started = time.perf_counter()
        printed = pellucor("import", path, database=url)
        elapsed = time.perf_counter() - started
        print(f"{MANY} results imported in one pellucor-cli import: {elapsed:.2f} s "
              f"({elapsed / MANY * 1e6:.0f} µs a result; {printed.strip()})")

        benchmarks = os.path.join(os.path.dirname(os.path.dirname(cli)), "benchmarks",
                                  "pellucor-store-benchmarks")
        subprocess.run([benchmarks, "--benchmark_repetitions=3"], check=True,
                       env=dict(environment, PELLUCOR_BENCH_DATABASE=url))

        server.sql(f"CREATE DATABASE fleet OWNER {server.user}", database="postgres")
        fleet_bench.time_fleet(cli, folder, server.url(database="fleet"), env=environment)


def write(folder, name, lines):
    path = os.path.join(folder, name)
    with open(path, "w") as stream:
        stream.writelines(lines)
    return path


if __name__ == "__main__":
    main()
