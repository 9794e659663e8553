"""Drives the real pellucor-cli: exit codes, streams and the JSON report, the
modes on this machine's CPUs, and a stress test's priority, progress line
and interruption."""
import functools
import glob
import hashlib
import json
import os
import pty
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import budget  # noqa: E402
import cpus  # noqa: E402
from cpus import ALLOWED, online as online_cpus  # noqa: E402
from nobody import nobody_copy  # noqa: E402

CLI = sys.argv.pop(1)


NOBODY = 65534


def run(*args, prefix=(), **options):
    return subprocess.run([*prefix, CLI, *args], capture_output=True, text=True, timeout=120, **options)


def scheduling_of_threads(pid):
    """(policy, nice) of every thread of the process, from /proc."""
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except FileNotFoundError:
            continue
        # After the command's closing parenthesis field 3 is the first;
        # nice is field 19 and policy field 41 of proc(5).
        found.append((int(fields[41 - 3]), int(fields[19 - 3])))
    return found


class CliTest(unittest.TestCase):
    def test_help_and_version_succeed(self):
        for argument, start in (("--help", "Runs Pellucor's processor benchmark"),
                                ("--version", "pellucor-cli ")):
            with self.subTest(argument=argument):
                result = run(argument)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith(start), result.stdout)
                self.assertEqual(result.stderr, "")

    def test_misuse_gives_one_line_reason_and_exits_2(self):
        result = run("--runs=3")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr,
                         "pellucor-cli: no such option or argument: --runs=3 (see --help)\n")

    def test_json_report_of_a_verified_series(self):
        result = run("--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        runs = report["runs_ms"]
        self.assertEqual(len(runs), 10)
        self.assertTrue(all(isinstance(t, int) and t >= 0 for t in runs))
        self.assertIsInstance(report["mean_ms"], int)
        self.assertLessEqual(abs(report["mean_ms"] - sum(runs) / 10), 0.5)
        self.assertIs(report["verified"], True)
        processor = report["system"]["processor"]
        self.assertTrue(processor is None or (isinstance(processor, str) and processor == processor.strip()))
        if os.geteuid() == 0:
            self.assertIs(report["system"]["realtime"], True)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the runner as another user")
    def test_unprivileged_runner_is_refused_real_time_and_runs_on(self):
        # A copy in a folder of its own, since the build folder may lie where
        # the other user cannot reach (under /root, say).
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o755)
            copy = os.path.join(folder, "pellucor-cli")
            shutil.copy(CLI, copy)
            os.chmod(copy, 0o755)
            result = subprocess.run([copy, "--json"], capture_output=True, text=True, timeout=120,
                                    user=NOBODY, group=NOBODY, extra_groups=[])
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        self.assertIs(report["system"]["realtime"], False)
        self.assertIs(report["verified"], True)
        self.assertIn("no_realtime", codes(report["warnings"]))

    def test_the_host_is_named_unless_anonymous(self):
        try:
            with open("/etc/machine-id") as stream:
                machine_id = hashlib.sha256(b"pellucor-machine-id:" + stream.read().strip().encode()).hexdigest()
        except FileNotFoundError:  # a minimal system without one
            machine_id = None
        named = json.loads(run("--system", "--json").stdout)["host"]
        self.assertEqual((named["name"], named["machine_id"]), (socket.gethostname(), machine_id))
        self.assertEqual(named["kernel"], os.uname().release)
        anonymous = json.loads(run("--system", "--json", "--anonymous").stdout)["host"]
        self.assertEqual((anonymous["name"], anonymous["machine_id"]), (None, None))
        self.assertEqual(anonymous["kernel"], named["kernel"])
        self.assertIn(f"Host: {socket.gethostname()}" + (f" (machine {machine_id[:16]})" if machine_id else "") + "\n",
                      run("--system").stdout)

    def test_text_report_ends_with_the_verified_mean(self):
        result = run()
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(sum(line.startswith("Run ") for line in lines), 10)
        self.assertRegex(result.stdout, r"\nMean: \d+ ms")
        self.assertRegex(result.stdout, r"Real-time priority: (granted|not granted)")


def codes(warnings):
    return [warning["code"] for warning in warnings]


def hypervisor_flag():
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("flags"):
                return "hypervisor" in line.split(":", 1)[1].split()
    return False


def has_cpufreq(cpus):
    return any(os.path.isdir(f"/sys/devices/system/cpu/cpu{cpu}/cpufreq") for cpu in cpus)


class SystemReportTest(unittest.TestCase):
    def test_system_alone_reports_this_machine(self):
        result = run("--system", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        report = json.loads(result.stdout)
        system = report["system"]
        self.assertEqual(system["kernel"]["release"], os.uname().release)
        self.assertEqual(system["allowed_cpus"], ALLOWED)
        self.assertEqual(set(system["online_cpus"]), online_cpus())
        self.assertRegex(system["measured_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertIsNone(system["realtime"])
        self.assertRegex(system["pellucor"]["engine_flags"], r"^-O2 ")
        self.assertEqual(system["hypervisor"]["present"], hypervisor_flag())
        self.assertEqual("virtual_machine" in codes(report["warnings"]), hypervisor_flag())
        if not has_cpufreq(ALLOWED):
            self.assertIsNone(system["cpufreq"])
            self.assertNotIn("governor", codes(report["warnings"]))
        self.assertNotIn("runs_ms", report)

    def test_text_warnings_go_to_stderr_unless_quiet(self):
        if not hypervisor_flag():
            self.skipTest("this machine raises no warning that does not depend on the moment")
        loud = run("--system")
        self.assertEqual(loud.returncode, 0)
        self.assertIn("pellucor-cli: warning: running in a virtual machine", loud.stderr)
        self.assertIn("Virtual machine: yes", loud.stdout)
        quiet = run("--system", "--quiet")
        self.assertEqual(quiet.returncode, 0)
        self.assertEqual(quiet.stderr, "")

    def test_every_series_carries_its_report_and_conditions(self):
        result = run("--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        self.assertEqual(len(report["runs_us"]), 10)
        for ms, us in zip(report["runs_ms"], report["runs_us"]):
            self.assertLessEqual(abs(us / 1000 - ms), 1)
        self.assertIsInstance(report["system"]["realtime"], bool)
        self.assertEqual(sorted(int(cpu) for cpu in report["conditions"]["others_cpu_share"]), ALLOWED)
        self.assertGreaterEqual(report["conditions"]["run_spread"], 0)
        self.assertTrue(set(codes(report["warnings"])) <= {"governor", "virtual_machine", "busy", "throttled",
                                                           "spread", "no_realtime"})


@functools.cache
def per_core():
    """One per-core measurement of every allowed CPU, for every test that
    reads it."""
    result = run("--per-core", "--json")
    if result.returncode != 0:
        raise AssertionError(f"pellucor-cli --per-core --json exited {result.returncode}: {result.stderr}")
    return json.loads(result.stdout)


class ModesTest(unittest.TestCase):
    def test_per_core_covers_every_allowed_cpu_and_verifies(self):
        report = per_core()
        self.assertEqual([entry["cpu"] for entry in report["cpus"]], ALLOWED)
        self.assertTrue(all(entry["verified"] and len(entry["runs_ms"]) == 10 for entry in report["cpus"]))
        self.assertIn(report["fastest"]["cpu"], ALLOWED)

    def test_what_this_machine_cannot_tell_is_null_and_the_clock_falls_back(self):
        # A virtual machine without a hardware PMU, sensors or power counters:
        # the clock comes from the chain of dependent adds, the rest is null.
        if os.path.exists("/sys/bus/event_source/devices/cpu") or glob.glob("/sys/class/hwmon/*") \
                or glob.glob("/sys/class/powercap/*") or glob.glob("/sys/class/thermal/thermal_zone*"):
            self.skipTest("this machine has a PMU, sensors or power counters")
        for entry in per_core()["cpus"]:
            observed = entry["observed"]
            self.assertIn(observed["clock_source"], ("dependent-adds", "aperf"))
            self.assertTrue(0.2 < observed["clock_ghz"] < 10, observed)
            for figure in ("max_temperature_c", "critical_temperature_c", "package_watts", "joules_per_run"):
                self.assertIsNone(observed[figure], figure)
            # Another program may share a CPU: then it is disturbed.
            self.assertIn(entry["verdict"]["verdict"], ("ok", "slow", "throttled", "disturbed"))
            low, high = entry["statistics"]["mean_ci95_us"]
            self.assertLessEqual(low, entry["mean_us"] + 1)
            self.assertGreaterEqual(high, entry["mean_us"] - 1)

    def test_series_repeat_round_by_round_and_compare_tells_noise_from_a_difference(self):
        folder = tempfile.mkdtemp(prefix="pellucor-cli-test-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        database = os.path.join(folder, "results.db")
        result = run("--series", "3", "--warmup", "1s", "--json", "--save", "--database", database)
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        self.assertEqual(len(report["rounds"]["series"]), 3)
        self.assertEqual(report["rounds"]["series"][0]["runs_us"], report["runs_us"])
        self.assertEqual(run("--save", "--quiet", "--database", database).returncode, 0)
        compared = json.loads(run("compare", "1", "2", "--json", "--database", database).stdout)
        tested = compared["tested"]
        low, high = tested["ci95_percent"]
        self.assertLessEqual(low, tested["percent"])
        self.assertLessEqual(tested["percent"], high)
        self.assertEqual(tested["significant"], not low <= 0 <= high)
        self.assertEqual(compared["faster"] is not None, tested["significant"])
        text = run("compare", "1", "2", "--database", database).stdout
        self.assertRegex(text, r"\nResult 2 \(.+\) against result 1 \(.+\): "
                               r"(no difference beyond this host's variation \(± \d+\.\d %\)|"
                               r"\d+\.\d+ % (faster|slower) \(95 % CI )")
        self.assertRegex(text, r"\nResult 1 \(.+\) ran 3 rounds: it is compared on all of them")

    def test_all_cores_runs_every_allowed_cpu_at_once(self):
        result = run("--all-cores", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        self.assertEqual(report["single"]["cpu"], ALLOWED[0])
        self.assertEqual([entry["cpu"] for entry in report["cpus"]], ALLOWED)
        self.assertIs(report["verified"], True)
        self.assertGreater(report["multi_core_ratio"], 0)

    def test_taskset_leaves_only_its_cpu(self):
        cpu = ALLOWED[-1]
        result = run("--per-core", "--json", prefix=("taskset", "-c", str(cpu)))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([entry["cpu"] for entry in json.loads(result.stdout)["cpus"]], [cpu])

    def test_cpu_outside_the_affinity_mask_exits_2_naming_the_allowed(self):
        result = run("--cpu", str(ALLOWED[0]), prefix=("taskset", "-c", str(ALLOWED[-1])))
        if ALLOWED[0] == ALLOWED[-1]:
            self.skipTest("this machine lets the test use one CPU only")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, f"pellucor-cli: --cpu {ALLOWED[0]}: this process may not run "
                                        f"on CPU {ALLOWED[0]} (allowed: {ALLOWED[-1]})\n")

    def test_short_stress_tests_pass(self):
        # One CPU at a time on a few of them: its length grows with the CPUs,
        # and every CPU's turn is alike; every CPU at once on all of them.
        # A unit of the memory kernel over its default buffer can outlast a
        # turn of a second on a busy machine, and leave a CPU no turn.
        few = cpus.a_few(3)
        for args, measured in ((("--stress", f"{budget.seconds(3)}s"), ALLOWED),
                               ((*cpus.in_turns(few), "--memory", "64M"), few),
                               (("--stress", f"{budget.seconds(2)}s", "--memory", "64M"), ALLOWED)):
            with self.subTest(args=args):
                result = run(*args, "--json", prefix=cpus.taskset(measured))
                self.assertEqual(result.returncode, 0, result.stderr)
                report = json.loads(result.stdout)
                self.assertEqual([entry["cpu"] for entry in report["cpus"]], measured)
                self.assertTrue(all(entry["runs_verified"] > 0 and entry["result"] == "passed"
                                    for entry in report["cpus"]))
                self.assertIs(report["interrupted"], False)
                self.assert_rates_of_every_kernel_that_ran(report)

    def assert_rates_of_every_kernel_that_ran(self, report):
        """Every kernel with a verified unit has its rate over its work time,
        and its parts theirs; a CPU's kernels worked no longer than its units
        did, nor than the test lasted."""
        ran = 0
        for entry in report["cpus"]:
            kernels = [kernel for kernel in entry["kernels"] if kernel["units_verified"] > 0]
            ran += len(kernels)
            for kernel in kernels:
                with self.subTest(cpu=entry["cpu"], kernel=kernel["name"]):
                    self.assertIn(kernel["rate_unit"], ("GFLOP/s", "GB/s", "operations/s"))
                    for work in (kernel, *kernel.get("parts", ())):
                        self.assertGreater(work["rate"], 0)
                        self.assertGreater(work["work_s"], 0)
                    self.assertLessEqual(sum(part["work_s"] for part in kernel.get("parts", ())),
                                         kernel["work_s"] * (1 + 1e-9))
            # The CPU's work time is cut to the millisecond.
            total_s = sum(kernel["work_s"] for kernel in kernels)
            self.assertLessEqual(total_s, entry["work_s"] + 0.001)
            self.assertLessEqual(total_s, report["duration_s"] + 0.001)
        self.assertGreater(ran, 0)

    def test_kernels_named_in_one_list_are_the_ones_run(self):
        result = run("--stress", "2s", "--kernels", "integer,x87", "--json", "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        for entry in json.loads(result.stdout)["cpus"]:
            # In the registry's order, whatever the order named.
            self.assertEqual([kernel["name"] for kernel in entry["kernels"]], ["x87", "integer"])

    def test_memory_that_cannot_be_tested_is_refused_before_the_test(self):
        available_mib = available_memory_kib() // 1024
        beyond = f"{2 * available_mib + 1024}M"
        for args, message in (
                (("--stress", "60", "--memory", beyond),
                 rf"--memory {2 * available_mib + 1024} MiB is more than the \d+ MiB available"),
                (("--stress", "60", "--memory", "lots"),
                 r"--memory: 'lots' is not a size of memory: give a whole number and K, M, G or T "
                 r"\(512M, 4G\) \(see --help\)"),
                (("--stress", "60", "--memory", "512K"),
                 r"--memory: '512K' is too little memory to test: at least 1M \(see --help\)"),
                (("--memory", "1G"), r"--memory requires --stress \(see --help\)")):
            with self.subTest(args=args):
                result = run(*args, "--json")
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, rf"^pellucor-cli: {message}\n$")


def available_memory_kib():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1])
    raise unittest.SkipTest("the kernel states no MemAvailable")


class LimitsTest(unittest.TestCase):
    # A thread's stack is as small on a few CPUs as on many.
    CPUS = cpus.a_few(3)
    MODES = (("series", ()), ("pinned_series", ("--cpu", str(CPUS[-1]))), ("per_core", ("--per-core",)),
             ("all_cores", ("--all-cores",)), ("stress", ("--stress", str(budget.seconds(2)))))

    def test_a_small_stack_limit_crashes_no_mode(self):
        def small_stack():
            resource.setrlimit(resource.RLIMIT_STACK, (256 * 1024, 256 * 1024))

        for name, args in self.MODES:
            with self.subTest(name):
                result = run(*args, "--json", "--quiet", prefix=cpus.taskset(self.CPUS), preexec_fn=small_stack)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIs(json.loads(result.stdout)["verified"], True)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the runner as another user")
    def test_a_thread_that_cannot_start_ends_the_measurement_at_once(self):
        folder, copy = nobody_copy(self, CLI)
        # Where nobody may keep a stress test's journal.
        state = os.path.join(folder, "state")
        os.mkdir(state)
        os.chmod(state, 0o777)

        def threads_at_most(count):
            # The process counts as one: with a limit of 2, one thread starts
            # and waits for the others, which cannot start.
            return lambda: resource.setrlimit(resource.RLIMIT_NPROC, (count, count))

        # In a sanitized build LeakSanitizer checks at exit from a task of its
        # own, which the limit refuses too, and would fail the run.
        without_leak_checks = {**os.environ,
                               "ASAN_OPTIONS": ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"),
                                                                      "detect_leaks=0")))}

        cases = (("all_cores_with_one_thread_started", ("--all-cores",), 2, "cannot start a thread for CPU "),
                 ("stress", ("--stress", "60"), 2, "cannot start a thread for the stress test: "),
                 ("stress_one_cpu_at_a_time", ("--stress", "60", "--cycle", "1"), 1,
                  "cannot start a thread for the stress test: "))
        for name, args, limit, line in cases:
            if len(ALLOWED) < limit:
                continue
            with self.subTest(name):
                result = subprocess.run([copy, *args, "--json"], capture_output=True, text=True, timeout=30,
                                        user=NOBODY, group=NOBODY, extra_groups=[], preexec_fn=threads_at_most(limit),
                                        env={**without_leak_checks, "PELLUCOR_STATE_DIR": state})
                self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
                self.assertRegex(result.stderr, f"^pellucor-cli: {line}.+\\n$")


class StressProcessTest(unittest.TestCase):
    def start(self, *args, **options):
        process = subprocess.Popen([CLI, "--stress", "60", *args], text=True, **options)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    def test_interrupt_ends_it_with_the_summary(self):
        cases = (("ctrl_c", [signal.SIGINT], 130), ("sigterm", [signal.SIGTERM], 143),
                 ("ctrl_c_twice", [signal.SIGINT, signal.SIGINT], 130))
        for name, signals, exit_code in cases:
            with self.subTest(name):
                # The workload alone: every CPU verifies runs within the
                # wait, however long the other kernels take to make on a
                # busy machine.
                process = self.start("--kernels", "x87", "--json", stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                time.sleep(1.5 * budget.SCALE)
                sent = time.monotonic()
                for number in signals:
                    process.send_signal(number)
                    time.sleep(0.05)
                out, err = process.communicate(timeout=10 * budget.SCALE)
                print(f"{name}: ended {time.monotonic() - sent:.2f} s after the signal", file=sys.stderr)
                self.assertEqual(process.returncode, exit_code, err)
                report = json.loads(out)
                self.assertIs(report["interrupted"], True)
                self.assertTrue(all(entry["runs_verified"] > 0 for entry in report["cpus"]))

    def test_no_thread_runs_real_time_or_raised(self):
        process = self.start(stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10 * budget.SCALE
        while len(threads := scheduling_of_threads(process.pid)) <= len(ALLOWED) and time.monotonic() < deadline:
            time.sleep(0.1)
        process.send_signal(signal.SIGINT)
        process.wait(timeout=10 * budget.SCALE)
        self.assertGreater(len(threads), len(ALLOWED), "the workers had not started")
        own_nice = os.getpriority(os.PRIO_PROCESS, 0)
        for policy, nice in threads:
            self.assertEqual(policy, 0, "a thread runs under a real-time policy")  # SCHED_OTHER
            self.assertGreaterEqual(nice, own_nice, "a thread has a raised priority")

    def test_progress_on_a_terminal_and_plain_lines_otherwise(self):
        controller, terminal = pty.openpty()
        self.addCleanup(os.close, controller)
        process = subprocess.Popen([CLI, "--stress", "3"], stdout=terminal, stderr=subprocess.DEVNULL)
        os.close(terminal)
        shown = b""
        while True:
            ready, _, _ = select.select([controller], [], [], 60)
            try:
                chunk = os.read(controller, 4096) if ready else b""
            except OSError:  # the terminal closes when the program ends
                chunk = b""
            if not chunk:
                break
            shown += chunk
        process.wait(timeout=10)
        self.assertEqual(process.returncode, 0)
        # The view: the summary, a header and a line per CPU, redrawn in place.
        # The terminal turns each line break into a carriage return and one.
        self.assertRegex(shown.decode(), r"\r0:0\d elapsed, 0:0\d left: \d+ runs verified, 0 errors\x1b\[K\r\n"
                                         r" CPU +Runs +Min ms +Median ms +Max ms +GHz +°C +Load +State\x1b\[K\r\n"
                                         rf" +{ALLOWED[0]} +\d+ +\d+\.\d +\d+\.\d +\d+\.\d +(-|\d\.\d\d) +(-|\d+)"
                                         r" +[\w-]+ +running\x1b\[K")
        self.assertIn("Stable: every CPU computed every unit right.", shown.decode())

        # Into a file or a pipe: a plain line every ten seconds, nothing redrawn.
        piped = run("--stress", "11")
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertRegex(piped.stdout, r"(?m)^0:1\d elapsed, 0:0\d left: \d+ runs verified, 0 errors$")
        self.assertEqual(piped.stdout.count("elapsed"), 1)
        self.assertNotIn("\r", piped.stdout)


if __name__ == "__main__":
    unittest.main()
