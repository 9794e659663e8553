"""Drives the real pellucor-cli against a real PostgreSQL server of the
test's own, for what only PostgreSQL has: many hosts saving at once into a
new database, the failures that must lose nothing and show no password,
databases that are not Pellucor's, and bringing a database forward. What
the store does on both databases is tested in tests/store/contract_test.cpp,
and the command line's side of it in history_test.py."""
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import history_cli  # noqa: E402
import pg_server  # noqa: E402

CLI = os.path.abspath(sys.argv.pop(1))


def pipe(source, sink):
    try:
        while data := source.recv(65536):
            sink.sendall(data)
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class Gate:
    """Holds connections to the server until `count` have arrived, then lets
    them all through at once: runs that measured for different times then
    meet the new database at the same moment."""

    def __init__(self, target_port, count):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, args=(target_port, count), daemon=True).start()

    def serve(self, target_port, count):
        try:
            clients = [self.listener.accept()[0] for _ in range(count)]
        except OSError:
            return
        for client in clients:
            server = socket.create_connection(("127.0.0.1", target_port))
            for source, sink in ((client, server), (server, client)):
                threading.Thread(target=pipe, args=(source, sink), daemon=True).start()

    def close(self):
        self.listener.close()


class ServerTest(history_cli.HistoryCase):
    program = CLI
    settings = ()

    def setUp(self):
        super().setUp()
        self.server = pg_server.Server(settings=self.settings)
        self.addCleanup(self.server.stop)
        self.database = self.server.url()


class ManyHostsTest(ServerTest):
    settings = ("log_statement=ddl",)

    def test_eight_runs_save_into_a_new_database_at_once(self):
        labels = [f"host {number}" for number in range(8)]
        gate = Gate(self.server.port, len(labels))
        self.addCleanup(gate.close)
        runs = [subprocess.Popen([CLI, "--save", "--quiet", "--json", "--database", self.server.url(port=gate.port),
                                  "--label", label],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 env=history_cli.environment())
                for label in labels]
        outcomes = [process.communicate(timeout=120) + (process.returncode,) for process in runs]
        for _, err, returncode in outcomes:
            self.assertEqual(returncode, 0, err)
        self.assertEqual(sorted(self.server.sql("SELECT label FROM pellucor_results").split("\n")[:-1]), labels)
        self.assertEqual(self.server.sql("SELECT version FROM pellucor_schema"), "6\n")
        self.assertEqual(self.server.log_text().count("CREATE TABLE pellucor_results ("), 1)

    def test_a_database_of_the_previous_schema_ranks_the_same_once_migrated(self):
        self.saved()
        self.server.sql("DROP TABLE pellucor_results_ranked; DROP TABLE pellucor_results_machines; "
                        "ALTER TABLE pellucor_results DROP COLUMN summary; UPDATE pellucor_schema SET version = 3")
        ranked_before = self.cli("machines", "--json")
        self.assertEqual(ranked_before.returncode, 0, ranked_before.stderr)
        self.assertEqual(self.server.sql("SELECT version FROM pellucor_schema"), "3\n")
        self.saved()
        self.assertEqual(self.server.sql("SELECT version, (SELECT count(*) FROM pellucor_results"
                                         " WHERE summary IS NULL) FROM pellucor_schema"), "6|0\n")
        self.server.sql("DELETE FROM pellucor_results WHERE id = 2")
        self.assertEqual(self.cli("machines", "--json").stdout, ranked_before.stdout)


class NothingIsLostTest(ServerTest):
    def assert_printed_but_not_saved(self, outcome, reason, shown, secrets):
        self.assertEqual(outcome.returncode, 3, outcome.stderr)
        self.assertRegex(outcome.stdout, r"\nMean: \d+ ms")
        # libpq's own messages run over several lines and may quote the URI.
        for line in outcome.stderr.splitlines():
            self.assertTrue(line.startswith("pellucor-cli: "), outcome.stderr)
        lines = [line for line in outcome.stderr.splitlines() if "not saved" in line]
        self.assertEqual(len(lines), 1, outcome.stderr)
        self.assertIn(reason, lines[0])
        self.assertIn(f" {shown}: ", lines[0])
        for secret in secrets:
            self.assertNotIn(secret, outcome.stdout + outcome.stderr)

    def test_a_server_that_cannot_be_used_is_named_in_one_line(self):
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)  # the kernel accepts; nothing ever answers
        secrets = [self.server.password, "s3cret", "wr0ng"]
        shown = self.server.shown_url()
        silent_port = silent.getsockname()[1]
        cases = [("wrong_password", self.server.url(password="wr0ng pass"), shown,
                  "the server refused the login for user pellucor"),
                 ("wrong_password_as_a_parameter", f"{shown}?password=wr0ng%20pass&application_name=x",
                  f"{shown}?application_name=x", "the server refused the login for user pellucor"),
                 ("no_password", shown, shown, "asks for a password for user pellucor and none was given"),
                 ("ssl_required_by_the_uri", self.server.url(sslmode="require"), f"{shown}?sslmode=require",
                  "server does not support SSL"),
                 ("server_that_does_not_answer", self.server.url(port=silent_port, connect_timeout=1),
                  f"postgresql://pellucor@127.0.0.1:{silent_port}/pellucor?connect_timeout=1",
                  "did not answer within 1 seconds"),
                 ("server_stopped", self.server.url(), shown, "is it running")]
        for name, url, shown_as, reason in cases:
            with self.subTest(name):
                if name == "server_stopped":
                    self.server.halt()
                outcome = self.cli("--save", "--quiet", database=url)
                self.assert_printed_but_not_saved(outcome, reason, shown_as, secrets)

    def test_another_programs_database_or_a_newer_pellucors_is_left_as_it_is(self):
        cases = [("another_programs_tables", "CREATE TABLE scores (score REAL); INSERT INTO scores VALUES (1.5)",
                  "is not a Pellucor result database; it was left as it is"),
                 ("a_newer_pellucors_schema",
                  "CREATE TABLE pellucor_schema (version INTEGER NOT NULL); "
                  "INSERT INTO pellucor_schema VALUES (99); "
                  "CREATE TABLE pellucor_results (id BIGSERIAL PRIMARY KEY, everything TEXT)",
                  "was written by a newer Pellucor (schema 99"),
                 ("nothing_yet_is_not_read_as_a_history", "", "there is no Pellucor history in")]
        for name, make, reason in cases:
            with self.subTest(name):
                self.server.sql(f"CREATE DATABASE {name} OWNER pellucor", database="postgres")
                if make:
                    self.server.sql(f"SET ROLE pellucor; {make}", database=name)
                before = self.server.dump(name)
                url = self.server.url(database=name)
                for command in (("history",), ("show", "1"), ("--save",)):
                    if command == ("--save",) and not make:
                        continue
                    outcome = self.cli(*command, "--quiet", database=url)
                    self.assertEqual(outcome.returncode, 3, outcome.stderr)
                    self.assertIn(reason, outcome.stderr)
                    self.assertIn(self.server.shown_url(database=name), outcome.stderr)
                    self.assertEqual(self.server.dump(name), before)


class LockTest(ServerTest):
    """Another session holds the results table, as a long migration or a
    maintenance job would, for as long as the test keeps it."""

    def setUp(self):
        super().setUp()
        self.saved()
        self.holder = self.server.session("BEGIN; LOCK TABLE pellucor_results IN ACCESS EXCLUSIVE MODE;")
        self.addCleanup(self.release)
        self.wait_until("SELECT count(*) FROM pg_locks WHERE relation = 'pellucor_results'::regclass"
                        " AND mode = 'AccessExclusiveLock' AND granted")

    def wait_until(self, count_query):
        for _ in range(1200):
            if self.server.sql(count_query) != "0\n":
                return
            time.sleep(0.05)
        self.fail(f"never came about: {count_query}")

    def release(self):
        if not self.holder.stdin.closed:
            self.holder.stdin.close()
            self.holder.wait(timeout=60)

    def assert_nothing_saved(self):
        self.release()
        self.assertEqual(self.server.sql("SELECT count(*) FROM pellucor_results"), "1\n")

    def test_a_save_waits_ten_seconds_for_a_lock_then_gives_up(self):
        outcome = self.cli("--save", "--quiet")
        self.assertEqual(outcome.returncode, 3, outcome.stderr)
        lines = [line for line in outcome.stderr.splitlines() if "not saved" in line]
        self.assertEqual(len(lines), 1, outcome.stderr)
        self.assertIn(f" {self.server.shown_url()}: another session held a lock for more than 10 seconds",
                      lines[0])
        self.assertRegex(outcome.stdout, r"\nMean: \d+ ms")
        self.assert_nothing_saved()

    def test_ctrl_c_or_sigterm_ends_a_save_waiting_for_a_lock(self):
        for sent, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(sent.name):
                run = subprocess.Popen([CLI, "--save", "--quiet", "--database", self.database],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                       env=history_cli.environment())
                self.addCleanup(run.kill)
                self.wait_until("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'")
                run.send_signal(sent)
                stdout, stderr = run.communicate(timeout=60)
                self.assertEqual(run.returncode, status, stderr)
                self.assertEqual(stderr, "pellucor-cli: the result was not saved: interrupted\n")
                self.assertRegex(stdout, r"\nMean: \d+ ms")
        self.assert_nothing_saved()


class PasswordTest(ServerTest):
    def login_with(self, password):
        self.server.sql(f"ALTER ROLE pellucor PASSWORD {self.server.literal(password)}")

    def assert_never_shown(self, outcome, *secrets):
        for secret in secrets:
            for shape in {secret, urllib.parse.quote(secret, safe=""), urllib.parse.quote(secret)}:
                self.assertNotIn(shape, outcome.stdout + outcome.stderr)

    def test_a_password_in_any_form_logs_in_and_is_never_shown(self):
        self.saved()
        where = f"127.0.0.1:{self.server.port}/pellucor"
        in_user_information = lambda password: f"postgresql://pellucor:{password}@{where}"  # noqa: E731
        cases = [("question_mark_in_the_user_information", "Qu?3ry9", in_user_information),
                 ("trailing_question_mark", "Tr4il9x", lambda password: f"{in_user_information(password)}?"),
                 ("query_parameter", "Pa/r@m?9 x",
                  lambda password: f"postgresql://pellucor@{where}?password={urllib.parse.quote(password, safe='')}"),
                 ("connection_string", "Co n/n@i?'nf9",
                  lambda password: f"host=127.0.0.1 port={self.server.port} user=pellucor dbname=pellucor"
                                   f" password='{password.replace(chr(39), chr(92) + chr(39))}'")]
        for name, password, uri in cases:
            with self.subTest(name):
                self.login_with(password)
                right = self.cli("history", "--quiet", database=uri(password))
                self.assertEqual(right.returncode, 0, right.stderr)
                wrong = self.cli("history", "--quiet", database=uri("Wr0ng" + password))
                self.assertEqual(wrong.returncode, 3, wrong.stderr)
                self.assertIn("the server refused the login for user pellucor", wrong.stderr)
                for outcome in (right, wrong):
                    self.assert_never_shown(outcome, password, "Wr0ng" + password)

    def test_an_unencoded_slash_or_at_sign_in_a_password_is_named_and_not_shown(self):
        self.saved()
        for password in ("Sl4sh/9xy", "At4@9xy"):
            with self.subTest(password):
                self.login_with(password)
                outcome = self.cli("history", "--quiet",
                                   database=f"postgresql://pellucor:{password}@127.0.0.1:{self.server.port}/pellucor")
                self.assertEqual(outcome.returncode, 3, outcome.stderr)
                self.assertEqual(len(outcome.stderr.splitlines()), 1, outcome.stderr)
                self.assertIn("%2F", outcome.stderr)
                self.assertIn("%40", outcome.stderr)
                self.assert_never_shown(outcome, *re.split("[/@]", password))

    def test_a_password_on_the_command_line_is_warned_of(self):
        self.saved()
        shown = self.server.shown_url()
        quoted = urllib.parse.quote(self.server.password, safe="")
        cases = [("in_the_user_information", ["--database", self.database], {}, True),
                 ("as_a_query_parameter", ["--database", f"{shown}?password={quoted}"], {}, True),
                 ("in_PELLUCOR_DATABASE", [], {"PELLUCOR_DATABASE": self.database}, False),
                 ("in_PGPASSWORD", ["--database", shown], {"PGPASSWORD": self.server.password}, False)]
        for name, database, variables, warned in cases:
            with self.subTest(name):
                outcome = history_cli.run(CLI, "history", *database, env=variables)
                self.assertEqual(outcome.returncode, 0, outcome.stderr)
                warnings = [line for line in outcome.stderr.splitlines() if "PELLUCOR_DATABASE" in line]
                self.assertEqual(len(warnings), int(warned), outcome.stderr)
                for warning in warnings:
                    self.assertTrue(warning.startswith("pellucor-cli: "), warning)
                    self.assertIn("~/.pgpass", warning)
                self.assert_never_shown(outcome, self.server.password)


class SaveTest(ServerTest):
    def test_a_saved_result_names_the_database_without_its_password(self):
        saved = self.saved("--label", "stock clocks")
        self.assertIn(f"Saved as result 1 in {self.server.shown_url()}\n", saved.stdout)


if __name__ == "__main__":
    unittest.main()
