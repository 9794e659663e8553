"""Runs Pellucor's Slurm recipe on a real single-node Slurm cluster that the
test starts in a temporary folder (munged, slurmctld and slurmd of its own),
saving into a real PostgreSQL server of its own: the batch script measures
the node and saves into the shared database, telling a lost database from a
wrong CPU, and the health check saves its result and drains a node whose CPU
computes wrongly and leaves a sound one alone.

    python3 tests/cli/slurm_test.py PELLUCOR_CLI PELLUCOR_CLI_WRONG_RUN

Where the daemons cannot run at all (not root, no cgroup file system) the
test is skipped, saying why in one line; daemons that fail to start for any
other reason make it fail, with that reason in one line before their logs."""
import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import cpus  # noqa: E402
import pg_server  # noqa: E402
from nobody import nobody_copy  # noqa: E402
from ports import free_port  # noqa: E402

CLI = os.path.abspath(sys.argv.pop(1))
WRONG_RUN_CLI = os.path.abspath(sys.argv.pop(1))
RECIPES = os.path.join(os.path.dirname(os.path.dirname(HERE)), "packaging", "slurm")
BATCH_SCRIPT = os.path.join(RECIPES, "pellucor-fleet.sbatch")
HEALTH_CHECK = os.path.join(RECIPES, "pellucor-healthcheck")
NODE = socket.gethostname().split(".")[0]
# The node's jobs run where slurmd runs (task/none binds nothing): the recipe
# measures and saves the same on two CPUs as on all of them, in less time.
NODE_CPUS = cpus.a_few(2)
# What ctest takes for a skip: the daemons cannot run here at all.
CANNOT_RUN = "the Slurm daemons cannot run here: "


class ClusterFailed(RuntimeError):
    pass


def cgroup_mounted():
    """Whether a cgroup file system is mounted at /sys/fs/cgroup (v2) or in
    it (v1), and not hidden by a later mount over it or a folder above it:
    slurmd 22.05 ends at once without one, whichever plugins the
    configuration names."""
    with open("/proc/self/mountinfo") as mounts:
        points = [(fields[4], fields[fields.index("-") + 1]) for fields in map(str.split, mounts)]
    for index, (point, kind) in enumerate(points):
        hidden = any((point + "/").startswith(later + "/") for later, _ in points[index + 1:])
        if kind in ("cgroup", "cgroup2") and (point + "/").startswith("/sys/fs/cgroup/") and not hidden:
            return True
    return False


def first_error(path):
    """The first line of a daemon's output that says what went wrong."""
    try:
        with open(path, errors="replace") as stream:
            return next((line.strip() for line in stream if "error:" in line or "fatal:" in line), None)
    except OSError:
        return None


def tail(path, lines=15):
    try:
        with open(path, errors="replace") as stream:
            return f"\n--- {os.path.basename(path)}:\n" + "".join(stream.readlines()[-lines:])
    except OSError as error:
        return f"\n--- {os.path.basename(path)}: {error}"


class Cluster:
    """munged, slurmctld and slurmd in one temporary folder; the host's own
    Slurm and munge configuration, if any, is never read."""

    def __init__(self):
        for program in ("munged", "slurmctld", "slurmd", "sinfo", "sbatch", "scontrol"):
            if shutil.which(program) is None:
                raise ClusterFailed(f"{program} is not installed (packages slurmd, slurmctld, slurm-client, munge)")
        if os.geteuid() != 0:
            raise unittest.SkipTest(CANNOT_RUN + "its daemons and scontrol's drain need root")
        if not cgroup_mounted():
            raise unittest.SkipTest(CANNOT_RUN + "slurmd needs a cgroup file system at /sys/fs/cgroup, "
                                                 "and none is mounted")
        self.folder = tempfile.mkdtemp(prefix="pellucor-slurm-")
        os.chmod(self.folder, 0o755)
        self.processes = []
        self.conf = os.path.join(self.folder, "slurm.conf")
        self.munge_socket = os.path.join(self.folder, "munge", "munge.socket")
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def environment(self, **extra):
        variables = {name: value for name, value in os.environ.items()
                     if not name.startswith(("SLURM", "PG", "PELLUCOR"))}
        variables.update(SLURM_CONF=self.conf, PGPASSFILE="/nonexistent/pgpass", **extra)
        return variables

    def _spawn(self, log, *command, **options):
        with open(self.path(log), "ab") as output:
            process = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT, cwd=self.folder,
                                       env=self.environment(), start_new_session=True, **options)
        self.processes.append(process)
        return process

    def _start_munge(self):
        munge_folder = self.path("munge")
        os.mkdir(munge_folder)
        # Clients reach the socket only through a folder everyone may enter.
        os.chmod(munge_folder, 0o755)
        key = os.path.join(munge_folder, "munge.key")
        subprocess.run(["dd", "if=/dev/urandom", f"of={key}", "bs=1024", "count=1", "status=none"], check=True)
        os.chmod(key, 0o400)
        # munged refuses a key that another user could read or that belongs
        # to someone other than the user it runs as.
        munge_user = pwd.getpwnam("munge")
        for path in (munge_folder, key):
            os.chown(path, munge_user.pw_uid, munge_user.pw_gid)
        daemon = self._spawn("munged.out", "munged", "--foreground", f"--socket={self.munge_socket}",
                             f"--key-file={key}", f"--pid-file={munge_folder}/munged.pid",
                             f"--log-file={munge_folder}/munged.log", f"--seed-file={munge_folder}/munged.seed",
                             user=munge_user.pw_uid, group=munge_user.pw_gid, extra_groups=[])
        deadline = time.monotonic() + 30
        while not os.path.exists(self.munge_socket):
            if daemon.poll() is not None or time.monotonic() > deadline:
                raise ClusterFailed("munged did not start" + tail(self.path("munged.out"))
                                    + tail(os.path.join(munge_folder, "munged.log")))
            time.sleep(0.1)

    def _write_conf(self):
        for folder in ("state", "spool"):
            os.mkdir(self.path(folder), 0o755)
        settings = {
            "ClusterName": "pellucortest",
            # With its address: a host name need not resolve on a test machine.
            "SlurmctldHost": f"{NODE}(127.0.0.1)",
            "AuthType": "auth/munge",
            "AuthInfo": f"socket={self.munge_socket}",
            "CredType": "cred/munge",
            "SlurmUser": "root",
            "SlurmdUser": "root",
            "SlurmctldPort": str(free_port()),
            "SlurmdPort": str(free_port()),
            "StateSaveLocation": self.path("state"),
            "SlurmdSpoolDir": self.path("spool"),
            "SlurmctldPidFile": self.path("slurmctld.pid"),
            "SlurmdPidFile": self.path("slurmd.pid"),
            "SlurmctldLogFile": self.path("slurmctld.log"),
            "SlurmdLogFile": self.path("slurmd.log"),
            "ProctrackType": "proctrack/linuxproc",
            "TaskPlugin": "task/none",
            "SelectType": "select/cons_tres",
            # Memory is not what the recipe asks for; counting it would
            # need the node's RealMemory to match this machine.
            "SelectTypeParameters": "CR_Core",
            "ReturnToService": "2",
            "MpiDefault": "none",
            "JobAcctGatherType": "jobacct_gather/none",
            "AccountingStorageType": "accounting_storage/none",
            "SlurmdTimeout": "300",
        }
        with open(self.conf, "w") as stream:
            for name, value in settings.items():
                stream.write(f"{name}={value}\n")
            stream.write(f"NodeName={NODE} NodeAddr=127.0.0.1 CPUs={os.cpu_count()} State=UNKNOWN\n")
            stream.write("PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n")

    def _start(self):
        self._start_munge()
        self._write_conf()
        self._spawn("slurmctld.out", "slurmctld", "-D", "-i")
        self._spawn("slurmd.out", "slurmd", "-D", "-N", NODE,
                    preexec_fn=lambda: os.sched_setaffinity(0, NODE_CPUS))
        try:
            self.wait_for_state("IDLE", timeout=60)
        except ClusterFailed as error:
            raise ClusterFailed(f"{error}{self.logs()}") from None

    def logs(self):
        return "".join(tail(self.path(name)) for name in
                       ("slurmctld.log", "slurmctld.out", "slurmd.log", "slurmd.out", "munged.out"))

    def run(self, *command, timeout=60, **extra):
        return subprocess.run(command, capture_output=True, text=True, timeout=timeout, cwd=self.folder,
                              env=self.environment(**extra))

    def node(self):
        """scontrol's fields of the node, name to value."""
        shown = self.run("scontrol", "show", "node", NODE, "--oneliner")
        if shown.returncode != 0:
            raise ClusterFailed(f"scontrol show node: {shown.stderr.strip()}")
        fields = {}
        for word in shown.stdout.split():
            name, _, value = word.partition("=")
            fields[name] = value
        # Reason may hold spaces, which the split above cuts apart.
        if "Reason=" in shown.stdout:
            fields["Reason"] = shown.stdout.split("Reason=", 1)[1].split(" [", 1)[0].strip()
        return fields

    def wait_for_state(self, state, timeout=60):
        deadline = time.monotonic() + timeout
        shown = ""
        while time.monotonic() < deadline:
            for process in self.processes:
                if process.poll() is not None:
                    said = first_error(self.path(f"{process.args[0]}.out"))
                    raise ClusterFailed(f"{process.args[0]} ended with status {process.returncode}"
                                        + (f": {said}" if said else ""))
            listed = self.run("sinfo", "--noheader", "--Node", "--format=%N %T")
            shown = (listed.stdout + listed.stderr).strip()
            if listed.returncode == 0 and f"{NODE} {state.lower()}" in listed.stdout.lower().splitlines():
                return
            time.sleep(0.5)
        raise ClusterFailed(f"node {NODE} not {state} within {timeout} s; sinfo: {shown!r}")

    def resume(self):
        """Back to a sound idle node for the next case."""
        if "DRAIN" in self.node().get("State", ""):
            self.run("scontrol", "update", f"NodeName={NODE}", "State=RESUME")
        self.wait_for_state("IDLE", timeout=60)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []
        shutil.rmtree(self.folder, ignore_errors=True)


cluster = None


def setUpModule():
    global cluster
    cluster = Cluster()


def tearDownModule():
    if cluster is not None:
        cluster.stop()


class BatchScriptTest(unittest.TestCase):
    def setUp(self):
        cluster.resume()
        self.server = pg_server.Server()
        self.addCleanup(self.server.stop)

    def submit(self, cli, **extra):
        # The job sees the URI without the password and the password in the
        # environment, as a fleet's submitting user would set them up.
        submitted = cluster.run("sbatch", "--wait", "--parsable", "--export=ALL", "--partition=test",
                                "--nodes=1", BATCH_SCRIPT, timeout=240,
                                **{"PELLUCOR_CLI": cli, "PELLUCOR_STRESS": "2s",
                                   "PELLUCOR_DATABASE": self.server.url(password=""),
                                   "PGPASSWORD": self.server.password, **extra})
        job = submitted.stdout.strip().split(";")[0]
        self.assertTrue(job.isdigit(), f"sbatch printed no job id: {submitted.stdout!r} {submitted.stderr!r}")
        output = cluster.path(f"pellucor-fleet-{job}.out")
        with open(output, errors="replace") as stream:
            return submitted, job, stream.read()

    def listed(self, *args):
        outcome = subprocess.run([CLI, *args, "--json", "--database", self.server.url()], capture_output=True,
                                 text=True, timeout=60, env=cluster.environment())
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        return json.loads(outcome.stdout)

    def test_the_job_measures_the_node_into_the_shared_database(self):
        submitted, job, output = self.submit(CLI)
        self.assertEqual(submitted.returncode, 0, f"{submitted.stderr}\njob output:\n{output}")
        self.assertNotIn(self.server.password, output)

        hosts = [host for model in self.listed("machines")["models"] for host in model["hosts"]]
        self.assertEqual([host["name"] for host in hosts], [NODE])
        per_core = hosts[0]["modes"].get("per-core")
        self.assertIsNotNone(per_core, hosts[0]["modes"])
        self.assertEqual(per_core["results"], 1)
        # A result that others' work disturbed is counted, never a best score.
        if per_core["disturbed"]:
            self.assertIsNone(per_core["best_ms"])
        else:
            self.assertGreater(per_core["best_ms"], 0)

        history = self.listed("history", "--all-hosts")
        self.assertEqual(sorted(entry["mode"] for entry in history), ["per-core", "stress"])
        for entry in history:
            self.assertEqual(entry["label"], f"slurm job {job}")
            self.assertEqual(entry["host"]["name"], NODE)
            self.assertTrue(entry["verified"], entry)

    def test_a_wrong_cpu_fails_the_job_after_every_step_ran(self):
        submitted, job, output = self.submit(WRONG_RUN_CLI, PELLUCOR_WRONG_RUN="1")
        self.assertEqual(submitted.returncode, 1, output)
        self.assertRegex(output, r"(?m)^0: .*computed a wrong result")
        self.assertIn(f"{NODE}: per-core step: status 1 (a CPU computed wrongly", output)
        # A bad per-core step must not cost the stress result: a CPU that fails
        # only when hot is told apart by it.
        history = self.listed("history", "--all-hosts")
        self.assertEqual(sorted(entry["mode"] for entry in history), ["per-core", "stress"], history)
        self.assertFalse(next(entry for entry in history if entry["mode"] == "per-core")["verified"])

    def test_a_failed_stress_step_keeps_its_own_status(self):
        # A length the program refuses makes the stress step end with its
        # usage status (2) after a sound per-core step, as a lost database
        # (3) or an interruption (130) would: none of them is a wrong CPU.
        submitted, job, output = self.submit(CLI, PELLUCOR_STRESS="a while")
        self.assertEqual(submitted.returncode, 2, output)
        self.assertIn(f"{NODE}: per-core step: status 0 (passed), stress step: status 2", output)
        history = self.listed("history", "--all-hosts")
        self.assertEqual([entry["mode"] for entry in history], ["per-core"], history)

    def test_a_database_down_during_the_job_is_not_taken_for_a_wrong_cpu(self):
        self.server.halt()
        submitted, job, output = self.submit(CLI)
        self.assertEqual(submitted.returncode, 3, output)
        self.assertRegex(output, r"(?m)^0: pellucor-cli: the result was not saved")
        self.assertIn(f"{NODE}: per-core step: status 3 (the result was not saved), "
                      "stress step: status 3 (the result was not saved)", output)
        self.assertNotIn("computed wrongly", output)

    def test_a_results_service_down_is_not_taken_for_a_wrong_cpu(self):
        # No shared database: each node keeps its results in a history of
        # its own and sends them to the service, with a token, not a password.
        history = tempfile.mkdtemp(prefix="pellucor-node-")
        self.addCleanup(shutil.rmtree, history, ignore_errors=True)
        os.chmod(history, 0o777)
        token = "a-token-that-stays-secret"
        submitted, job, output = self.submit(CLI, PELLUCOR_DATABASE="", PGPASSWORD="", XDG_DATA_HOME=history,
                                             PELLUCOR_SERVER=f"http://127.0.0.1:{free_port()}",
                                             PELLUCOR_TOKEN=token)
        self.assertEqual(submitted.returncode, 6, output)
        self.assertRegex(output, r"(?m)^0: pellucor-cli: the result was not uploaded: cannot reach")
        self.assertIn(f"{NODE}: per-core step: status 6 (the results service could not be reached), "
                      "stress step: status 6 (the results service could not be reached)", output)
        self.assertNotIn(token, output)
        self.assertTrue(os.path.exists(os.path.join(history, "pellucor", "results.db")))


class HealthCheckTest(unittest.TestCase):
    def setUp(self):
        cluster.resume()

    def check(self, cli, **extra):
        # As slurmd runs it: root, on slurmd's CPUs, with SLURM_CONF and the
        # node's name set.
        return cluster.run(*cpus.taskset(NODE_CPUS), HEALTH_CHECK, timeout=120, PELLUCOR_CLI=cli, PELLUCOR_HEALTHCHECK_TIME="3s",
                           SLURMD_NODENAME=NODE, **extra)

    def test_a_cpu_that_computes_wrongly_drains_the_node(self):
        checked = self.check(WRONG_RUN_CLI, PELLUCOR_WRONG_RUN="1")
        self.assertEqual(checked.returncode, 0, checked.stderr)
        node = cluster.node()
        self.assertIn("DRAIN", node["State"], node)
        self.assertRegex(node.get("Reason", ""), r"^pellucor: CPUs? [0-9,]+ computed wrongly$", node)

    def test_a_measurement_that_cannot_be_made_leaves_the_node_as_it_is(self):
        # Status 1 without a failed CPU: the stress test cannot start its
        # threads under a process limit, which says nothing of the CPUs.
        # The limit binds only a user without CAP_SYS_RESOURCE, so the
        # program runs as nobody, from a folder that nobody can reach.
        folder, copy = nobody_copy(self, CLI)
        limited = os.path.join(folder, "limited-pellucor-cli")
        with open(limited, "w") as script:
            script.write("#!/bin/sh\n"
                         f"exec setpriv --reuid=nobody --regid=nogroup --clear-groups prlimit --nproc=1 {copy} \"$@\"\n")
        os.chmod(limited, 0o755)

        checked = self.check(limited)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn("cannot start a thread", checked.stderr)
        self.assertIn("left as it is", checked.stderr)
        node = cluster.node()
        self.assertEqual(node["State"], "IDLE", node)
        self.assertNotIn("Reason", node)

    def test_a_sound_node_stays_idle(self):
        checked = self.check(CLI)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        node = cluster.node()
        self.assertEqual(node["State"], "IDLE", node)
        self.assertNotIn("Reason", node)

    def test_a_check_saves_its_result_where_the_database_is_set(self):
        with pg_server.Server() as server:
            checked = self.check(CLI, PELLUCOR_DATABASE=server.url(password=""), PGPASSWORD=server.password)
            self.assertEqual(checked.returncode, 0, checked.stderr)
            listed = subprocess.run([CLI, "history", "--all-hosts", "--json", "--database", server.url()],
                                    capture_output=True, text=True, timeout=60, env=cluster.environment())
        self.assertEqual(listed.returncode, 0, listed.stderr)
        saved = [(entry["mode"], entry["label"], entry["host"]["name"]) for entry in json.loads(listed.stdout)]
        self.assertEqual(saved, [("stress", "slurm health check", NODE)])

    def test_a_save_that_fails_drains_nothing_a_wrong_cpu_still_drains(self):
        # A database that is down when the check runs: the node's CPUs, not
        # the database, decide the drain.
        cases = [(CLI, {}, False), (WRONG_RUN_CLI, {"PELLUCOR_WRONG_RUN": "1"}, True)]
        server = pg_server.Server()
        self.addCleanup(server.stop)
        server.halt()
        for cli, extra, drained in cases:
            with self.subTest(cli=os.path.basename(cli)):
                cluster.resume()
                checked = self.check(cli, PELLUCOR_DATABASE=server.url(password=""),
                                     PGPASSWORD=server.password, **extra)
                self.assertEqual(checked.returncode, 0, checked.stderr)
                self.assertIn("the result was not saved", checked.stderr)
                node = cluster.node()
                self.assertEqual("DRAIN" in node["State"], drained, node)


if __name__ == "__main__":
    unittest.main(verbosity=2)
