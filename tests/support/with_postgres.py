"""Runs a program against a PostgreSQL server of its own, started for it
and stopped after it ends: PELLUCOR_TEST_POSTGRES holds the URL of a
database on that server, whose user may create databases beside it.

    with_postgres.py PROGRAM [ARGUMENT...]

Ends with the program's exit status."""
import os
import subprocess
import sys

import pg_server


def main():
    with pg_server.Server() as server:
        server.sql(f"ALTER ROLE {server.user} CREATEDB", database="postgres")
        # Only the URL logs the program in: nothing of the developer's own
        # PostgreSQL settings or ~/.pgpass.
        environment = {name: value for name, value in os.environ.items() if not name.startswith("PG")}
        environment.update(PGPASSFILE="/nonexistent/pgpass", PELLUCOR_TEST_POSTGRES=server.url())
        return subprocess.run(sys.argv[1:], env=environment).returncode


if __name__ == "__main__":
    sys.exit(main())
