"""Drives the real pellucor-cli against a real PostgreSQL server of the
test's own: many hosts saving at once into a new database, listing by host,
the failures that must lose nothing and show no password, databases that
are not Pellucor's, and results travelling in and out."""
import copy
import json
import os
import socket
import subprocess
import sys
import shutil
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pg_server  # noqa: E402

CLI = os.path.abspath(sys.argv.pop(1))


def environment():
    # Nothing of the developer's own PostgreSQL settings or ~/.pgpass may
    # log the program in: only what the test puts in the URI.
    variables = {name: value for name, value in os.environ.items()
                 if not name.startswith("PG") and name not in ("PELLUCOR_DATABASE", "XDG_DATA_HOME")}
    variables["PGPASSFILE"] = "/nonexistent/pgpass"
    return variables


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120, env=environment())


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


class ServerTest(unittest.TestCase):
    settings = ()

    def setUp(self):
        self.server = pg_server.Server(settings=self.settings)
        self.addCleanup(self.server.stop)
        self.folder = tempfile.mkdtemp(prefix="pellucor-pg-test-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def cli(self, *args, url=None):
        return run(*args, "--database", url or self.server.url())

    def saved(self, *args, url=None):
        outcome = self.cli("--save", "--quiet", *args, url=url)
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        return outcome

    def exported(self, *args, url=None):
        outcome = self.cli("export", *args, url=url)
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        return outcome.stdout

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as stream:
            stream.write(text)
        return path

    def ids(self, *args):
        listed = self.cli("history", "--json", *args)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        return [entry["id"] for entry in json.loads(listed.stdout)]


class ManyHostsTest(ServerTest):
    settings = ("log_statement=ddl",)

    def test_eight_runs_save_into_a_new_database_at_once(self):
        labels = [f"host {number}" for number in range(8)]
        gate = Gate(self.server.port, len(labels))
        self.addCleanup(gate.close)
        runs = [subprocess.Popen([CLI, "--save", "--quiet", "--json", "--database", self.server.url(port=gate.port),
                                  "--label", label],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment())
                for label in labels]
        outcomes = [process.communicate(timeout=120) + (process.returncode,) for process in runs]
        for _, err, returncode in outcomes:
            self.assertEqual(returncode, 0, err)
        self.assertEqual(sorted(self.server.sql("SELECT label FROM pellucor_results").split("\n")[:-1]), labels)
        self.assertEqual(self.server.sql("SELECT version FROM pellucor_schema"), "4\n")
        self.assertEqual(self.server.log_text().count("CREATE TABLE pellucor_results"), 1)

    def test_history_lists_this_hosts_results_unless_asked_for_others(self):
        self.saved()
        theirs = json.loads(self.exported("1"))
        theirs["host"].update(name="node17", machine_id="f" * 64)
        theirs["system"]["measured_at"] = "2026-12-02T10:00:00Z"
        imported = self.cli("import", self.write("theirs.jsonl", json.dumps(theirs) + "\n"))
        self.assertEqual(imported.returncode, 0, imported.stderr)
        self.assertEqual(self.ids(), [1])
        self.assertEqual(self.ids("--all-hosts"), [2, 1])
        self.assertEqual(self.ids("--host", "node17"), [2])
        self.assertEqual(self.server.sql("SELECT host_name, machine_id FROM pellucor_results WHERE id = 2"),
                         f"node17|{'f' * 64}\n")


    def test_a_database_of_the_previous_schema_ranks_the_same_once_migrated(self):
        self.saved()
        self.server.sql("ALTER TABLE pellucor_results DROP COLUMN summary; UPDATE pellucor_schema SET version = 3")
        ranked_before = self.cli("machines", "--json")
        self.assertEqual(ranked_before.returncode, 0, ranked_before.stderr)
        self.assertEqual(self.server.sql("SELECT version FROM pellucor_schema"), "3\n")
        self.saved()
        self.assertEqual(self.server.sql("SELECT version, (SELECT count(*) FROM pellucor_results"
                                         " WHERE summary IS NULL) FROM pellucor_schema"), "4|0\n")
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
                outcome = self.cli("--save", "--quiet", url=url)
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
                    outcome = self.cli(*command, "--quiet", url=url)
                    self.assertEqual(outcome.returncode, 3, outcome.stderr)
                    self.assertIn(reason, outcome.stderr)
                    self.assertIn(self.server.shown_url(database=name), outcome.stderr)
                    self.assertEqual(self.server.dump(name), before)


class TransferTest(ServerTest):
    def test_results_are_shown_compared_and_travel_between_databases(self):
        first = self.saved("--label", "stock clocks")
        self.assertIn(f"Saved as result 1 in {self.server.shown_url()}\n", first.stdout)
        self.saved("--json")
        self.assertEqual(self.cli("show", "1").stdout, first.stdout.split("Saved as result")[0])
        compared = self.cli("compare", "1", "2", "--json")
        self.assertEqual(compared.returncode, 0, compared.stderr)
        self.assertIn("percent", compared.stdout)

        exported = self.exported("--all")
        self.assertEqual([json.loads(line)["label"] for line in exported.splitlines()], ["stock clocks", None])
        path = self.write("results.jsonl", exported)
        self.server.sql("CREATE DATABASE other OWNER pellucor", database="postgres")
        other = self.server.url(database="other")
        for imported, already in ((2, 0), (0, 2)):
            outcome = run("import", path, "--database", other)
            self.assertEqual(outcome.returncode, 0, outcome.stderr)
            self.assertEqual(outcome.stdout, f"{path}: {imported} imported, {already} already in the history\n")
        self.assertEqual(self.exported("--all", url=other), exported)
        for command in (("show", "2", "--json"), ("compare", "1", "2", "--json"), ("history", "--json")):
            with self.subTest(command=command):
                here, there = self.cli(*command), self.cli(*command, url=other)
                self.assertEqual((there.returncode, there.stdout), (0, here.stdout), there.stderr)

    def test_a_damaged_row_is_named_and_the_others_listed(self):
        self.saved()
        self.saved()
        self.server.sql("UPDATE pellucor_results SET result = '{\"mode\": 5}' WHERE id = 1")
        listed = self.cli("history", "--json")
        self.assertEqual(listed.returncode, 3)
        self.assertEqual([entry["id"] for entry in json.loads(listed.stdout)], [2])
        self.assertIn(f"result 1 in {self.server.shown_url()} cannot be read", listed.stderr)
        shown = self.cli("show", "1")
        self.assertEqual((shown.returncode, shown.stdout), (3, ""))

    def test_values_are_never_read_as_sql(self):
        label = "x'); DROP TABLE pellucor_results; --"
        self.saved("--label", label)
        self.assertEqual(json.loads(self.cli("history", "--json", "--host", "' OR ''='").stdout), [])
        self.assertEqual(json.loads(self.cli("history", "--json").stdout)[0]["label"], label)


if __name__ == "__main__":
    unittest.main()
