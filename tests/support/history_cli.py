"""What the tests of pellucor-cli's history share, whichever database holds
it: running the program so that nothing of the developer's own settings
chooses the database or logs it in, and results as JSON, written as earlier
versions wrote them or passed off as another host's."""
import copy
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from fractions import Fraction


def environment(variables=None):
    """This process's environment without PELLUCOR_DATABASE, XDG_DATA_HOME
    and PostgreSQL's settings (~/.pgpass included), then `variables`."""
    kept = {name: value for name, value in os.environ.items()
            if not name.startswith("PG") and name not in ("PELLUCOR_DATABASE", "XDG_DATA_HOME")}
    kept["PGPASSFILE"] = "/nonexistent/pgpass"
    kept.update(variables or {})
    return kept


def run(cli, *args, env=None, prefix=(), **options):
    return subprocess.run([*prefix, cli, *args], capture_output=True, text=True, timeout=120,
                          env=environment(env), **options)


class HistoryCase(unittest.TestCase):
    """Runs `program` on the history that a subclass's setUp names in
    self.database, with a folder of the test's own for its files."""
    program = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pellucor-history-")
        os.chmod(self.folder, 0o755)
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def cli(self, *args, database=None, **options):
        return run(self.program, *args, "--database", database or self.database, **options)

    def saved(self, *args, **options):
        outcome = self.cli("--save", "--quiet", *args, **options)
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        return outcome

    def exported(self, *args, **options):
        outcome = self.cli("export", *args, **options)
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        return [json.loads(line) for line in outcome.stdout.splitlines()]


def from_another_host(exported, name="node17", machine_id="f" * 64, **changes):
    """An exported result as another host would have exported it."""
    theirs = copy.deepcopy(exported)
    theirs["host"].update(name=name, machine_id=machine_id)
    theirs.update(changes)
    return theirs


def half_even_mean(runs):
    return round(Fraction(sum(runs), len(runs)))


def slower_by(line, microseconds, cpus=None):
    """Every run of the CPUs `cpus` (all of them unless named) of a per-core
    exported `line` `microseconds` slower, with the figures that import
    checks against the runs worked out anew; those it works out itself
    (statistics, fastest, slowest) are left out."""
    for cpu in line["cpus"]:
        if cpus is None or cpu["cpu"] in cpus:
            cpu["runs_us"] = [run + microseconds for run in cpu["runs_us"]]
            cpu["runs_ms"] = [round(run / 1000) for run in cpu["runs_us"]]
            cpu["mean_us"] = half_even_mean(cpu["runs_us"])
            cpu["mean_ms"] = half_even_mean(cpu["runs_ms"])
        cpu.pop("statistics", None)
    means = [cpu["mean_us"] for cpu in line["cpus"]]
    line["mean_spread"] = round((max(means) - min(means)) / min(means), 4)
    line.pop("fastest", None)
    line.pop("slowest", None)


def scaled(line, factor):
    """A series result as if measured `factor` times slower on a quiet
    machine, every run alike, with the means that import checks work out
    anew: one that the service ranks."""
    line = json.loads(json.dumps(line))
    line["runs_us"] = [round(line["mean_us"] * factor)] * len(line["runs_us"])
    line["conditions"].update(others_cpu_share={cpu: 0.0 for cpu in line["conditions"]["others_cpu_share"]},
                              run_spread=0.0)
    line["warnings"] = [warning for warning in line["warnings"] if warning["code"] == "virtual_machine"]
    line["runs_ms"] = [round(run / 1000) for run in line["runs_us"]]
    line["mean_us"] = half_even_mean(line["runs_us"])
    line["mean_ms"] = half_even_mean(line["runs_ms"])
    line.pop("statistics", None)
    return line


def system(digest_="d0eb1d076fcb19e7", governor="performance", kernel="6.1.0", version="1.3.0"):
    return {"kernel": {"name": "Linux", "release": kernel, "version": "#1", "machine": "x86_64"},
            "processor": "Fixture CPU", "allowed_cpus": [0, 1], "online_cpus": [0, 1], "smt": False,
            "cpufreq": {"driver": "intel_pstate", "governors": [governor], "boost": True,
                        "amd_pstate_status": None, "cpus": []},
            "hypervisor": {"present": False, "name": None},
            "pellucor": {"version": version, "engine_compiler": "GNU 12.2.0", "engine_flags": "-O2",
                         "engine_digest": digest_},
            "measured_at": "2026-12-01T10:00:00Z", "realtime": True}


def series_fields(mean_us):
    return {"runs_ms": [], "runs_us": [], "mean_ms": round(mean_us / 1000), "mean_us": mean_us,
            "verified": True, "wrong_runs": []}


def cpu_entries(means_us):
    return [{"cpu": cpu, "package": 0, "core": cpu, "siblings": [], "kind": "uniform", "core_type": None,
             "efficiency": None, **series_fields(mean)}
            for cpu, mean in enumerate(means_us)]


def result(mode, **figures):
    """A result of `mode` as the runner wrote it before the format had a
    version, with runs left out."""
    base = {"mode": mode, "cpu": "Fixture CPU", "realtime": mode != "stress", "verified": True,
            "system": system(), "conditions": {"others_cpu_share": None, "throttled": None, "spread": 0.01},
            "warnings": []}
    if mode == "series":
        base.update(pinned_cpu=None, **series_fields(figures["mean_us"]))
    elif mode == "per-core":
        base.update(cpus=cpu_entries(figures["means_us"]))
        ranked = sorted(base["cpus"], key=lambda entry: entry["mean_us"])
        base.update(fastest=ranked[0], slowest=ranked[-1], spread_percent=1.0)
    elif mode == "all-cores":
        base.update(single={"cpu": 0, **series_fields(figures["mean_us"])},
                    all_core_mean_ms=round(figures["mean_us"] / 1000), all_core_mean_us=figures["mean_us"],
                    cpus=cpu_entries(figures["means_us"]), multi_core_ratio=2.0)
    else:
        base.update(duration_s=60.0, planned_s=60, interrupted=False, cycle_s=None, stop_on_error=False,
                    failed_cpus="",
                    cpus=[{"cpu": entry["cpu"], "runs_verified": 1000, "mean_us": entry["mean_us"],
                           "wrong_runs": [], "failed": False} for entry in cpu_entries(figures["means_us"])])
    return base
