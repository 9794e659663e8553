"""pellucor-cli and a results service, both real processes: results sent
by id, by --all and beside a measurement, a token asked for, a server that
is down, and where this machine stands among the service's.

    service_test.py PELLUCOR_CLI PELLUCOR_CLI_WRONG_RUN PELLUCOR_SERVER GUI_COMPARISON_TESTS"""
import email.utils
import hashlib
import http.server
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import history_cli  # noqa: E402
from ports import free_port  # noqa: E402

CLI = sys.argv.pop(1)
CLI_WRONG_RUN = sys.argv.pop(1)
SERVER = sys.argv.pop(1)
GUI_COMPARISON_TESTS = sys.argv.pop(1)

UPLOAD_REFUSED, SERVER_UNREACHABLE = 5, 6
TOKEN = "a-token-that-stays-secret"


def get(url):
    with urllib.request.urlopen(url, timeout=20) as answer:
        return json.loads(answer.read())


class Server:
    """A pellucor-server on a free loopback port with a SQLite file of its own."""

    def __init__(self, folder, *options):
        self.url = f"http://127.0.0.1:{free_port()}"
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [SERVER, "--listen", self.url.removeprefix("http://"), "--database",
             os.path.join(folder, "service.db"), *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + 30
        while not self.healthy():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"the server did not start: {self.log_text()}")
            time.sleep(0.1)

    def healthy(self):
        try:
            with urllib.request.urlopen(self.url + "/healthz", timeout=5) as answer:
                return answer.status == 200
        except OSError:
            return False

    def log_text(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            # Its log says what it was doing; a server left running would
            # hold its port and files past the test.
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"the server did not stop on SIGTERM: {self.log_text()}") from None
        finally:
            self.log.close()


class BusyServer:
    """A server that answers every request 429 with the Retry-After given, on a free loopback port."""

    def __init__(self, retry_after):
        class Busy(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.send_response(429)
                self.send_header("Retry-After", retry_after)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Busy)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def __exit__(self, *exception):
        self.server.shutdown()
        self.server.server_close()


class ServiceCase(history_cli.HistoryCase):
    program = CLI

    @classmethod
    def setUpClass(cls):
        # One real measurement of this machine, saved, for every test to copy.
        cls.measured = tempfile.mkdtemp(prefix="pellucor-service-")
        cls.measured_database = os.path.join(cls.measured, "measured.db")
        outcome = history_cli.run(CLI, "--series", "1", "--save", "--quiet", "--database",
                                  cls.measured_database)
        assert outcome.returncode == 0, outcome.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.measured, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.database = os.path.join(self.folder, "results.db")
        shutil.copy(self.measured_database, self.database)

    def closed_port(self):
        return f"http://127.0.0.1:{free_port()}"

    def with_another_hosts(self, line):
        """Result 2 of the history: `line` as another host's."""
        path = os.path.join(self.folder, "theirs.jsonl")
        pathlib.Path(path).write_text(json.dumps(history_cli.from_another_host(line)) + "\n")
        outcome = self.cli("import", path)
        self.assertEqual(outcome.returncode, 0, outcome.stderr)


class WithoutAService(ServiceCase):
    def test_a_server_that_is_down_is_one_line_and_its_own_exit_status(self):
        for args in (["--series", "1", "--quiet", "--upload"], ["upload", "1", "--server"],
                     ["rank", "--server"]):
            with self.subTest(args=args[0]):
                outcome = self.cli(*args, self.closed_port())
                self.assertEqual(outcome.returncode, SERVER_UNREACHABLE, outcome.stderr)
                self.assertRegex(outcome.stderr, r"\A[^\n]*cannot reach http://127\.0\.0\.1:\d+/"
                                                 r"[^\n]*: nothing answers there\n\Z")
        # The measurement sent nowhere is kept, for a later upload.
        self.assertEqual(len(self.exported("--all")), 2)

    def test_a_failing_measurement_keeps_its_own_exit_status(self):
        failing = {"PELLUCOR_WRONG_RUN": f"3@{min(os.sched_getaffinity(0))}"}
        outcome = history_cli.run(CLI_WRONG_RUN, "--per-core", "--quiet", "--database", self.database,
                                  "--upload", self.closed_port(), env=failing)
        self.assertEqual(outcome.returncode, 1, outcome.stderr)
        self.assertIn("the result was not uploaded", outcome.stderr)

    def test_a_service_that_cannot_be_asked_is_refused_before_anything_runs(self):
        # (arguments, environment, what is said)
        for args, variables, said in (
                (["upload", "1"], {}, "no results service named: give --server URL or set PELLUCOR_SERVER"),
                (["rank", "--server", "ftp://127.0.0.1/"], {}, "'ftp://127.0.0.1/' is not an http:// or https:// address"),
                (["rank", "--server", "http://me:secret@127.0.0.1:1/x?key=secret#part"], {},
                 "'http://127.0.0.1:1/x' is followed by a query or a fragment: give the service's address alone"),
                (["--series", "1", "--upload", "http://127.0.0.1:1/"], {"PELLUCOR_TOKEN": "two\nlines"},
                 "PELLUCOR_TOKEN holds a blank or a control character")):
            with self.subTest(args=args, variables=variables):
                outcome = self.cli(*args, env={"PELLUCOR_SERVER": "", **variables})
                self.assertEqual(outcome.returncode, 2, outcome.stderr)
                self.assertEqual(outcome.stderr, f"pellucor-cli: {said}\n")
                self.assertEqual(outcome.stdout, "")


    def test_a_busy_servers_retry_after_is_read_in_either_form(self):
        in_90_s = email.utils.formatdate(time.time() + 90, usegmt=True)
        for retry_after, said in (("120", "try again in 120 seconds"), ("1", "try again in 1 second"),
                                  (in_90_s, r"try again in (8[5-9]|90) seconds"),
                                  ("soon\x1b[2J", "try again later"), ("-5", "try again later")):
            with self.subTest(retry_after=retry_after), BusyServer(retry_after) as url:
                outcome = self.cli("upload", "1", "--server", url)
                self.assertEqual(outcome.returncode, SERVER_UNREACHABLE, outcome.stderr)
                self.assertRegex(outcome.stderr, rf"\Apellucor-cli: result 1 was not uploaded: "
                                                 rf"the server is busy: {said}\n\Z")

    def test_a_password_in_the_address_is_never_shown(self):
        # (arguments, address, exit status)
        down = self.closed_port().replace("http://", "http://someone:SECRET-PW@")
        for args, address, status in (
                (["rank", "--server"], down, SERVER_UNREACHABLE),
                (["upload", "1", "--server"], down + "/", SERVER_UNREACHABLE),
                (["rank", "--server"], "ftp://someone:SECRET-PW@127.0.0.1/", 2)):
            with self.subTest(args=args, address=address):
                outcome = self.cli(*args, address)
                self.assertEqual(outcome.returncode, status, outcome.stderr)
                self.assertNotIn("SECRET-PW", outcome.stdout + outcome.stderr)
                self.assertNotIn("someone", outcome.stdout + outcome.stderr)
                self.assertIn("://127.0.0.1", outcome.stderr)


@unittest.skipUnless(os.access(SERVER, os.X_OK), "pellucor-server is not built")
class WithAService(ServiceCase):
    def start(self, *options):
        server = Server(self.folder, *options)
        self.addCleanup(server.stop)
        return server

    def test_a_result_is_uploaded_once_and_found_where_it_is_said_to_be(self):
        server = self.start()
        first = self.cli("upload", "1", "--server", server.url + "/")
        self.assertEqual(first.returncode, 0, first.stderr)
        uploaded = first.stdout.split()
        self.assertEqual(uploaded[:4], ["Result", "1:", "uploaded", "as"])
        stored = get(uploaded[-1])
        self.assertNotIn(stored["host"].get("name"), ("vm", os.uname().nodename))
        self.assertEqual(stored["runs_us"], self.exported("1")[0]["runs_us"])
        again = self.cli("upload", "1", env={"PELLUCOR_SERVER": server.url})
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout, first.stdout.replace("uploaded", "already there"))
        # A login for a proxy in front of the server goes with the request, never to the terminal.
        with_login = self.cli("upload", "1", "--server", server.url.replace("://", "://someone:SECRET-PW@"))
        self.assertEqual(with_login.stdout, again.stdout)
        as_json = self.cli("upload", "1", "--json", "--server", server.url)
        self.assertEqual(as_json.returncode, 0, as_json.stderr)
        self.assertEqual(json.loads(as_json.stdout),
                         {"result": 1, "id": int(uploaded[5]), "url": uploaded[-1], "already_there": True})

    def test_all_sends_this_machines_results_and_anonymous_its_id_too(self):
        server = self.start()
        self.with_another_hosts(history_cli.scaled(self.exported("1")[0], 2))
        self.saved("--series", "1")
        outcome = self.cli("upload", "--all", "--anonymous", "--server", server.url)
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        self.assertEqual([line.split()[1] for line in outcome.stdout.splitlines()], ["1:", "3:"])
        for line in outcome.stdout.splitlines():
            self.assertIsNone(get(line.split()[-1])["host"].get("machine_id"))

    def test_a_token_is_sent_where_the_server_asks_for_one_and_never_shown(self):
        tokens = os.path.join(self.folder, "tokens")
        pathlib.Path(tokens).write_text(hashlib.sha256(TOKEN.encode()).hexdigest() + "\n")
        server = self.start("--tokens", tokens)
        refused = self.cli("upload", "1", "--server", server.url)
        self.assertEqual(refused.returncode, UPLOAD_REFUSED, refused.stderr)
        self.assertRegex(refused.stderr, r"\Apellucor-cli: result 1 was not uploaded: .*set PELLUCOR_TOKEN\)\n\Z")
        measured = self.cli("--series", "1", "--quiet", "--upload", server.url, env={"PELLUCOR_TOKEN": TOKEN})
        self.assertEqual(measured.returncode, 0, measured.stderr)
        self.assertRegex(measured.stdout, r"\nUploaded as id \d+ at http://")
        self.assertNotIn(TOKEN, measured.stdout + measured.stderr + server.log_text())

    def test_a_busy_server_says_when_to_try_again_and_the_rest_wait(self):
        server = self.start("--rate", "1/min")
        self.saved("--series", "1")
        self.saved("--series", "1")
        outcome = self.cli("upload", "--all", "--server", server.url)
        self.assertEqual(outcome.returncode, SERVER_UNREACHABLE, outcome.stderr)
        self.assertEqual(len(outcome.stdout.splitlines()), 1)
        self.assertRegex(outcome.stderr, r"\Apellucor-cli: result 2 was not uploaded: "
                                         r"the server is busy: try again in \d+ seconds\n\Z")

    def test_rank_places_this_machine_among_its_models_and_every_model(self):
        server = self.start()
        mine = self.exported("1")[0]
        model = mine["system"]["processor"]
        others = [history_cli.from_another_host(history_cli.scaled(mine, factor), name=f"node{k}", machine_id=f"{k}" * 64)
                  for k, factor in enumerate((0.9, 0.95, 1.1, 1.2), start=1)]
        faster = history_cli.from_another_host(history_cli.scaled(mine, 0.5), name="fast", machine_id="e" * 64)
        for field in ("system", "host"):
            faster[field]["processor"] = "Faster Test CPU"
        for line in [*others, faster]:
            with urllib.request.urlopen(urllib.request.Request(
                    server.url + "/api/v1/results", data=json.dumps(line).encode(),
                    headers={"Content-Type": "application/json"}), timeout=20) as answer:
                self.assertEqual(answer.status, 201)
        outcome = self.cli("rank", "--server", server.url)
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        self.assertIn(f"Faster than 50 % of 4 other machines with {model}.", outcome.stdout)
        self.assertIn("Its model's median: place 2 of 2 models.", outcome.stdout)
        self.assertIn("Its own score among the models' medians: place 2 of 3.", outcome.stdout)
        ranked = json.loads(self.cli("rank", "--server", server.url, "--json").stdout)
        self.assertEqual([(row["place"], row["model"]) for row in ranked["nearby"]],
                         [(1, "Faster Test CPU"), (2, model)])
        self.assertEqual((ranked["result"], ranked["other_machines"], ranked["slower_machines"]), (1, 4, 2))

        # A disturbed score is placed, and said to be no plain score.
        busy = history_cli.scaled(mine, 1.0)
        busy["warnings"].append({"code": "busy", "text": "other processes took up to 40 % of CPU 0"})
        path = os.path.join(self.folder, "busy.jsonl")
        pathlib.Path(path).write_text(json.dumps(busy) + "\n")
        self.assertEqual(self.cli("import", path).returncode, 0)
        outcome = self.cli("rank", "--server", server.url, "--id", "2")
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        self.assertRegex(outcome.stdout, r"\AResult 2: .*\nDisturbed \(busy\): no plain score;")
        self.assertIn("> ", outcome.stdout)
        self.assertIn("this machine, disturbed", outcome.stdout)
        ranked = json.loads(self.cli("rank", "--server", server.url, "--id", "2", "--json").stdout)
        self.assertEqual((ranked["disturbed"], ranked["disturbed_by"]), (True, ["busy"]))

    def test_the_windows_comparison_places_this_machine_among_the_services_models(self):
        server = self.start()
        measured = self.cli("--series", "1", "--quiet", "--upload", server.url)
        self.assertEqual(measured.returncode, 0, measured.stderr)
        config = os.path.join(self.folder, "config")
        os.makedirs(os.path.join(config, "pellucor"))
        pathlib.Path(config, "pellucor", "pellucor.conf").write_text(f"server = {server.url}\n")
        outcome = subprocess.run(
            [GUI_COMPARISON_TESTS, "aServiceRanksTheModelsWithThisMachineAmongThem"], capture_output=True,
            text=True, timeout=120,
            env=history_cli.environment({"QT_QPA_PLATFORM": "offscreen", "XDG_CONFIG_HOME": config,
                                         "PELLUCOR_DATABASE": self.database, "PELLUCOR_TEST_SERVER": server.url}))
        self.assertEqual(outcome.returncode, 0, outcome.stdout + outcome.stderr)
        self.assertNotIn("SKIP", outcome.stdout)


if __name__ == "__main__":
    unittest.main()
