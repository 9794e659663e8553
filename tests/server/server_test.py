"""Drives real pellucor-server processes on free loopback ports, over a
SQLite file and over a PostgreSQL server of the test's own, with curl and
raw sockets as its clients: uploads and what refuses them, the limits that
keep one client from holding up the others, hostile text on the pages in a
browser, two servers on one database, and the metrics.

    server_test.py PELLUCOR-SERVER"""
import concurrent.futures
import copy
import hashlib
import http.client
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
import chromium_page  # noqa: E402
import pg_server  # noqa: E402
from ports import free_port  # noqa: E402

SERVER = os.path.abspath(sys.argv.pop(1))
FIXTURE = HERE.parent / "fixtures" / "report" / "series.json"
CPU = "Fixture CPU @ 3.00GHz"
STARTUP_SECONDS = 20
ENGLISH = {**os.environ, "LANGUAGE": "en", "LC_ALL": "C.UTF-8"}


def wrong_result():
    """The report's fixture, with its means in whole milliseconds as the
    program rounds them (half to even), so that it passes the import checks."""
    result = json.loads(FIXTURE.read_text())
    for block in [result, *result["rounds"]["series"]]:
        block["mean_ms"] = round(sum(block["runs_ms"]) / len(block["runs_ms"]))
    return result


def good_result(machine="a", processor=CPU, **fields):
    """A ranked result: the fixture's wrong runs taken out."""
    result = wrong_result()
    for block in [result, *result["rounds"]["series"]]:
        block["verified"], block["wrong_runs"] = True, []
    result["host"]["machine_id"] = machine * 64
    result["host"]["processor"] = result["system"]["processor"] = processor
    result.update(fields)
    return result


def on_a_virtual_machine(result):
    result["system"]["hypervisor"] = {"present": True, "name": "KVM"}
    result["warnings"].append({"code": "virtual_machine", "text": "running in a virtual machine (KVM)"})
    return result


def ranked(server, count, mode="series"):
    """The ranking JSON once it holds `count` entries: it is made again in
    the background, soon after an upload but not at once."""
    deadline = time.monotonic() + 10
    while len(processors := server.get(f"/api/v1/processors?mode={mode}").json()["processors"]) < count:
        if time.monotonic() > deadline:
            raise AssertionError(f"the ranking never took the uploads in: {processors}")
        time.sleep(0.1)
    return processors


def shown_cells(browser, server, path, table):
    """The text of each cell of `table`'s rows, as a browser shows the page."""
    page_file = os.path.join(tempfile.mkdtemp(), "page.html")
    pathlib.Path(page_file).write_text(server.get(path).body)
    page = browser.open(page_file)
    return page.evaluate(f"[...document.querySelectorAll('{table} tbody tr')]"
                         ".map(row => [...row.cells].map(cell => cell.innerText))")


def body_of(result):
    return json.dumps(result).encode()


class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def json(self):
        return json.loads(self.body)


def curl(url, body=None, headers=(), source="127.0.0.1", method=None):
    """One request with curl, from the loopback address `source`."""
    with tempfile.TemporaryDirectory() as folder:
        command = ["curl", "-sS", "--max-time", "20", "--interface", source, "-D", f"{folder}/h",
                   "-o", f"{folder}/b", "-w", "%{http_code}", "-H", "Expect:"]
        if method == "HEAD":
            command += ["--head"]
        elif method:
            command += ["-X", method]
        for header in headers:
            command += ["-H", header]
        if body is not None:
            pathlib.Path(f"{folder}/in").write_bytes(body)
            command += ["-H", "Content-Type: application/json", "--data-binary", f"@{folder}/in"]
        outcome = subprocess.run(command + [url], capture_output=True, text=True, timeout=30)
        head = pathlib.Path(f"{folder}/h").read_text(errors="replace") if os.path.exists(f"{folder}/h") else ""
        headers = {}
        for line in head.splitlines()[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        body = pathlib.Path(f"{folder}/b").read_bytes() if os.path.exists(f"{folder}/b") else b""
        return Answer(int(outcome.stdout or 0), headers, body.decode(errors="replace"))


class Server:
    """A pellucor-server on a free port; stopped with SIGTERM, which it must survive cleanly."""

    def __init__(self, database, *options, cpus=None):
        self.port = free_port()
        self.log = tempfile.TemporaryFile()
        pinned = ["taskset", "-c", ",".join(map(str, cpus))] if cpus else []
        self.process = subprocess.Popen(
            [*pinned, SERVER, "--listen", f"127.0.0.1:{self.port}", "--database", database, *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + STARTUP_SECONDS
        while curl(self.url("/healthz")).status != 200:
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"the server did not start: {self.log_text()}")
            time.sleep(0.1)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def upload(self, result, headers=(), source="127.0.0.1"):
        return curl(self.url("/api/v1/results"), body_of(result) if isinstance(result, dict) else result,
                    headers, source)

    def get(self, path, headers=()):
        return curl(self.url(path), headers=headers)

    def requests_counted(self):
        """The requests that /metrics has counted, by route and status."""
        counted = re.findall(r'^pellucor_server_requests_total\{route="([^"]*)",status="(\d+)"\} (\d+)$',
                             self.get("/metrics").body, re.M)
        return {(route, int(status)): int(count) for route, status, count in counted}

    def fetch(self, path, body=None):
        """One request without a process of curl's: status and body."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request("POST" if body is not None else "GET", path, body,
                               {"Content-Type": "application/json"} if body is not None else {})
            answer = connection.getresponse()
            return answer.status, answer.read().decode()
        finally:
            connection.close()

    def log_text(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=30)


class SqliteServerTest(unittest.TestCase):
    """A server of each test's own on a SQLite file of its own."""

    def database(self):
        folder = tempfile.mkdtemp(prefix="pellucor-server-")
        return os.path.join(folder, "results.db")

    def start(self, *options, database=None, cpus=None):
        server = Server(database or self.database(), *options, cpus=cpus)
        self.addCleanup(self.stopped_cleanly, server)
        return server

    def stopped_cleanly(self, server):
        self.assertEqual(server.stop(), 0, server.log_text())
        self.assertIn("stopped", server.log_text())

    def test_uploads_are_stored_once_and_refused_with_their_reason(self):
        server = self.start()
        good = good_result()
        failing = good_result(mean_us=1)
        cases = [
            ("new", body_of(good), 201, None),
            ("the same again", body_of(good), 200, None),
            ("malformed", b'{"format_version": 1, ', 400, "not JSON"),
            ("failing the checks", body_of(failing), 400, None),
            ("over 1 MiB", b" " * (1024 * 1024 + 1), 413, None),
        ]
        ids = []
        for name, body, status, error in cases:
            with self.subTest(name):
                answer = server.upload(body)
                self.assertEqual(answer.status, status, answer.body)
                if status >= 400:
                    self.assertEqual(list(answer.json()), ["error"])
                    self.assertNotIn("\n", answer.json()["error"])
                    if error:
                        self.assertEqual(answer.json()["error"], error)
                else:
                    ids.append(answer.json()["id"])
                    self.assertEqual(answer.headers["location"], answer.json()["url"])
        self.assertEqual(ids[0], ids[1])
        stored = server.get(f"/api/v1/results/{ids[0]}").json()
        self.assertIsNone(stored["host"]["name"])
        self.assertEqual(stored["host"]["machine_id"], "a" * 64)
        self.assertEqual(server.get(f"/api/v1/results/{ids[0] + 1}").status, 404)

    def test_a_result_beyond_a_bound_is_refused_naming_it_and_never_ranked(self):
        server = self.start("--rate", "0")
        cold = good_result()
        cold["observed"]["max_temperature_c"] = -500.0
        cases = [
            ("processor_of_a_page", good_result(processor="X" * 100_000),
             "system.processor is 100000 characters long, longer than 200"),
            ("empty_processor", good_result(processor=""),
             "system.processor is empty: a processor model is named or left out"),
            ("pinned_to_a_billionth_cpu", good_result(pinned_cpu=10 ** 9),
             "pinned_cpu is 1000000000, not one of system.allowed_cpus"),
            ("a_hundred_thousand_allowed_cpus",
             good_result(system={**good_result()["system"], "allowed_cpus": list(range(100_000))}),
             "system.allowed_cpus holds 100000 CPUs, more than 8192"),
            ("measured_in_9999",
             good_result(system={**good_result()["system"], "measured_at": "9999-12-31T23:59:59Z"}),
             "system.measured_at is '9999-12-31T23:59:59Z', not from 2000 to a day from now"),
            ("below_absolute_zero", cold, "observed.max_temperature_c is -500, not from -50 to 150"),
            ("a_warning_twenty_thousand_times", good_result(warnings=[{"code": "governor", "text": "g"}] * 20_000),
             "warnings names 'governor' twice"),
            ("label_of_a_page", good_result(label="L" * 100_000), "label is 100000 characters long, longer than 200"),
        ]
        for name, result, reason in cases:
            with self.subTest(name):
                answer = server.upload(result)
                self.assertEqual((answer.status, answer.json()), (400, {"error": reason}))
        self.assertEqual(server.get("/api/v1/processors").json(), {"mode": "series", "processors": []})
        self.assertEqual(server.upload(good_result()).status, 201)

    def test_each_request_reaches_its_route_and_the_rest_are_refused(self):
        server = self.start()
        good = body_of(good_result())
        result_id = server.upload(good).json()["id"]
        model = urllib.parse.quote(CPU, safe="")

        def error(text):
            return '{"error":"%s"}\n' % text

        get_only, post_only, nothing = error("only GET and HEAD are answered here"), \
            error("only POST uploads a result"), error("nothing here")
        no_model, unknown_mode = error("no such processor model"), error("unknown mode")
        badly_escaped = error("the address is not valid percent-encoding")
        escaped_id = "".join(f"%{ord(digit):02X}" for digit in str(result_id))
        # method, target, what the answer holds (a body's part, or an error whole), status, route counted
        cases = [
            ("POST", "/api/v1/results", f'"id":{result_id}', 200, "/api/v1/results"),
            ("GET", "/api/v1/results", post_only, 405, "/api/v1/results"),
            ("PUT", "/api/v1/results", post_only, 405, "/api/v1/results"),
            ("GET", f"/api/v1/results/{result_id}", '"format_version":1', 200, "/api/v1/results/{id}"),
            ("GET", f"/api/v1/results/{escaped_id}", '"format_version":1', 200, "/api/v1/results/{id}"),
            ("GET", f"/%61pi/v1/results/{result_id}", '"format_version":1', 200, "/api/v1/results/{id}"),
            ("GET", "/api/v1/results/", error("no such result"), 404, "/api/v1/results/{id}"),
            ("GET", "/api/v1/results/abc", error("no such result"), 404, "/api/v1/results/{id}"),
            ("DELETE", f"/api/v1/results/{result_id}", get_only, 405, "/api/v1/results/{id}"),
            ("GET", "/api/v1/processors", '"processors":', 200, "/api/v1/processors"),
            ("GET", "/api/v1/processors?mode=bogus", unknown_mode, 400, "/api/v1/processors"),
            ("GET", f"/api/v1/processors/{model}?mode=series", '"machines":', 200, "/api/v1/processors/{model}"),
            ("GET", f"/api/v1/processors/{model}?mode=bogus", unknown_mode, 400, "/api/v1/processors/{model}"),
            ("GET", "/api/v1/processors/", no_model, 404, "/api/v1/processors/{model}"),
            ("GET", "/api/v1/processors/%ZZ", badly_escaped, 400, "other"),
            ("GET", "/api/v1/processors/a%00b", badly_escaped, 400, "other"),
            ("GET", "/?mode=%00", badly_escaped, 400, "/"),
            ("GET", "/?lang=%4", badly_escaped, 400, "/"),
            ("GET", "/api/v1/processorsX", nothing, 404, "other"),
            ("GET", "/", '<html lang="en">', 200, "/"),
            ("GET", "/?mode=bogus", "There is no such mode.", 400, "/"),
            ("POST", "/", get_only, 405, "/"),
            ("GET", f"/processors/{model}?lang=en", "All processors", 200, "/processors/{model}"),
            ("GET", "/processors/", "No result of this processor model", 404, "/processors/{model}"),
            ("GET", "/processors", nothing, 404, "other"),
            ("GET", "/healthz", "ok\n", 200, "/healthz"),
            ("GET", "/healthz/", nothing, 404, "other"),
            ("DELETE", "/healthz", get_only, 405, "/healthz"),
            ("GET", "/metrics?x=1", "pellucor_server_requests_total", 200, "/metrics"),
            ("GET", "/nothing", nothing, 404, "other"),
            ("POST", "/nothing", get_only, 405, "other"),
        ]
        for method, target, holds, status, route in cases:
            with self.subTest(method=method, target=target):
                before = server.requests_counted()
                answer = curl(server.url(target), good if method == "POST" else None, method=method)
                after = server.requests_counted()
                self.assertEqual(answer.status, status, answer.body)
                self.assertIn(holds, answer.body)
                self.assertEqual(answer.headers.get("x-content-type-options"), "nosniff")
                if status == 405:
                    self.assertEqual(answer.headers.get("allow"), "POST" if holds == post_only else "GET, HEAD")
                before[("/metrics", 200)] = before.get(("/metrics", 200), 0) + 1  # the reading of `before`
                counted = {key: count - before.get(key, 0) for key, count in after.items()
                           if count != before.get(key, 0)}
                self.assertEqual(counted, {(route, status): 1})

    def test_head_is_answered_as_get_without_its_body(self):
        server = self.start()
        server.upload(good_result())
        for path in ("/", "/api/v1/processors", f"/processors/{urllib.parse.quote(CPU, safe='')}", "/healthz",
                     "/nothing"):
            with self.subTest(path=path):
                got = server.get(path)
                # On one kept connection: a body after the head would be read
                # as the start of the next answer.
                connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=20)
                self.addCleanup(connection.close)
                connection.request("HEAD", path)
                head = connection.getresponse()
                self.assertEqual((head.status, head.read()), (got.status, b""))
                self.assertEqual(head.getheader("Content-Length"), str(len(got.body.encode())))
                self.assertEqual(head.getheader("Content-Type"), got.headers["content-type"])
                connection.request("GET", "/healthz")
                after = connection.getresponse()
                self.assertEqual((after.status, after.read()), (200, b"ok\n"))
        self.assertEqual(curl(server.url("/api/v1/results"), method="HEAD").status, 405)

    def test_a_body_in_a_transfer_coding_not_undone_here_is_refused_at_once(self):
        server = self.start()
        for coding in ("gzip", "gzip, chunked"):
            with self.subTest(coding=coding), socket.create_connection(("127.0.0.1", server.port),
                                                                         timeout=5) as client:
                client.sendall(b"POST /api/v1/results HTTP/1.1\r\nHost: localhost\r\n"
                               b"Transfer-Encoding: %s\r\n\r\n\x1f\x8b" % coding.encode())
                # Without the refusal the server would wait for the body's end
                # until its deadline, past this socket's timeout.
                answer = client.recv(4096)
                self.assertTrue(answer.startswith(b"HTTP/1.1 501 "), answer)
                self.assertIn(b"only the chunked transfer coding is read", answer)
        chunked = curl(server.url("/api/v1/results"), body_of(good_result()),
                       headers=["Transfer-Encoding: chunked"])
        self.assertEqual(chunked.status, 201, chunked.body)

    def test_a_client_sending_all_of_a_body_too_large_reads_its_refusal(self):
        # Sending it whole before reading, as curl and most clients do: the
        # server refuses at the header, and what follows must not meet a
        # closed socket.
        server = self.start()
        size = 2 * 1024 * 1024
        with socket.create_connection(("127.0.0.1", server.port), timeout=20) as client:
            client.sendall(b"POST /api/v1/results HTTP/1.1\r\nHost: localhost\r\n"
                           b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % size
                           + b" " * 65536)
            time.sleep(0.3)  # long enough for the refusal to be sent
            client.sendall(b" " * (size - 65536))
            answer = b""
            while chunk := client.recv(65536):
                answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer)

    def test_a_header_too_large_is_refused(self):
        server = self.start()
        answer = curl(server.url("/healthz"), headers=["X-Filler: " + "x" * 20000])
        self.assertEqual(answer.status, 431)

    def test_anonymous_stores_no_machine_id(self):
        server = self.start("--anonymous")
        result_id = server.upload(good_result()).json()["id"]
        self.assertIsNone(server.get(f"/api/v1/results/{result_id}").json()["host"]["machine_id"])

    def test_only_uploads_with_an_accepted_token_are_stored(self):
        token = "t0ken-that-stays-secret"
        digest = subprocess.run([SERVER, "--hash-token"], input=token + "\n", capture_output=True,
                                text=True, check=True).stdout.strip()
        self.assertEqual(digest, hashlib.sha256(token.encode()).hexdigest())
        tokens = os.path.join(tempfile.mkdtemp(), "tokens")
        pathlib.Path(tokens).write_text(f"# uploaders\n{digest}\n")
        # One upload a minute: the refused ones must not have spent it.
        server = self.start("--tokens", tokens, "--rate", "1/min")
        for name, headers, status in [("none", [], 401), ("unknown", ["Authorization: Bearer nope"], 401),
                                      ("the digest itself", [f"Authorization: Bearer {digest}"], 401),
                                      ("accepted", [f"Authorization: Bearer {token}"], 201)]:
            with self.subTest(name):
                self.assertEqual(server.upload(good_result(), headers).status, status)
        self.assertNotIn(token, server.log_text())

    def test_a_token_file_it_cannot_use_or_a_blank_token_is_refused_at_start(self):
        folder = tempfile.mkdtemp(prefix="pellucor-tokens-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        empty, huge, fifo = (os.path.join(folder, name) for name in ("empty", "huge", "fifo"))
        pathlib.Path(empty).write_text("# no uploader yet\n\n")
        pathlib.Path(huge).write_text(("0" * 64 + "\n") * 20000)
        os.mkfifo(fifo)
        for path, said in ((os.path.join(folder, "missing"), "cannot be read: No such file or directory"),
                           (folder, "cannot be read: not a regular file"),
                           (fifo, "cannot be read: not a regular file"),
                           ("/dev/zero", "cannot be read: not a regular file"),
                           (huge, "cannot be read: larger than 1024 KiB"),
                           (empty, "holds no token digest, so no upload could be accepted")):
            with self.subTest(path=path):
                outcome = subprocess.run([SERVER, "--listen", f"127.0.0.1:{free_port()}", "--database",
                                          os.path.join(folder, "results.db"), "--tokens", path],
                                         capture_output=True, text=True, timeout=20, env=ENGLISH)
                self.assertEqual(outcome.returncode, 2, outcome.stderr)
                self.assertEqual(outcome.stderr, f"pellucor-server: {path}: {said}\n")
        for token in (" ", "   \t", "two words", "bell\a"):
            with self.subTest(token=token):
                outcome = subprocess.run([SERVER, "--hash-token"], input=token + "\n", capture_output=True,
                                         text=True, timeout=20, env=ENGLISH)
                self.assertEqual(outcome.returncode, 2, outcome.stderr)
                self.assertEqual(outcome.stdout, "")
                self.assertIn("the token holds a blank or a control character", outcome.stderr)

    def test_a_flood_from_one_address_is_limited_while_another_is_served(self):
        server = self.start("--rate", "3/min")
        statuses = [server.upload(good_result(machine=m)).status for m in "abcd"]
        self.assertEqual(statuses, [201, 201, 201, 429])
        limited = server.upload(good_result(machine="e"))
        self.assertEqual(limited.status, 429)
        self.assertGreaterEqual(int(limited.headers["retry-after"]), 1)
        self.assertEqual(server.upload(good_result(machine="e"), source="127.0.0.2").status, 201)

    def test_by_default_a_worker_answers_for_each_cpu_it_may_run_on(self):
        # taskset execs the server, whose threads are then the process's: as
        # many by default as with a worker for each CPU given, two at least.
        def threads(*options, cpus):
            return len(os.listdir(f"/proc/{self.start(*options, cpus=cpus).process.pid}/task"))

        allowed = sorted(os.sched_getaffinity(0))
        for cpus in (allowed[-3:], allowed[-1:]):
            with self.subTest(cpus=cpus):
                workers = str(max(2, len(cpus)))
                self.assertEqual(threads(cpus=cpus), threads("--workers", workers, cpus=cpus))
                shown = subprocess.run(["taskset", "-c", ",".join(map(str, cpus)), SERVER, "--help"],
                                       capture_output=True, text=True, check=True).stdout
                self.assertEqual(re.search(r"--workers .*=(\d+)\n", shown).group(1), workers)

    def test_a_slow_client_is_cut_off_and_holds_up_no_one(self):
        server = self.start("--workers", "1")
        slow = socket.create_connection(("127.0.0.1", server.port))
        self.addCleanup(slow.close)
        request = b"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"y" * 40 + b"\r\n\r\n"
        answered, cut_off = 0, False
        for byte in request:
            try:
                slow.sendall(bytes([byte]))
            except OSError:
                cut_off = True
                break
            answered += server.get("/healthz").status == 200
            slow.settimeout(2.5)
            try:
                if slow.recv(1024) == b"":
                    cut_off = True
                    break
            except socket.timeout:
                pass
        self.assertTrue(cut_off, "the slow client was answered")
        self.assertGreater(answered, 0)
        self.assertEqual(server.get("/healthz").status, 200)

    def test_one_address_holding_its_share_of_connections_leaves_the_rest_to_others(self):
        server = self.start()  # 512 connections, 64 of them for one address

        def from_127_0_0_2():
            return socket.create_connection(("127.0.0.1", server.port), timeout=10,
                                            source_address=("127.0.0.2", 0))

        held = [from_127_0_0_2() for _ in range(64)]
        for connection in held:
            self.addCleanup(connection.close)
        time.sleep(0.5)  # until the server has taken them all
        for _ in range(5):
            with from_127_0_0_2() as turned_away:
                self.assertTrue(turned_away.recv(1024).startswith(b"HTTP/1.1 503 "))
        self.assertEqual(server.get("/healthz").status, 200)
        held[0].sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(held[0].recv(1024).startswith(b"HTTP/1.1 200 "))
        held[1].close()
        # Until the server has seen the close, the place is still taken.
        deadline = time.monotonic() + 10
        while True:
            with from_127_0_0_2() as again:
                again.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
                if again.recv(1024).startswith(b"HTTP/1.1 200 "):
                    break
            self.assertLess(time.monotonic(), deadline, "a closed connection's place was never freed")
            time.sleep(0.1)
        self.assertRegex(server.get("/metrics").body, r'pellucor_server_rejections_total\{reason="busy"\} [5-9]')

    def test_a_full_server_gives_the_place_of_its_oldest_waiting_connection_to_a_new_one(self):
        server = self.start("--max-connections", "2")
        held = [socket.create_connection(("127.0.0.1", server.port), timeout=10) for _ in range(2)]
        for connection in held:
            self.addCleanup(connection.close)
        time.sleep(0.5)  # until the server has taken both
        self.assertEqual(server.get("/healthz").status, 200)
        self.assertEqual(held[0].recv(1024), b"", "the oldest waiting connection was not closed")
        held[1].sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(held[1].recv(1024).startswith(b"HTTP/1.1 200 "))

    def test_wrong_runs_are_stored_but_never_ranked(self):
        server = self.start()
        wrong = server.upload(wrong_result())
        self.assertEqual(wrong.status, 201)
        self.assertEqual(server.get(wrong.json()["url"]).status, 200)
        self.assertEqual(server.get("/api/v1/processors").json(), {"mode": "series", "processors": []})
        self.assertEqual(server.upload(good_result(machine="b")).status, 201)
        # The ranking asked for is made again in the background: soon, not at once.
        deadline = time.monotonic() + 10
        while not (processors := server.get("/api/v1/processors?mode=series").json()["processors"]):
            self.assertLess(time.monotonic(), deadline, "the ranking never took the upload in")
            time.sleep(0.1)
        self.assertEqual([(p["model"], p["machines"]) for p in processors], [(CPU, 1)])
        machines = server.get("/api/v1/processors/" + urllib.parse.quote(CPU, safe="")).json()["machines"]
        self.assertEqual([m["machine"] for m in machines], ["b" * 64])
        self.assertEqual(server.get("/api/v1/processors/nothing-like-it").status, 404)

    def test_hostile_text_is_stored_literally_and_shown_escaped(self):
        hostile = "<script>document.title='owned'</script>'; DROP TABLE results; --\"<img src=x onerror=alert(1)>"
        result = good_result(processor=hostile, label=hostile)
        for field in ("name", "microcode", "board_vendor", "board_name", "bios_version"):
            result["host"][field] = hostile
        server = self.start()
        answer = server.upload(result)
        self.assertEqual(answer.status, 201, answer.body)
        stored = server.get(answer.json()["url"]).json()
        self.assertEqual((stored["label"], stored["host"]["processor"], stored["host"]["board_name"]),
                         (hostile, hostile, hostile))
        folder = tempfile.mkdtemp()
        pages = {"ranking": "/?lang=en", "model": "/processors/" + urllib.parse.quote(hostile, safe="")}
        with chromium_page.Browser() as browser:
            for name, path in pages.items():
                with self.subTest(name):
                    page_file = os.path.join(folder, name + ".html")
                    pathlib.Path(page_file).write_text(server.get(path).body)
                    page = browser.open(page_file)
                    self.assertNotEqual(page.evaluate("document.title"), "owned")
                    self.assertIn(hostile, page.evaluate("document.body.innerText"))
                    self.assertEqual(page.evaluate("document.querySelectorAll('script, img').length"),
                                     1 if name == "ranking" else 0)
                    self.assertEqual(page.console_errors, [])
                    self.assertEqual([url for url in page.requests if not url.startswith("file:")], [])

    def test_the_ranking_is_searchable_by_model_in_a_browser(self):
        server = self.start()
        for machine, model in [("a", "Alpha 9000"), ("b", "Beta 7"), ("c", "alphabet soup")]:
            self.assertEqual(server.upload(good_result(machine=machine, processor=model)).status, 201)
        page_file = os.path.join(tempfile.mkdtemp(), "ranking.html")
        pathlib.Path(page_file).write_text(server.get("/").body)
        with chromium_page.Browser() as browser:
            page = browser.open(page_file)
            page.evaluate("(() => { const box = document.getElementById('search'); box.value = 'ALPHA';"
                          " box.dispatchEvent(new Event('input')); return true; })()")
            shown = page.evaluate("[...document.querySelectorAll('#ranking tbody tr')]"
                                  ".filter(row => !row.hidden).map(row => row.dataset.model).sort()")
            self.assertEqual(shown, ["Alpha 9000", "alphabet soup"])
            self.assertEqual(page.evaluate("document.querySelectorAll('#reference tbody tr').length"), 8)

    def test_the_page_speaks_the_language_asked_for(self):
        server = self.start()
        for path, accepted, language in [("/", "ru-RU,ru;q=0.9,en;q=0.8", "ru"),
                                         ("/", "en-GB,en;q=0.9,ru;q=0.8", "en"),
                                         ("/", "de-DE,de;q=0.9", "en"),
                                         ("/?lang=ru", "en", "ru"),
                                         ("/?lang=en", "ru", "en")]:
            with self.subTest(path=path, accepted=accepted):
                page = server.get(path, headers=[f"Accept-Language: {accepted}"]).body
                self.assertIn(f'<html lang="{language}">', page)

    def test_page_addresses_answer_pages_in_the_readers_language_and_the_api_json(self):
        server = self.start()
        browser = "Accept: text/html,application/xhtml+xml,*/*;q=0.8"
        for path, headers, status, language, words in [
                ("/processors/NoSuchModel", [browser, "Accept-Language: ru"], 404, "ru", "В этом режиме"),
                ("/processors/NoSuchModel", [], 404, "en", "No result of this processor model"),
                ("/nothing?lang=ru", [browser], 404, "ru", "По этому адресу ничего нет."),
                ("/nothing", [browser], 404, "en", "There is nothing at this address."),
                ("/?mode=nothing", [browser], 400, "en", "There is no such mode."),
                ("/nothing", [], 404, None, None),
                ("/api/v1/processors/NoSuchModel", [browser], 404, None, None),
                ("/api/v1/nothing", [browser], 404, None, None),
                ("/api/v1/processors?mode=nothing", [browser], 400, None, None)]:
            with self.subTest(path=path, headers=headers):
                answer = server.get(path, headers=headers)
                self.assertEqual(answer.status, status)
                if language:
                    self.assertTrue(answer.headers["content-type"].startswith("text/html"))
                    self.assertIn(f'<html lang="{language}">', answer.body)
                    self.assertIn(f"<title>{'Ошибка' if language == 'ru' else 'Error'} {status}</title>",
                                  answer.body)
                    self.assertIn(words, answer.body)
                else:
                    self.assertTrue(answer.headers["content-type"].startswith("application/json"))
                    self.assertIn("error", answer.json())

    def test_virtual_machines_are_ranked_apart_from_physical_ones(self):
        server = self.start()
        model = "AMD EPYC 7763 64-Core Processor"
        self.assertEqual(server.upload(good_result(machine="a", processor=model)).status, 201)
        self.assertEqual(server.upload(on_a_virtual_machine(good_result(machine="b", processor=model))).status,
                         201)
        self.assertEqual([(p["model"], p["virtual_machines"], p["machines"]) for p in ranked(server, 2)],
                         [(model, False, 1), (model, True, 1)])
        machines = server.get("/api/v1/processors/" + urllib.parse.quote(model, safe="")).json()["machines"]
        self.assertEqual([(m["machine"], m["virtual_machine"]) for m in machines],
                         [("a" * 64, False), ("b" * 64, True)])
        with chromium_page.Browser() as browser:
            self.assertEqual([row[1] for row in shown_cells(browser, server, "/?lang=en", "#ranking")], [model])
            self.assertEqual([row[1] for row in shown_cells(browser, server, "/?lang=en", "#virtual")], [model])
            page = "/processors/" + urllib.parse.quote(model, safe="")
            self.assertEqual([row[1] for row in shown_cells(browser, server, page, "#machines")], ["a" * 16])
            self.assertEqual([row[1] for row in shown_cells(browser, server, page, "#virtual-machines")],
                             ["b" * 16])

    def test_percentiles_only_of_enough_machines_and_every_figure_in_tenths_of_a_millisecond(self):
        server = self.start()
        self.assertEqual(server.upload(good_result(machine="a", processor="Lone")).status, 201)
        for machine in "bcdef":
            self.assertEqual(server.upload(good_result(machine=machine, processor="Crowd")).status, 201)
        processors = {p["model"]: p for p in ranked(server, 2)}
        self.assertEqual((processors["Lone"]["p10_us"], processors["Lone"]["p90_us"]), (None, None))
        crowd = processors["Crowd"]
        self.assertIsNotNone(crowd["p10_us"])
        self.assertIsNotNone(crowd["p90_us"])
        # The console shows the fixture's score as this many tenths.
        tenths = f"{crowd['median_us'] / 1000:.1f}"
        self.assertNotEqual(tenths, f"{crowd['median_us'] / 1000:.2f}".rstrip("0"),
                            "the fixture cannot tell one decimal from two")
        with chromium_page.Browser() as browser:
            rows = {row[1]: row[2:] for row in shown_cells(browser, server, "/?lang=en", "#ranking")}
            self.assertEqual(rows, {"Lone": ["1", tenths, "—", "—"], "Crowd": ["5", tenths, tenths, tenths]})
            model_rows = shown_cells(browser, server, "/processors/Crowd", "#machines")
            self.assertEqual({row[2] for row in model_rows}, {tenths})

    def test_a_models_page_links_each_machines_newest_result(self):
        server = self.start()
        older = server.upload(good_result(machine="a", label="first rig"))
        later = good_result(machine="a", label="rig one")
        later["system"]["measured_at"] = "2026-12-02T10:00:00Z"
        newer = server.upload(later)
        other = server.upload(good_result(machine="b"))
        self.assertEqual([answer.status for answer in (older, newer, other)], [201, 201, 201])
        ranked(server, 1)
        page = "/processors/" + urllib.parse.quote(CPU, safe="")
        with chromium_page.Browser() as browser:
            rows = shown_cells(browser, server, page, "#machines")
            self.assertEqual(sorted((row[1], row[4], row[5]) for row in rows),
                             [("a" * 16, "2026-12-02", "rig one"), ("b" * 16, "2026-12-01", "")])
        links = re.findall(r'<a href="(/api/v1/results/\d+)">', server.get(page).body)
        self.assertEqual(sorted(links), sorted([newer.json()["url"], other.json()["url"]]))
        self.assertEqual(server.get(links[0]).status, 200)
        machines = server.get("/api/v1/processors/" + urllib.parse.quote(CPU, safe="")).json()["machines"]
        self.assertEqual(sorted((m["newest_result"]["url"], m["newest_result"]["label"]) for m in machines),
                         sorted([(newer.json()["url"], "rig one"), (other.json()["url"], None)]))

    def test_metrics_pass_promtool(self):
        server = self.start()
        server.upload(good_result())
        server.upload(b"{")
        server.get("/")
        text = server.get("/metrics").body
        self.assertIn('pellucor_server_rejections_total{reason="malformed"} 1', text)
        self.assertIn("pellucor_server_results_stored_total 1", text)
        check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


class PostgresServerTest(unittest.TestCase):
    """Servers on a PostgreSQL server of the class's own, a database for each test."""

    @classmethod
    def setUpClass(cls):
        cls.postgres = pg_server.Server()

    @classmethod
    def tearDownClass(cls):
        cls.postgres.stop()

    def database_name(self):
        return "t" + hashlib.sha256(self.id().encode()).hexdigest()[:12]

    def database(self):
        name = self.database_name()
        self.postgres.sql(f"CREATE DATABASE {name} OWNER {self.postgres.user}", database="postgres")
        return self.postgres.url(database=name)

    def start(self, database, *options):
        server = Server(database, *options)
        self.addCleanup(server.stop)
        return server

    def test_uploads_are_stored_once(self):
        server = self.start(self.database())
        first, again = server.upload(good_result()), server.upload(good_result())
        self.assertEqual((first.status, again.status), (201, 200))
        self.assertEqual(first.json()["id"], again.json()["id"])
        self.assertEqual(server.upload(b"[]").status, 400)

    def test_two_servers_on_one_database_take_uploads_at_once_and_rank_alike(self):
        database = self.database()
        servers = [self.start(database), self.start(database)]
        uploads = []
        for number in range(24):
            # Eight machines of three models, each machine's three results
            # split between the servers.
            machine = number % 8
            result = good_result(machine="0123456789abcdef"[machine], processor=f"Model {machine % 3}")
            result["system"]["measured_at"] = f"2026-12-01T10:{number:02}:00Z"
            uploads.append((servers[number % 2], result))
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            statuses = list(pool.map(lambda upload: upload[0].upload(upload[1]).status, uploads))
        self.assertEqual(statuses, [201] * 24)
        rankings = [server.get("/api/v1/processors").json() for server in servers]
        self.assertEqual(rankings[0], rankings[1])
        self.assertEqual({p["model"]: p["machines"] for p in rankings[0]["processors"]},
                         {"Model 0": 3, "Model 1": 3, "Model 2": 2})
        machines = servers[1].get("/api/v1/processors/Model%200").json()["machines"]
        self.assertEqual([m["results"] for m in machines], [3, 3, 3])

    def test_pages_speak_each_their_own_language_at_once_and_the_api_and_the_log_english(self):
        # Pages of both languages rendered at once on the threads that answer
        # and on the one that makes the rankings again, while uploads are
        # refused in words looked up on the request's thread, and store
        # errors are worded on the writer's. Thousands of uploads come from
        # one address: no limit on them.
        server = self.start(self.database(), "--rate", "0")
        self.assertEqual(server.upload(good_result()).status, 201)
        model = "/processors/" + urllib.parse.quote(CPU, safe="")
        deadline = time.monotonic() + 10
        while CPU not in server.get("/?lang=en").body:
            self.assertLess(time.monotonic(), deadline, "the ranking never took the upload in")
            time.sleep(0.1)
        paths = [f"{page}?lang={language}" for page in ("/", model) for language in ("ru", "en")]
        pages = {path: server.fetch(path) for path in paths}
        self.assertIn("Все процессоры", pages[model + "?lang=ru"][1])
        self.assertIn("All processors", pages[model + "?lang=en"][1])
        failing = body_of(good_result(mean_us=1))
        refusal = server.fetch("/api/v1/results", failing)
        self.assertEqual(refusal[0], 400)
        self.assertNotRegex(refusal[1], "[А-Яа-я]")
        # Every upload from now on fails in the store, at once, in words of its own.
        self.postgres.sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                          "RAISE EXCEPTION 'held' USING ERRCODE = 'lock_not_available'; END $$;"
                          "CREATE TRIGGER refuse BEFORE INSERT ON pellucor_results "
                          "FOR EACH ROW EXECUTE FUNCTION refuse()", database=self.database_name())
        unstored = body_of(good_result(machine="b"))
        stop_at = time.monotonic() + 4

        def ask(path, body=None):
            answers = []
            for _ in range(2000):
                if time.monotonic() > stop_at:
                    break
                answers.append((path, body, server.fetch(path, body)))
            return answers

        askers = [(path,) for path in paths * 2] + [("/api/v1/results", failing)] * 2 + [
            ("/api/v1/results", unstored)] * 3
        with concurrent.futures.ThreadPoolExecutor(len(askers)) as pool:
            asked = [answer for answers in pool.map(lambda asker: ask(*asker), askers) for answer in answers]
        expected = {**pages, failing: refusal,
                    unstored: (503, '{"error":"the result cannot be stored now"}\n')}
        for path, body, answer in asked:
            self.assertEqual(answer, expected[body or path], path)
        unstored_count = sum(body == unstored for _path, body, _answer in asked)
        self.assertGreater(unstored_count, 10)
        store_lines = [line for line in server.log_text().splitlines() if line.startswith("store: ")]
        shown = self.postgres.shown_url(database=self.database_name())
        self.assertEqual(set(store_lines), {f"store: {shown}: another session held a lock for more than "
                                            "10 seconds (lock_timeout)"})
        self.assertEqual(len(store_lines), unstored_count)


if __name__ == "__main__":
    unittest.main()
