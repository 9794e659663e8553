#!/usr/bin/env python3
"""How fast pellucor-server answers, with wrk on loopback, its database on
this machine (SQLite file, then a PostgreSQL server of its own with fsync
on, as a service's would be):

- uploads: 64 connections posting a different result each time for
  DURATION seconds (server_upload.lua), on a fresh database: as many as the
  server takes, where each connection's latency is 64 over the rate (the
  connections never pause), then at a set UPLOAD_RATE a second, each
  connection pausing after each answer and the first requests spread over
  one pause;
- the ranking after a fill: `pellucor-cli import` stores RESULTS results of
  MACHINES machines in batches of 10,000 (one transaction each, through the
  store's same checks and score keeping as an upload; two imports at once),
  then, after one request each has made them, 64 connections read
  /api/v1/processors and the page at / while they are made again in the
  background; last, uploads at UPLOAD_RATE onto the filled store, spread as
  before, then with all 64 connections sending their first request in the
  same millisecond (a burst of 64 that the run's slowest 1 % come from).

    benchmarks/server_bench.py build/release/app/pellucor-server \\
        build/release/cli/pellucor-cli [RESULTS MACHINES [sqlite|postgres]]

Prints wrk's figures; asserts nothing. The figures share the machine's two
CPUs with wrk itself and whatever else runs."""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import pg_server  # noqa: E402
from ports import free_port  # noqa: E402

FIXTURE = os.path.join(HERE, "..", "tests", "fixtures", "report", "series.json")
DURATION = "10s"
THREADS = 2
CONNECTIONS = 64
UPLOAD_RATE = 500
BATCH = 10_000
# wrk pauses after each answer: the pause is a connection's share of a
# second less 15 ms, more than an answer's usual 5 to 12 ms, so that the
# connections together offer at least UPLOAD_RATE.
PAUSE_MS = str(round(1000 * CONNECTIONS / UPLOAD_RATE) - 15)
SPREAD = str(CONNECTIONS // THREADS)


def ranked_result():
    """The report fixture made importable and ranked: its means in whole
    milliseconds as the program rounds them, its wrong runs taken out."""
    result = json.load(open(FIXTURE))
    for block in [result, *result["rounds"]["series"]]:
        block["mean_ms"] = round(sum(block["runs_ms"]) / len(block["runs_ms"]))
        block["verified"], block["wrong_runs"] = True, []
    return result


def template(folder):
    result = ranked_result()
    result["system"]["measured_at"] = "__MEASURED_AT__"
    result["host"]["machine_id"] = "__MACHINE__"
    path = os.path.join(folder, "upload.json")
    with open(path, "w") as file:
        json.dump(result, file)
    return path


class Server:
    def __init__(self, binary, database, environment):
        self.port = free_port()
        # The database in the environment: a URI's password shows in no command line.
        # As many workers as CPUs, the server's own choice: more only take
        # turns on them, and lengthen the latency's tail.
        # Without a limit per address: every upload of the load comes from one.
        self.process = subprocess.Popen([binary, "--listen", f"127.0.0.1:{self.port}", "--rate", "0"],
                                        stderr=subprocess.DEVNULL,
                                        env={**environment, "PELLUCOR_DATABASE": database})
        for _ in range(200):
            try:
                urllib.request.urlopen(self.url("/healthz"), timeout=1)
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("the server did not start")

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)


def wrk(title, url, script=(), script_arguments=()):
    print(f"== {title}", flush=True)
    outcome = subprocess.run(["wrk", f"-t{THREADS}", f"-c{CONNECTIONS}", f"-d{DURATION}", "--latency", *script,
                              url, *script_arguments], capture_output=True, text=True)
    print(outcome.stdout + outcome.stderr, flush=True)


def batch_lines(template_line, first, last, machines):
    """The results numbered first to last, each line the template's with its
    machine, processor and time filled in (as json.dumps would write them, in
    a fraction of its time)."""
    lines = []
    for number in range(first, last):
        machine = number % machines
        lines.append(template_line.replace("__MACHINE__", f"{machine:064x}")
                     .replace("__MODEL__", f"Model {machine % 500}")
                     .replace("__MEASURED_AT__",
                              time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(1_700_000_000 + number))))
    return "\n".join(lines) + "\n"


def fill(cli, database, results, machines, folder, environment):
    """Two imports at once: one reads and checks its file while the other
    writes, so that both CPUs work; the database takes one write at a time."""
    result = ranked_result()
    result["host"]["machine_id"] = "__MACHINE__"
    result["host"]["processor"] = result["system"]["processor"] = "__MODEL__"
    result["system"]["measured_at"] = "__MEASURED_AT__"
    template_line = json.dumps(result)
    started = time.monotonic()
    running = []
    for number, first in enumerate(range(0, results, BATCH)):
        path = os.path.join(folder, f"batch{number % 3}.jsonl")
        with open(path, "w") as file:
            file.write(batch_lines(template_line, first, min(first + BATCH, results), machines))
        if len(running) == 2:
            wait_for(running.pop(0))
        running.append(subprocess.Popen([cli, "import", path], stdout=subprocess.DEVNULL,
                                        env={**environment, "PELLUCOR_DATABASE": database}))
    for process in running:
        wait_for(process)
    print(f"== filled {results} results of {machines} machines in {time.monotonic() - started:.0f} s",
          flush=True)


def wait_for(process):
    if process.wait() != 0:
        raise RuntimeError(f"{process.args} ended with {process.returncode}")


def bench(server_binary, cli, database, results, machines, environment, settle=lambda: None):
    with tempfile.TemporaryDirectory() as folder:
        server = Server(server_binary, database, environment)
        try:
            upload = ("-s", os.path.join(HERE, "server_upload.lua"))
            wrk("uploads", server.url("/api/v1/results"), upload, ("--", template(folder), "0", "0"))
            wrk(f"uploads at {UPLOAD_RATE}/s", server.url("/api/v1/results"), upload,
                ("--", template(folder), PAUSE_MS, "1", SPREAD))
        finally:
            server.stop()
        fill(cli, database, results, machines, folder, environment)
        settle()
        server = Server(server_binary, database, environment)
        try:
            # The first asker of a ranking waits for it to be made; from then
            # on it is kept fresh in the background. What is measured is the
            # service once it runs, not its first second.
            for path in ("/api/v1/processors", "/"):
                urllib.request.urlopen(server.url(path), timeout=60).read()
            wrk("ranking JSON", server.url("/api/v1/processors"))
            wrk("ranking page", server.url("/"))
            wrk(f"uploads at {UPLOAD_RATE}/s onto the filled store", server.url("/api/v1/results"),
                upload, ("--", template(folder), PAUSE_MS, "2", SPREAD))
            wrk(f"uploads at {UPLOAD_RATE}/s onto the filled store, all connections starting at once",
                server.url("/api/v1/results"), upload, ("--", template(folder), PAUSE_MS, "3"))
        finally:
            server.stop()


def main():
    server_binary, cli = (os.path.abspath(path) for path in sys.argv[1:3])
    results = int(sys.argv[3]) if len(sys.argv) > 3 else 1_000_000
    machines = int(sys.argv[4]) if len(sys.argv) > 4 else 100_000
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith("PG") and name != "PELLUCOR_DATABASE"}
    environment["PGPASSFILE"] = "/nonexistent/pgpass"
    databases = sys.argv[5:] or ["sqlite", "postgres"]
    if "sqlite" in databases:
        with tempfile.TemporaryDirectory() as folder:
            print("#### SQLite", flush=True)
            bench(server_binary, cli, os.path.join(folder, "results.db"), results, machines, environment)
    if "postgres" in databases:
        with pg_server.Server(fast=False) as postgres:
            print("#### PostgreSQL", flush=True)
            # The fill leaves gigabytes of log for a checkpoint to write, which
            # a service that has run for a while has long written: it is
            # written before the uploads onto the filled store are timed.
            bench(server_binary, cli, postgres.url(), results, machines, environment,
                  settle=lambda: postgres.sql("CHECKPOINT"))


if __name__ == "__main__":
    main()
