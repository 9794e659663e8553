"""A real PostgreSQL server of its own for one test or benchmark: a fresh
cluster in a temporary folder, on 127.0.0.1 at a free port with password
logins, and on a Unix socket in that folder for the test's own statements.

    with pg_server.Server() as server:
        subprocess.run([cli, "--save", "--database", server.url()])
        server.sql("SELECT count(*) FROM pellucor_results")

A server that cannot start raises ServerFailed with the reason: a test that
needs one fails rather than passes without it."""
import glob
import os
import pwd
import shutil
import subprocess
import tempfile
import urllib.parse

from ports import free_port

ADMIN = "postgres"


class ServerFailed(RuntimeError):
    pass


def server_programs():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"),
                   key=lambda path: int(path.split("/")[4]) if path.split("/")[4].isdigit() else 0)
    if not found:
        raise ServerFailed("no PostgreSQL server is installed (/usr/lib/postgresql/*/bin/pg_ctl)")
    return os.path.dirname(found[-1])


class Server:
    def __init__(self, user="pellucor", password="s3cret pass/word@x", database="pellucor", fast=True,
                 settings=()):
        self.user, self.password, self.database = user, password, database
        self.bin = server_programs()
        self.folder = tempfile.mkdtemp(prefix="pellucor-pg-")
        self.data = os.path.join(self.folder, "data")
        self.log = os.path.join(self.folder, "server.log")
        self.port = free_port()
        self.running = False
        # initdb refuses to run as root: the cluster belongs to nobody.
        self.as_owner = {}
        if os.geteuid() == 0:
            owner = pwd.getpwnam("nobody")
            os.chown(self.folder, owner.pw_uid, owner.pw_gid)
            self.as_owner = {"user": owner.pw_uid, "group": owner.pw_gid, "extra_groups": []}
        os.chmod(self.folder, 0o755)
        try:
            self._start(fast, settings)
        except BaseException:
            self.stop()
            raise

    def _run(self, program, *args, **options):
        outcome = subprocess.run([os.path.join(self.bin, program), *args], capture_output=True, text=True,
                                 timeout=120, cwd=self.folder, env=self._environment(), **self.as_owner,
                                 **options)
        if outcome.returncode != 0:
            raise ServerFailed(f"{program} {' '.join(args)} failed ({outcome.returncode}): "
                               f"{outcome.stderr.strip() or outcome.stdout.strip()}{self._log_tail()}")
        return outcome

    def _environment(self):
        environment = {name: value for name, value in os.environ.items() if not name.startswith("PG")}
        environment.update(LC_ALL="C.UTF-8", HOME=self.folder)
        return environment

    def _log_tail(self):
        try:
            with open(self.log) as stream:
                return "\nserver log:\n" + "".join(stream.readlines()[-10:])
        except OSError:
            return ""

    def _start(self, fast, extra_settings):
        self._run("initdb", "-D", self.data, "-U", ADMIN, "-E", "UTF8", "--auth-local=trust",
                  "--auth-host=scram-sha-256", "--no-instructions")
        settings = [f"-c listen_addresses=127.0.0.1 -c port={self.port}",
                    f"-c unix_socket_directories={self.folder} -c max_connections=200"]
        if fast:
            # Durability is not what the tests look at; speed of their setup is.
            settings.append("-c fsync=off -c synchronous_commit=off -c full_page_writes=off")
        settings += [f"-c {setting}" for setting in extra_settings]
        self._run("pg_ctl", "start", "-w", "-t", "60", "-D", self.data, "-l", self.log, "-o", " ".join(settings))
        self.running = True
        self.sql(f"CREATE ROLE {self.user} LOGIN PASSWORD {self.literal(self.password)}", database="postgres")
        self.sql(f"CREATE DATABASE {self.database} OWNER {self.user}", database="postgres")

    @staticmethod
    def literal(text):
        return "'" + text.replace("'", "''") + "'"

    def sql(self, statement, database=None):
        """Runs `statement` as the superuser; its output, one row a line,
        columns separated by |."""
        return self._run("psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", self.folder, "-p",
                         str(self.port), "-U", ADMIN, "-d", database or self.database, "-c",
                         statement).stdout

    def session(self, statements):
        """A session of the superuser's own that runs `statements` and stays
        open, holding whatever locks they took, until its stdin is closed."""
        process = subprocess.Popen([os.path.join(self.bin, "psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h",
                                    self.folder, "-p", str(self.port), "-U", ADMIN, "-d", self.database],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True, cwd=self.folder,
                                   env=self._environment(), **self.as_owner)
        process.stdin.write(statements + "\n")
        process.stdin.flush()
        return process

    def url(self, password=None, database=None, port=None, **parameters):
        password = self.password if password is None else password
        query = urllib.parse.urlencode(parameters, quote_via=urllib.parse.quote)
        return (f"postgresql://{urllib.parse.quote(self.user, safe='')}:{urllib.parse.quote(password, safe='')}"
                f"@127.0.0.1:{port or self.port}/{database or self.database}" + (f"?{query}" if query else ""))

    def shown_url(self, database=None):
        """The URL as the program may show it: without the password."""
        return f"postgresql://{self.user}@127.0.0.1:{self.port}/{database or self.database}"

    def log_text(self):
        with open(self.log) as stream:
            return stream.read()

    def dump(self, database=None):
        """Everything the database holds, as pg_dump writes it."""
        dumped = self._run("pg_dump", "-h", self.folder, "-p", str(self.port), "-U", ADMIN,
                           database or self.database).stdout
        # Each dump is fenced by a random key of its own, which says nothing about the contents.
        return "".join(line for line in dumped.splitlines(keepends=True)
                       if not line.startswith(("\\restrict ", "\\unrestrict ")))

    def stop(self):
        try:
            if self.running:
                self.running = False
                subprocess.run([os.path.join(self.bin, "pg_ctl"), "stop", "-w", "-m", "immediate", "-D", self.data],
                               capture_output=True, timeout=120, env=self._environment(), **self.as_owner)
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)

    def halt(self):
        """Stops the server but keeps its folder, for a test of a server that is down."""
        if self.running:
            self._run("pg_ctl", "stop", "-w", "-m", "fast", "-D", self.data)
            self.running = False

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
