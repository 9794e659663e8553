"""A stress test's journal, with the real pellucor-cli killed as a crash
would end it: the next start tells of the abrupt end once, with the CPUs
that were under load, and --resume carries the test on.

    journal_test.py PELLUCOR_CLI PELLUCOR_CLI_WRONG_RUN"""
import ctypes
import ctypes.util
import json
import os
import pwd
import random
import re
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import budget  # noqa: E402
from nobody import nobody_copy  # noqa: E402

CLI = sys.argv.pop(1)
WRONG_RUN_CLI = sys.argv.pop(1)  # computes the run PELLUCOR_WRONG_RUN names wrongly
CPUS = sorted(os.sched_getaffinity(0))[:2]
# One CPU at a time, three turns, long enough for runs in each second of a
# turn; the x87 kernel alone runs the most of them.
TURN_S = budget.seconds(3)
IN_TURNS = ("--stress", f"{3 * TURN_S}s", "--cycle", str(TURN_S), "--kernels", "x87")
# Long enough that a kill comes before the end.
SHORT_S = f"{budget.seconds(5)}s"
ABRUPT = re.compile(r"ended abruptly: .* Under load then: (.*)\. A machine")
NOBODY = pwd.getpwnam("nobody")
LOG_START = b"pellucor framed log 1\n"
XXHASH = ctypes.CDLL(ctypes.util.find_library("xxhash") or "libxxhash.so.0")
XXHASH.XXH3_64bits.restype = ctypes.c_uint64
XXHASH.XXH3_64bits.argtypes = (ctypes.c_char_p, ctypes.c_size_t)


def journal_records(path):
    """The journal's records, up to the first torn or damaged one."""
    with open(path, "rb") as journal:
        data = journal.read()
    records = []
    if not data.startswith(LOG_START):
        return records
    data = data[len(LOG_START):]
    while len(data) >= 12:
        (length,) = struct.unpack_from("<I", data)
        framed = data[:4 + length]
        if len(data) < length + 12 or \
                struct.unpack_from("<Q", data, 4 + length)[0] != XXHASH.XXH3_64bits(framed, len(framed)):
            break
        records.append(json.loads(framed[4:]))
        data = data[length + 12:]
    return records


def write_journal(path, records):
    data = bytearray(LOG_START)
    for record in records:
        framed = struct.pack("<I", len(record)) + record
        data += framed + struct.pack("<Q", XXHASH.XXH3_64bits(framed, len(framed)))
    with open(path, "wb") as journal:
        journal.write(data)


def last_sync(path):
    syncs = [record for record in journal_records(path) if record["record"] == "sync"]
    return syncs[-1] if syncs else None


def cpu_list(cpus):
    return f"{cpus[0]}-{cpus[-1]}" if len(cpus) > 1 and cpus[-1] - cpus[0] == len(cpus) - 1 \
        else ",".join(map(str, cpus))


class Journal(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="pellucor-journal-")
        self.addCleanup(folder.cleanup)
        self.state = folder.name
        self.journal = os.path.join(self.state, "stress-journal")
        # The history too, so that a saved result is this test's alone.
        self.env = {**os.environ, "PELLUCOR_STATE_DIR": self.state, "LC_ALL": "C.UTF-8",
                    "XDG_DATA_HOME": os.path.join(self.state, "data")}
        self.env.pop("LANGUAGE", None)

    def run_cli(self, *args, cpus=CPUS):
        return subprocess.run(["taskset", "-c", ",".join(map(str, cpus)), CLI, *args],
                              capture_output=True, text=True, timeout=120, env=self.env)

    def start(self, *args, program=CLI):
        process = subprocess.Popen(["taskset", "-c", ",".join(map(str, CPUS)), program, *args],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                   env=self.env)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        deadline = time.monotonic() + 30
        while not os.path.exists(self.journal):
            self.assertLess(time.monotonic(), deadline, "no journal")
            time.sleep(0.01)
        return process

    def kill(self, process):
        process.send_signal(signal.SIGKILL)
        process.communicate(timeout=30)

    def in_turn(self, process):
        """The CPU that the one pinned thread is on, one CPU at a time."""
        pinned = set()
        for task in os.listdir(f"/proc/{process.pid}/task"):
            try:
                with open(f"/proc/{process.pid}/task/{task}/status") as status:
                    allowed = re.search(r"^Cpus_allowed_list:\s*(\S+)", status.read(), re.M)[1]
            except OSError:
                continue
            if allowed.isdigit():
                pinned.add(int(allowed))
        return pinned.pop() if len(pinned) == 1 else None

    def kill_in_a_steady_turn(self, process):
        """Killed when one CPU has had the turn for longer than a sync takes to follow."""
        while True:
            before = self.in_turn(process)
            time.sleep(0.3)
            now = self.in_turn(process)
            if before is not None and before == now:
                self.kill(process)
                return now

    def told(self):
        """What the next start says of the last test: the CPUs under load, or nothing."""
        shown = self.run_cli("--system")
        self.assertEqual(shown.returncode, 0, shown.stderr)
        found = ABRUPT.findall(shown.stderr)
        self.assertLessEqual(len(found), 1, shown.stderr)
        return found[0] if found else None

    def test_a_kill_at_any_moment_is_told_once_with_the_cpus_under_load(self):
        moments = random.Random(25)
        for mode in ((), ("--cycle", "1")):
            for _ in range(2):
                wait = moments.uniform(0, 2)
                with self.subTest(mode=mode, wait=round(wait, 2)):
                    # One kernel, so that the suspects' kernel is known.
                    process = self.start("--stress", "60s", "--kernels", "x87", *mode)
                    time.sleep(wait)
                    if mode:
                        expected = f"CPU {self.kill_in_a_steady_turn(process)} (x87)"
                    else:
                        self.kill(process)
                        expected = f"CPU {cpu_list(CPUS)} (x87)"
                    self.assertEqual(self.told(), expected)
                    self.assertIsNone(self.told())

    def test_a_test_that_ends_as_tests_end_leaves_nothing_to_tell(self):
        baseline = self.run_cli("--system").stderr
        process = self.start("--stress", "30s")
        time.sleep(0.5)
        process.send_signal(signal.SIGINT)
        process.communicate(timeout=30)
        self.assertEqual(self.run_cli("--system").stderr, baseline)
        self.assertEqual(self.run_cli("--stress", "1s").returncode, 0)
        self.assertEqual(self.run_cli("--system").stderr, baseline)

    def test_resume_retests_the_cpu_in_turn_first_and_adds_up_the_runs(self):
        if len(CPUS) < 2:
            self.skipTest("needs two CPUs")
        first, second = CPUS
        process = self.start(*IN_TURNS)
        while self.in_turn(process) != second:
            time.sleep(0.05)
        self.assertEqual(self.kill_in_a_steady_turn(process), second)
        resumed = self.run_cli(*IN_TURNS, "--resume", "--json")
        self.assertEqual(resumed.returncode, 0, resumed.stderr)
        result = json.loads(resumed.stdout)
        self.assertTrue(result["resumed"])
        self.assertGreater(result["duration_s"], 3 * TURN_S - 1)
        # Its first two samples fall in the first turn, the suspect's: the
        # CPU that had passed its turn runs no more, but keeps its runs.
        runs = {cpu["cpu"]: cpu["runs_verified"][:2] for cpu in result["timeline"]["cpus"]}
        self.assertLess(runs[second][0], runs[second][1])
        self.assertEqual(runs[first][0], runs[first][1])
        self.assertGreater(runs[first][0], 0)
        final = {cpu["cpu"]: cpu for cpu in result["cpus"]}
        self.assertEqual({final[cpu]["result"] for cpu in CPUS}, {"passed"})
        self.assertGreaterEqual(final[first]["runs_verified"], runs[first][0])
        # Carried on, it is no longer there to resume.
        self.assertEqual(self.run_cli(*IN_TURNS, "--resume").returncode, 2)

    def test_a_cpu_that_failed_before_stays_failed(self):
        if len(CPUS) < 2:
            self.skipTest("needs two CPUs")
        good, bad = CPUS
        self.env["PELLUCOR_WRONG_RUN"] = f"2@{bad}"
        # The workload alone, so that its second run comes within the
        # test's first seconds, however slow the build.
        process = self.start("--stress", SHORT_S, "--kernels", "x87", program=WRONG_RUN_CLI)
        for line in process.stderr:
            if "computed a wrong result" in line:
                break
        time.sleep(1.2)  # past the next sync
        self.kill(process)
        del self.env["PELLUCOR_WRONG_RUN"]
        resumed = self.run_cli("--stress", SHORT_S, "--kernels", "x87", "--resume", "--json")
        result = json.loads(resumed.stdout)
        final = {cpu["cpu"]: cpu for cpu in result["cpus"]}
        self.assertEqual((final[bad]["result"], final[bad]["wrong_runs"]), ("failed", [2]))
        # It runs no more.
        timeline = {cpu["cpu"]: cpu["runs_verified"] for cpu in result["timeline"]["cpus"]}
        self.assertEqual(len(set(timeline[bad])), 1, timeline)
        self.assertGreater(timeline[good][-1], timeline[good][0])
        self.assertEqual(final[good]["result"], "passed")
        self.assertEqual(result["failed_cpus"], [bad])
        self.assertEqual(resumed.returncode, 1, resumed.stderr)

    def kill_past_half(self, process, planned_s, kernels):
        """Killed once the journal has every CPU past half the test with a
        verified unit of each kernel; the last sync it keeps."""
        deadline = time.monotonic() + 120
        while True:
            self.assertLess(time.monotonic(), deadline, "no sync past half the test")
            sync = last_sync(self.journal)
            if sync and sync["elapsed_ms"] >= planned_s * 500 and \
                    all(all(kernel[1] > 0 for kernel in cpu[7]) and len(cpu[7]) == len(kernels)
                        for cpu in sync["cpus"]):
                break
            time.sleep(0.1)
        self.kill(process)
        return last_sync(self.journal)

    def test_a_resumed_test_counts_both_parts_and_keeps_the_options_it_was_given(self):
        planned_s = budget.seconds(6)
        for kernels in (("x87",), ("x87", "integer")):
            with self.subTest(kernels=kernels):
                process = self.start("--stress", f"{planned_s}s", "--kernels", ",".join(kernels),
                                     "--save", "--label", f"night {len(kernels)}")
                before = self.kill_past_half(process, planned_s, kernels)
                # The options of the test come from its journal.
                resumed = self.run_cli("--stress", f"{planned_s}s", "--resume", "--json")
                self.assertEqual(resumed.returncode, 0, resumed.stderr)
                result = json.loads(resumed.stdout)
                self.assertTrue(result["resumed"])
                self.assertGreaterEqual(result["duration_s"], planned_s)
                earlier = {cpu[0]: cpu for cpu in before["cpus"]}
                for cpu in result["cpus"]:
                    then = earlier[cpu["cpu"]]
                    units = {kernel["name"]: kernel["units_verified"] for kernel in cpu["kernels"]}
                    self.assertEqual(set(units), set(kernels))
                    new = {kernel[0]: units[kernel[0]] - kernel[1] for kernel in then[7]}
                    # Each kernel ran on after the crash, and the units of
                    # both parts are the runs of both.
                    self.assertTrue(all(count > 0 for count in new.values()), (new, then))
                    self.assertEqual(sum(units.values()), cpu["runs_verified"])
                    self.assertEqual(sum(new.values()), cpu["runs_verified"] - then[3])
                    self.assertGreater(cpu["work_s"], then[6] / 1e9)
                    if kernels == ("x87",):
                        mean_times_runs_s = cpu["mean_us"] * cpu["runs_verified"] / 1e6
                        self.assertAlmostEqual(mean_times_runs_s / cpu["work_s"], 1, delta=0.01)
                history = self.run_cli("history", "--json")
                self.assertEqual(history.returncode, 0, history.stderr)
                self.assertIn(f"night {len(kernels)}",
                              [entry["label"] for entry in json.loads(history.stdout)])

    def test_resume_refuses_what_it_cannot_carry_on(self):
        nothing = self.run_cli("--stress", "9s", "--resume")
        process = self.start("--stress", "30s")
        time.sleep(0.5)
        self.kill(process)
        other_plan = self.run_cli("--stress", "20s", "--resume")
        other_kernel = self.run_cli("--stress", "30s", "--kernels", "x87", "--resume")
        other_cpus = self.run_cli("--stress", "30s", "--resume", cpus=CPUS[:1]) \
            if len(CPUS) > 1 else None
        # Hand-edited: a thousand million seconds into a test of thirty.
        records = journal_records(self.journal)
        [sync for sync in records if sync["record"] == "sync"][-1]["elapsed_ms"] = 10 ** 12
        write_journal(self.journal, [json.dumps(record).encode() for record in records])
        beyond = self.run_cli("--stress", "30s", "--resume")
        for name, refused, said in (("no journal", nothing, "no stress test to resume"),
                                    ("another plan", other_plan, "--stress 30s"),
                                    ("another kernel", other_kernel, "not --kernels x87"),
                                    ("other CPUs", other_cpus, "cannot be resumed here"),
                                    ("beyond its plan", beyond, "277777:46:40 into a test of 0:30")):
            if refused is None:
                continue
            with self.subTest(name):
                self.assertEqual(refused.returncode, 2, refused.stderr)
                lines = [line for line in refused.stderr.splitlines()
                         if "abruptly" not in line and "warning" not in line]
                self.assertEqual(len(lines), 1, refused.stderr)
                self.assertIn(said, lines[0])


@unittest.skipUnless(os.geteuid() == 0, "needs root to leave files that another user cannot use")
class LeftByRoot(unittest.TestCase):
    """A journal and a lock that a test run as root left in a user's state
    folder, or a link planted there, as that user's next commands find them."""

    def setUp(self):
        self.folder, self.cli = nobody_copy(self, CLI)
        self.state = os.path.join(self.folder, "state")
        os.mkdir(self.state)
        os.chown(self.state, NOBODY.pw_uid, NOBODY.pw_gid)
        self.journal = os.path.join(self.state, "stress-journal")
        self.lock = self.journal + ".lock"
        self.env = {**os.environ, "PELLUCOR_STATE_DIR": self.state, "LC_ALL": "C.UTF-8"}
        self.env.pop("LANGUAGE", None)

    def run_cli(self, *args, as_root=False):
        user = {} if as_root else {"user": NOBODY.pw_uid, "group": NOBODY.pw_gid,
                                   "extra_groups": []}
        return subprocess.run(["taskset", "-c", str(CPUS[0]), self.cli, *args],
                              capture_output=True, text=True, timeout=120, env=self.env, **user)

    def killed_journal(self):
        """The journal of a test that root's program ran and that was killed."""
        elsewhere = tempfile.TemporaryDirectory(prefix="pellucor-root-")
        self.addCleanup(elsewhere.cleanup)
        env = {**self.env, "PELLUCOR_STATE_DIR": elsewhere.name}
        process = subprocess.Popen(["taskset", "-c", str(CPUS[0]), self.cli, "--stress", "60s",
                                    "--kernels", "x87"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=env)
        path = os.path.join(elsewhere.name, "stress-journal")
        while not (os.path.exists(path) and last_sync(path)):
            time.sleep(0.05)
        process.kill()
        process.wait()
        with open(path, "rb") as journal:
            return journal.read()

    def leave(self, path, content, mode):
        with open(path, "wb") as file:
            file.write(content)
        os.chmod(path, mode)

    def assert_own(self, *paths):
        for path in paths:
            status = os.lstat(path)
            self.assertEqual((status.st_uid, stat.S_ISREG(status.st_mode)), (NOBODY.pw_uid, True), path)

    def said(self, result, words):
        return [line for line in result.stderr.splitlines() if words in line]

    def test_a_test_run_as_root_leaves_nothing_in_a_users_folder(self):
        result = self.run_cli("--stress", "1s", "--kernels", "x87", as_root=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.said(result, "its folder is owned by nobody")), 1, result.stderr)
        self.assertEqual(os.listdir(self.state), [])

    def test_a_readable_journal_of_roots_is_told_once_and_becomes_the_users(self):
        self.leave(self.journal, self.killed_journal(), 0o644)
        self.leave(self.lock, b"", 0o600)
        told = self.run_cli("--system")
        self.assertEqual(len(self.said(told, "ended abruptly")), 1, told.stderr)
        self.assertIn("owned by root", told.stderr)
        again = self.run_cli("--system")
        self.assertEqual((self.said(again, "abruptly"), self.said(again, "root")), ([], []),
                         again.stderr)
        self.assert_own(self.journal, self.lock)
        kept = self.run_cli("--stress", "1s", "--kernels", "x87")
        self.assertEqual(kept.returncode, 0, kept.stderr)
        self.assertEqual(self.said(kept, "journal"), [], kept.stderr)

    def test_an_unreadable_journal_or_a_planted_link_is_said_once_and_replaced(self):
        target = os.path.join(self.folder, "created-through-the-link")
        for name, leave, said in (
                ("unreadable", lambda: self.leave(self.journal, b"root's", 0o600), "owned by root"),
                ("a link for a lock", lambda: os.symlink(target, self.lock), "a symbolic link")):
            with self.subTest(name):
                leave()
                first = self.run_cli("--stress", "1s", "--kernels", "x87")
                self.assertEqual(first.returncode, 0, first.stderr)
                lines = self.said(first, "journal")
                self.assertEqual(len(lines), 1, first.stderr)
                self.assertIn(said, lines[0])
                second = self.run_cli("--stress", "1s", "--kernels", "x87")
                self.assertEqual(self.said(second, "journal"), [], second.stderr)
                self.assert_own(self.journal, self.lock)
                self.assertFalse(os.path.lexists(target))
                for path in (self.journal, self.lock):
                    os.remove(path)


if __name__ == "__main__":
    unittest.main()
