"""What a SQLite history spends on each result, for two kinds of result:
the series fixture that server_bench.py fills its database with (RESULTS
of 1,000 machines), and a real per-core result of this machine, whose size
grows with its CPUs (fleet_bench.py's, of 500 hosts). For each, imports
RESULTS (10,000) into a new file, then prints the file's bytes a result,
how much of its pages is empty and the mean row of the results table (with
what overflows its page), and how long the import and two readings of
every result took. Asserts nothing.

usage: sqlite_rows_bench.py PELLUCOR-CLI [RESULTS]
"""
import json
import os
import sqlite3
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet_bench import timed, write_fleet  # noqa: E402
from server_bench import batch_lines, ranked_result  # noqa: E402


def write_series(folder, results):
    result = ranked_result()
    result["host"]["machine_id"] = "__MACHINE__"
    result["host"]["processor"] = result["system"]["processor"] = "__MODEL__"
    result["system"]["measured_at"] = "__MEASURED_AT__"
    path = os.path.join(folder, "series.jsonl")
    with open(path, "w") as file:
        file.write(batch_lines(json.dumps(result), 0, results, 1_000))
    return path


def print_space(database, results):
    size = os.path.getsize(database)
    with sqlite3.connect(database) as connection:
        used, pages = connection.execute("SELECT sum(pgsize - unused), sum(pgsize) FROM dbstat").fetchone()
        payload = connection.execute("SELECT sum(payload) FROM dbstat WHERE name = 'results'").fetchone()[0]
    connection.close()
    print(f"  file: {size / results:.0f} bytes a result ({size / 1e6:.1f} MB)")
    print(f"  pages: {100 * (1 - used / pages):.0f} % empty")
    print(f"  results table: rows of {payload / results:.0f} bytes on average")


def bench(cli, folder, kind, path, results):
    database = os.path.join(folder, f"{kind}.db")
    imported = timed(cli, "import", path, "--database", database)
    print(f"{kind}, {os.path.getsize(path) / results:.0f} bytes a line:")
    print(f"  import of {results} results: {imported:.2f} s ({results / imported:.0f} a second)")
    print_space(database, results)
    output = os.path.join(folder, "exported.jsonl")
    exported = timed(cli, "export", "--all", "--output", output, "--database", database, repeat=3)
    print(f"  export --all: {exported:.2f} s (best of 3)")
    ranked = timed(cli, "machines", "--database", database, repeat=3)
    print(f"  machines: {1000 * ranked:.0f} ms (best of 3)", flush=True)


if __name__ == "__main__":
    cli = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000
    with tempfile.TemporaryDirectory() as folder:
        bench(cli, folder, "series", write_series(folder, count), count)
        bench(cli, folder, "per-core", write_fleet(cli, folder, count, 500), count)
