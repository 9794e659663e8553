"""Drives the real pellucor-cli's result history against databases in a
temporary folder: saving, listing, showing and comparing; the failures that
must lose nothing; two runs saving at once; an older schema; the bash
completion. What the store does on both databases is tested in
tests/store/contract_test.cpp."""
import copy
import hashlib
import json
import os
import resource
import shutil
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import budget  # noqa: E402
import cpus  # noqa: E402
import history_cli  # noqa: E402
from history_cli import from_another_host, result, slower_by, system  # noqa: E402

CLI = os.path.abspath(sys.argv.pop(1))
COMPLETION = sys.argv.pop(1)
LEGACY = sys.argv.pop(1)

NOBODY = 65534
# The warnings that make a result no plain score.
DISTURBING = {"busy", "throttled", "spread"}
APPLICATION_ID = 0x50454C4C


def run(*args, **options):
    return history_cli.run(CLI, *args, **options)


def digest(path):
    with open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


class Folder(history_cli.HistoryCase):
    program = CLI

    def setUp(self):
        super().setUp()
        self.database = os.path.join(self.folder, "results.db")

    def write(self, name, lines):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as stream:
            stream.write(b"".join(line + b"\n" for line in lines))
        return path

    def store(self, *results):
        """Saves one real result, so that the database exists in its current
        schema, then adds `results` as rows beside it."""
        saved = self.cli("--save", "--quiet")
        self.assertEqual(saved.returncode, 0, saved.stderr)
        with sqlite3.connect(self.database) as connection:
            for stored in results:
                connection.execute(
                    "INSERT INTO results (taken_at, mode, label, version, engine_digest, result) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    (stored["system"]["measured_at"], stored["mode"], None, "1.3.0",
                     stored["system"]["pellucor"]["engine_digest"], json.dumps(stored)))
        connection.close()


class SaveAndListTest(Folder):
    def test_saved_result_is_listed_and_shown_as_it_was_printed(self):
        text = self.cli("--save", "--label", "stock clocks")
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn(f"Saved as result 1 in {self.database}\n", text.stdout)
        printed_json = self.cli("--json", "--save")
        self.assertEqual(printed_json.returncode, 0, printed_json.stderr)
        self.assertIn("pellucor-cli: saved as result 2", printed_json.stderr)

        shown = self.cli("show", "1")
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(shown.stdout, text.stdout.replace(f"Saved as result 1 in {self.database}\n", ""))
        self.assertEqual(shown.stderr, text.stderr)
        self.assertEqual(self.cli("show", "2", "--json").stdout, printed_json.stdout)

        listed = json.loads(self.cli("history", "--json").stdout)
        self.assertEqual([entry["id"] for entry in listed], [2, 1])
        self.assertEqual(listed[1]["label"], "stock clocks")
        self.assertEqual(listed[1]["mode"], "series")
        self.assertRegex(listed[1]["score"]["text"], r"^\d+ ms$")
        self.assertIsInstance(listed[1]["score"]["ms"], int)
        self.assertIs(listed[1]["verified"], True)
        table = self.cli("history")
        self.assertRegex(table.stdout, r"\n\s+1\s+\S+Z\s+\S+\s+series\s+stock clocks\s+\d+ ms\s+yes")

    def test_history_scores_each_mode_and_filters(self):
        cases = [("series", result("series", mean_us=52340), r"^52 ms$"),
                 ("per-core", result("per-core", means_us=[51000, 53400]), r"^51-53 ms per CPU$"),
                 ("all-cores", result("all-cores", mean_us=55500, means_us=[55000, 56000]), r"^56 ms all-core$"),
                 ("stress", result("stress", means_us=[51000, 52000]), r"^60 s, 2000 runs, no CPU failed$"),
                 # The fastest and the slowest CPU round alike: one figure, not "52-52 ms".
                 ("per-core", result("per-core", means_us=[52100, 52400]), r"^52 ms per CPU$")]
        self.store(*(stored for _, stored, _ in cases))
        for number, (mode, _, score) in enumerate(cases, start=2):
            with self.subTest(mode=mode, score=score):
                listed = json.loads(self.cli("history", "--json", "--mode", mode).stdout)
                self.assertEqual({entry["mode"] for entry in listed}, {mode})
                fixture = [entry for entry in listed if entry["id"] == number]
                self.assertEqual(len(fixture), 1)
                self.assertRegex(fixture[0]["score"]["text"], score)
        self.assertEqual(len(json.loads(self.cli("history", "--json", "--limit", "2").stdout)), 2)


class CompareTest(Folder):
    def compare(self, first, second):
        self.store(first, second)
        compared = self.cli("compare", "2", "3", "--json")
        self.assertEqual(compared.returncode, 0, compared.stderr)
        return json.loads(compared.stdout)

    def test_difference_in_per_cent_untested_without_runs(self):
        """Results saved without their runs give the bare difference of the
        scores, which nothing tests: neither is called faster."""
        cases = [("series_slower", result("series", mean_us=50000), result("series", mean_us=55000), 10.0),
                 ("series_faster", result("series", mean_us=50000), result("series", mean_us=45000), -10.0),
                 ("all_cores", result("all-cores", mean_us=40000, means_us=[40000, 40000]),
                  result("all-cores", mean_us=41000, means_us=[40000, 42000]), 2.5),
                 ("per_core", result("per-core", means_us=[50000, 60000]),
                  result("per-core", means_us=[55000, 55000]), 0.0)]
        for name, first, second, percent in cases:
            with self.subTest(name):
                self.setUp()
                comparison = self.compare(first, second)
                self.assertEqual(comparison["difference_percent"], percent)
                self.assertIsNone(comparison["tested"])
                self.assertIsNone(comparison["faster"])
                self.assertEqual(comparison["warnings"], [])
                text = self.cli("compare", "2", "3").stdout
                self.assertNotRegex(text, r"faster|slower")
                self.assertRegex(text, r"\(untested: they kept no runs\)")

    def test_per_cpu_and_the_system_differences_that_explain_a_gap(self):
        first = result("per-core", means_us=[50000, 60000])
        second = copy.deepcopy(result("per-core", means_us=[45000, 63000]))
        second["system"] = system(governor="powersave", kernel="6.12.0")
        comparison = self.compare(first, second)
        self.assertEqual([(cpu["cpu"], cpu["difference_percent"]) for cpu in comparison["cpus"]],
                         [(0, -10.0), (1, 5.0)])
        differences = {entry["field"]: (entry["first"], entry["second"])
                       for entry in comparison["system_differences"]}
        self.assertEqual(differences, {"governor": ("performance", "powersave"), "kernel": ("6.1.0", "6.12.0")})
        text = self.cli("compare", "2", "3")
        self.assertIn("Differs: governor", text.stdout)
        self.assertRegex(text.stdout, r"\n\s+0\s+50000\s+45000\s+-10.0%")

    def test_different_engines_or_modes_are_compared_with_a_warning(self):
        other_engine = result("series", mean_us=50000)
        other_engine["system"] = system(digest_="0123456789abcdef")
        self.store(result("series", mean_us=50000), other_engine, result("all-cores", mean_us=1, means_us=[1]))
        cases = [("2", "3", "different_engines", "differently compiled engines"),
                 ("2", "4", "different_modes", "of the series mode and result 4 of the all-cores mode")]
        for first, second, code, text in cases:
            with self.subTest(code):
                warnings = json.loads(self.cli("compare", first, second, "--json").stdout)["warnings"]
                self.assertIn(code, [warning["code"] for warning in warnings])
                plain = self.cli("compare", first, second)
                self.assertEqual(plain.returncode, 0)
                self.assertIn(f"pellucor-cli: warning: ", plain.stderr)
                self.assertIn(text, plain.stderr)


class MissingTest(Folder):
    def test_nothing_saved_at_the_default_place_yet(self):
        home = {"HOME": os.path.join(self.folder, "home")}
        listed = run("history", env=home)
        self.assertEqual((listed.returncode, listed.stdout), (0, "No saved results yet.\n"))
        self.assertEqual(run("history", "--json", env=home).stdout, "[]\n")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "home")), "reading must create nothing")
        for args in (("show", "1"), ("compare", "1", "2")):
            with self.subTest(args=args):
                result_ = run(*args, env=home)
                self.assertEqual(result_.returncode, 2)
                self.assertIn("no saved results yet", result_.stderr)

    def test_a_named_place_without_a_history_is_a_slip(self):
        mistyped = os.path.join(self.folder, "no-such-folder", "x.db")
        for args in (("history",), ("history", "--json"), ("show", "1"), ("compare", "1", "2")):
            with self.subTest(args=args):
                result_ = run(*args, "--database", mistyped)
                self.assertEqual((result_.returncode, result_.stdout), (3, ""))
                self.assertEqual(result_.stderr, f"pellucor-cli: there is no history at {mistyped}\n")
        self.assertEqual(run("history", env={"PELLUCOR_DATABASE": mistyped}).returncode, 3)
        self.assertFalse(os.path.exists(os.path.dirname(mistyped)))

    def test_unknown_ids(self):
        self.store()
        unknown = self.cli("show", "7")
        self.assertEqual(unknown.returncode, 2)
        self.assertEqual(unknown.stderr, "pellucor-cli: no saved result has the id 7 (see pellucor-cli history)\n")


class EarlierResultsTest(Folder):
    """Results saved before the format had a version are shown as this
    version renders them, with the same warnings, and their JSON byte for
    byte as it was printed then."""

    def load_them(self):
        with open(os.path.join(LEGACY, "results.sql")) as dump, sqlite3.connect(self.database) as connection:
            connection.executescript(dump.read())
        connection.close()

    def test_show_prints_them_as_they_were_printed(self):
        self.load_them()

        def expected(name):
            with open(os.path.join(LEGACY, name), encoding="utf-8") as stream:
                return stream.read()

        for id_ in range(1, 7):
            with self.subTest(result=id_):
                text = self.cli("show", str(id_))
                self.assertEqual(text.returncode, 0, text.stderr)
                self.assertEqual(text.stdout, expected(f"show{id_}.txt"))
                self.assertEqual(text.stderr, expected(f"show{id_}.err"))
                self.assertEqual(self.cli("show", str(id_), "--json").stdout, expected(f"show{id_}.json"))
        listed = json.loads(self.cli("history", "--json").stdout)
        self.assertEqual([entry["mode"] for entry in listed],
                         ["series", "stress", "stress", "all-cores", "per-core", "series"])

    def test_they_travel_to_another_history(self):
        # Their figures were kept more coarsely (a spread to a tenth of a
        # percent); an import must not take that for made-up figures.
        self.load_them()
        exported = os.path.join(self.folder, "earlier.jsonl")
        self.assertEqual(self.cli("export", "--all", "--output", exported).returncode, 0)
        elsewhere = os.path.join(self.folder, "elsewhere.db")
        imported = self.cli("import", exported, database=elsewhere)
        self.assertEqual(imported.returncode, 0, imported.stderr)
        self.assertIn("6 imported", imported.stdout)


class NothingIsLostTest(Folder):
    def assert_printed_but_not_saved(self, outcome, reason):
        self.assertEqual(outcome.returncode, 3, outcome.stderr)
        self.assertRegex(outcome.stdout, r"\nMean: \d+ ms")
        lines = [line for line in outcome.stderr.splitlines() if "not saved" in line]
        self.assertEqual(len(lines), 1, outcome.stderr)
        self.assertIn(reason, lines[0])

    def test_foreign_or_newer_files_are_left_byte_for_byte(self):
        def text_file(path):
            with open(path, "w") as stream:
                stream.write("my overclocking notes\n" * 100)

        def other_program(path):
            with sqlite3.connect(path) as connection:
                connection.execute("CREATE TABLE results (score REAL)")
                connection.execute("INSERT INTO results VALUES (1.5)")
            connection.close()

        def newer_pellucor(path):
            with sqlite3.connect(path) as connection:
                connection.execute(f"PRAGMA application_id = {APPLICATION_ID}")
                connection.execute("PRAGMA user_version = 99")
                connection.execute("CREATE TABLE results (id INTEGER PRIMARY KEY, everything TEXT)")
            connection.close()

        cases = [("not_a_database", text_file, "is not a database"),
                 ("another_programs_database", other_program, "is not a Pellucor result database"),
                 ("a_newer_pellucors_database", newer_pellucor, "was written by a newer Pellucor")]
        for name, make, reason in cases:
            with self.subTest(name):
                path = os.path.join(self.folder, name + ".db")
                make(path)
                before = digest(path)
                self.assert_printed_but_not_saved(run("--save", "--database", path), reason)
                self.assertEqual(digest(path), before)
                self.assertEqual(sorted(os.listdir(self.folder)).count(name + ".db-wal"), 0)
                read = run("history", "--database", path)
                self.assertEqual(read.returncode, 3)
                self.assertEqual(digest(path), before)

    def test_folder_without_write_access(self):
        locked = os.path.join(self.folder, "locked")
        os.mkdir(locked, 0o555)
        copy_ = os.path.join(self.folder, "pellucor-cli")
        shutil.copy(CLI, copy_)
        os.chmod(copy_, 0o755)
        # Root writes anywhere; the unprivileged user cannot.
        as_user = {"user": NOBODY, "group": NOBODY, "extra_groups": []} if os.geteuid() == 0 else {}
        outcome = subprocess.run([copy_, "--save", "--database", os.path.join(locked, "results.db")],
                                 capture_output=True, text=True, timeout=120, **as_user)
        self.assert_printed_but_not_saved(outcome, "cannot open or create")
        self.assertEqual(os.listdir(locked), [])

    def test_full_disk(self):
        self.store()
        before = digest(self.database)

        def file_size_limit():
            # A write beyond the limit then fails like one on a full disk.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))

        outcome = self.cli("--save", preexec_fn=file_size_limit)
        self.assert_printed_but_not_saved(outcome, "could not be written")
        with sqlite3.connect(self.database) as connection:
            self.assertEqual(connection.execute("PRAGMA integrity_check").fetchone()[0], "ok")
            self.assertEqual(connection.execute("SELECT count(*) FROM results").fetchone()[0], 1)
        connection.close()
        self.assertEqual(digest(self.database), before)


class DatabaseTest(Folder):
    def test_six_runs_create_and_save_at_the_same_moment(self):
        # Each checks that the new file is no other program's and creates the
        # schema in one transaction: none takes another's schema for a stranger's.
        labels = [f"run {number}" for number in range(6)]
        runs = [subprocess.Popen([CLI, "--system", "--quiet", "--database", self.database], stdout=subprocess.DEVNULL)]
        runs = [subprocess.Popen([CLI, "--save", "--quiet", "--json", "--database", self.database, "--label", label],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for label in labels]
        for process in runs:
            _, err = process.communicate(timeout=120)
            self.assertEqual(process.returncode, 0, err)
        with sqlite3.connect(self.database) as connection:
            saved = sorted(row[0] for row in connection.execute("SELECT label FROM results"))
            # A rollback journal: readers need no files of their own beside it.
            self.assertEqual(connection.execute("PRAGMA journal_mode").fetchone()[0], "delete")
        connection.close()
        self.assertEqual(saved, labels)

    def test_database_of_the_previous_schema_is_migrated(self):
        stored = result("series", mean_us=61000)
        with sqlite3.connect(self.database) as connection:
            connection.execute(f"PRAGMA application_id = {APPLICATION_ID}")
            connection.execute("CREATE TABLE results (id INTEGER PRIMARY KEY, taken_at TEXT NOT NULL, "
                               "mode TEXT NOT NULL, label TEXT, version TEXT NOT NULL, result TEXT NOT NULL)")
            connection.execute("INSERT INTO results (taken_at, mode, label, version, result) VALUES (?, ?, ?, ?, ?)",
                               ("2026-11-01T09:00:00Z", "series", "before the upgrade", "1.3.0", json.dumps(stored)))
            connection.execute("PRAGMA user_version = 1")
        connection.close()
        listed = self.cli("history", "--json")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual([(entry["id"], entry["label"], entry["score"]["text"])
                          for entry in json.loads(listed.stdout)],
                         [(1, "before the upgrade", "61 ms")])
        ranked_before = self.cli("machines", "--json").stdout
        saved = self.cli("--save", "--quiet")
        self.assertEqual(saved.returncode, 0, saved.stderr)
        with sqlite3.connect(self.database) as connection:
            self.assertEqual(connection.execute("PRAGMA user_version").fetchone()[0], 7)
            for column in ("digest", "summary"):
                self.assertEqual(connection.execute(f"SELECT count(*) FROM results WHERE {column} IS NULL")
                                 .fetchone()[0], 0, column)
            digests = connection.execute("SELECT engine_digest FROM results ORDER BY id").fetchall()
        connection.close()
        self.assertEqual(digests[0][0], "d0eb1d076fcb19e7")
        self.assertIsNotNone(digests[1][0])
        # The old row ranks the same from its summary as from its whole result.
        with sqlite3.connect(self.database) as connection:
            connection.execute("DELETE FROM results WHERE id = 2")
        connection.close()
        self.assertEqual(self.cli("machines", "--json").stdout, ranked_before)

    def test_where_the_database_lives(self):
        home = os.path.join(self.folder, "home")
        cases = [("xdg_data_home", {"HOME": home, "XDG_DATA_HOME": os.path.join(self.folder, "data")},
                  os.path.join(self.folder, "data/pellucor/results.db")),
                 ("home", {"HOME": home}, os.path.join(home, ".local/share/pellucor/results.db")),
                 ("relative_xdg_data_home_is_ignored", {"HOME": home, "XDG_DATA_HOME": "data"},
                  os.path.join(home, ".local/share/pellucor/results.db")),
                 ("pellucor_database", {"HOME": home, "PELLUCOR_DATABASE": os.path.join(self.folder, "own.db")},
                  os.path.join(self.folder, "own.db"))]
        for name, variables, expected in cases:
            with self.subTest(name):
                saved = run("--save", "--quiet", env=variables)
                self.assertEqual(saved.returncode, 0, saved.stderr)
                self.assertIn(f"Saved as result 1 in {expected}\n", saved.stdout)
                os.remove(expected)


def as_nobody(folder):
    """A copy of the program that the unprivileged user can run, and how to
    run it as that user; None where the tests do not run as root."""
    if os.geteuid() != 0:
        return None
    copy_ = os.path.join(folder, "pellucor-cli")
    shutil.copy(CLI, copy_)
    os.chmod(copy_, 0o755)
    return copy_, {"user": NOBODY, "group": NOBODY, "extra_groups": []}


def listing(folder):
    return {name: digest(os.path.join(folder, name)) for name in sorted(os.listdir(folder))
            if os.path.isfile(os.path.join(folder, name))}


class PathTest(Folder):
    def test_a_path_is_the_file_it_names(self):
        cases = [("looks_like_a_uri", "file:x.db?mode=memory"),
                 ("looks_like_an_absolute_uri", "file:/abs/real.db")]
        for name, path in cases:
            with self.subTest(name):
                saved = run("--save", "--quiet", "--database", path, cwd=self.folder)
                self.assertEqual(saved.returncode, 0, saved.stderr)
                self.assertTrue(os.path.isfile(os.path.join(self.folder, path)))
                listed = run("history", "--json", "--database", path, cwd=self.folder)
                self.assertEqual(len(json.loads(listed.stdout)), 1, listed.stderr)

    def test_an_empty_path_is_a_misuse(self):
        for args in (("--save",), ("history",)):
            with self.subTest(args=args):
                outcome = run(*args, "--database", "", cwd=self.folder)
                self.assertEqual(outcome.returncode, 2)
                self.assertEqual(outcome.stderr,
                                 "pellucor-cli: --database: an empty name is not a file (see --help)\n")
        self.assertEqual(os.listdir(self.folder), [])

    def test_paths_that_cannot_be_looked_at_are_history_failures(self):
        unprivileged = as_nobody(self.folder)
        closed = os.path.join(self.folder, "closed")
        os.mkdir(closed, 0o700)
        loop = os.path.join(self.folder, "loop.db")
        os.symlink(loop, loop)
        cases = [("name_too_long", os.path.join(self.folder, "x" * 300 + ".db"), "File name too long"),
                 ("link_loop", loop, "Too many levels of symbolic links")]
        if unprivileged:
            cases.append(("folder_without_access", os.path.join(closed, "x.db"), "Permission denied"))
        for name, path, reason in cases:
            with self.subTest(name):
                program, user = unprivileged or (CLI, {})
                outcome = subprocess.run([program, "history", "--database", path], capture_output=True,
                                         text=True, timeout=60, **user)
                self.assertEqual(outcome.returncode, 3, outcome.stderr)
                self.assertEqual(outcome.stderr, f"pellucor-cli: the history cannot be read: cannot look at "
                                                 f"{path}: {reason}\n")

    def test_no_database_is_created_through_a_symbolic_link(self):
        hidden = os.path.join(self.folder, "hidden")
        os.mkdir(hidden, 0o700)
        planted = os.path.join(self.folder, "planted.db")
        os.symlink(os.path.join(hidden, "results.db"), planted)
        outcome = run("--save", "--database", planted)
        self.assertEqual(outcome.returncode, 3)
        self.assertIn("is a symbolic link to nothing", outcome.stderr)
        self.assertEqual(os.listdir(hidden), [])

        own = os.path.join(self.folder, "own-link.db")
        os.symlink(self.database, own)
        self.store()
        saved = run("--save", "--quiet", "--database", own)
        self.assertEqual(saved.returncode, 0, saved.stderr)
        self.assertEqual(len(json.loads(self.cli("history", "--json").stdout)), 2)


class ForeignFileTest(Folder):
    def test_another_programs_database_is_never_rewritten(self):
        def with_log_waiting(path):
            # Another program that ended without closing: its changes still in
            # the write-ahead log, beside its shared-memory index.
            subprocess.run([sys.executable, "-c", f"""
import os, sqlite3
connection = sqlite3.connect({path!r})
connection.execute("PRAGMA journal_mode = WAL")
connection.execute("CREATE TABLE notes (text)")
connection.execute("INSERT INTO notes VALUES ('kept')")
connection.commit()
os._exit(0)
"""], check=True)

        def application_id_without_tables(path):
            with sqlite3.connect(path) as connection:
                connection.execute("PRAGMA application_id = 1234")
            connection.close()

        cases = [("write_ahead_log_not_checkpointed", with_log_waiting),
                 ("another_application_id_and_no_tables", application_id_without_tables)]
        for name, make in cases:
            with self.subTest(name):
                folder = os.path.join(self.folder, name)
                os.mkdir(folder)
                path = os.path.join(folder, "theirs.db")
                make(path)
                before = listing(folder)
                outcome = run("--save", "--database", path)
                self.assertEqual(outcome.returncode, 3, outcome.stderr)
                self.assertIn("is not a Pellucor result database; it was left as it is", outcome.stderr)
                self.assertEqual(run("history", "--database", path).returncode, 3)
                self.assertEqual(listing(folder), before)


class DamagedRowTest(Folder):
    def setUp(self):
        super().setUp()
        for _ in range(3):
            self.assertEqual(self.cli("--save", "--quiet").returncode, 0)
        with sqlite3.connect(self.database) as connection:
            connection.execute("UPDATE results SET packed_result = ? WHERE id = 2", (os.urandom(40),))
        connection.close()

    def test_the_others_are_listed_and_the_damaged_one_named(self):
        for args, ids in ((("history",), None), (("history", "--json"), [3, 1])):
            with self.subTest(args=args):
                outcome = self.cli(*args)
                self.assertEqual(outcome.returncode, 3)
                lines = outcome.stderr.splitlines()
                self.assertEqual(len(lines), 1, outcome.stderr)
                self.assertRegex(lines[0], r"^pellucor-cli: result 2 in .* cannot be read \(.+\); the others can$")
                if ids:
                    self.assertEqual([entry["id"] for entry in json.loads(outcome.stdout)], ids)
                else:
                    self.assertRegex(outcome.stdout, r"\n\s+3 .*\n\s+1 ")

    def test_showing_or_comparing_it_fails_with_nothing_on_stdout(self):
        for args in (("show", "2"), ("show", "2", "--json"), ("compare", "1", "2"), ("compare", "2", "3", "--json")):
            with self.subTest(args=args):
                outcome = self.cli(*args)
                self.assertEqual((outcome.returncode, outcome.stdout), (3, ""))
                self.assertIn("result 2 in", outcome.stderr)
        self.assertEqual(self.cli("show", "3", "--json").returncode, 0)


class ReadingOnlyReadsTest(Folder):
    def test_reading_writes_nothing_anywhere(self):
        self.store()
        self.cli("--save", "--quiet")
        program, user = as_nobody(self.folder) or (CLI, {})

        def left_in_wal_mode():
            # As earlier versions kept it: the log is gone once closed, but the
            # file still says WAL, whose readers need files of their own.
            with sqlite3.connect(self.database) as connection:
                connection.execute("PRAGMA journal_mode = WAL")
            connection.close()

        cases = [("folder_closed_to_the_reader", 0o755, None), ("folder_open_to_all", 0o1777, None),
                 ("database_left_in_wal_mode", 0o755, left_in_wal_mode)]
        for name, mode, prepare in cases:
            with self.subTest(name):
                os.chmod(self.folder, mode)
                if prepare:
                    prepare()
                before = listing(self.folder)
                for args in (("history",), ("show", "1"), ("compare", "1", "2"), ("history", "--json")):
                    outcome = subprocess.run([program, *args, "--database", self.database], capture_output=True,
                                             text=True, timeout=60, **user)
                    self.assertEqual(outcome.returncode, 0, f"{args}: {outcome.stderr}")
                self.assertEqual(listing(self.folder), before)

    def test_an_older_schema_is_read_not_migrated(self):
        with sqlite3.connect(self.database) as connection:
            connection.execute(f"PRAGMA application_id = {APPLICATION_ID}")
            connection.execute("CREATE TABLE results (id INTEGER PRIMARY KEY, taken_at TEXT NOT NULL, "
                               "mode TEXT NOT NULL, label TEXT, version TEXT NOT NULL, result TEXT NOT NULL)")
            connection.execute("INSERT INTO results (taken_at, mode, label, version, result) VALUES (?, ?, ?, ?, ?)",
                               ("2026-11-01T09:00:00Z", "series", None, "1.3.0",
                                json.dumps(result("series", mean_us=61000))))
            connection.execute("PRAGMA user_version = 1")
        connection.close()
        before = digest(self.database)

        def full_disk():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))

        for args in (("history",), ("show", "1"), ("machines",), ("outliers", "--json")):
            with self.subTest(args=args):
                self.assertEqual(self.cli(*args, preexec_fn=full_disk).returncode, 0)
        self.assertEqual(digest(self.database), before)


class OutputTest(Folder):
    def test_output_that_cannot_be_written_is_a_failure(self):
        cases = [("full_disk", ">/dev/full"), ("closed_stdout", ">&-"),
                 ("history_to_a_full_disk", ">/dev/full", "history")]
        self.store()
        for name, redirection, *command in cases:
            with self.subTest(name):
                outcome = subprocess.run(["bash", "-c", f'"$0" "$@" {redirection}', CLI, *command, "--json",
                                          "--quiet", "--database", self.database],
                                         stderr=subprocess.PIPE, text=True, timeout=120)
                self.assertEqual(outcome.returncode, 4, outcome.stderr)
                self.assertRegex(outcome.stderr, r"^pellucor-cli: the output could not be written: .+\n$")

    def test_the_result_is_out_before_a_save_waits_and_ctrl_c_ends_the_wait(self):
        self.store()
        for args in (("--json",), ("--stress", "1", "--json")):
            with self.subTest(args=args):
                locker = sqlite3.connect(self.database, isolation_level=None)
                locker.execute("BEGIN EXCLUSIVE")
                process = subprocess.Popen([CLI, *args, "--save", "--quiet", "--database", self.database],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                line = process.stdout.readline()  # printed while the save still waits
                self.assertEqual(json.loads(line)["verified"], True)
                self.assertIsNone(process.poll())
                process.send_signal(signal.SIGINT)
                _, err = process.communicate(timeout=5)
                process.stdout.close()
                locker.close()
                self.assertEqual(process.returncode, 130, err)
                self.assertIn("the result was not saved", err)

    def test_control_characters_are_refused_in_a_label_and_shown_escaped_in_text(self):
        label = "red\x1b[31m bell\x07 cr\r nl\nend"
        refused = self.cli("--save", "--quiet", "--label", label)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn("--label: label holds a control character", refused.stderr)
        # Another node may have written anything into a shared store.
        self.store()
        with sqlite3.connect(self.database) as connection:
            connection.execute("UPDATE results SET label = ?", (label,))
        connection.close()
        # Wide enough that the label is not cut short.
        listed = self.cli("history", env={"COLUMNS": "160"}).stdout
        self.assertIn("red\\x1B[31m bell\\x07 cr\\x0D nl\\x0Aend", listed)
        self.assertEqual(len(listed.splitlines()), 2, "a line break in a label breaks the table")
        self.assertEqual(json.loads(self.cli("history", "--json").stdout)[0]["label"], label)


    def test_why_a_stored_result_cannot_be_read_is_shown_escaped(self):
        """Another node may have written anything into a shared store, and why
        its row cannot be read may quote it."""
        self.saved()
        theirs = self.exported("--all")[0]
        theirs["warnings"] = [{"code": "\x1b]0;owned\x07\u202e", "text": "a warning"}]
        self.store(theirs)
        for args in (("history",), ("show", "3"), ("compare", "1", "3")):
            with self.subTest(args=args):
                outcome = self.cli(*args)
                self.assertEqual(outcome.returncode, 3, outcome.stderr)
                self.assertIn("result 3 in", outcome.stderr)
                self.assertNotRegex(outcome.stderr, "[\x1b\x07\u202e]")

class TransferTest(Folder):
    def test_results_travel_and_arrive_once(self):
        # Saved before the format had a version, with the runs that a result
        # must have to be imported.
        earlier = result("per-core", means_us=[51000, 51000])
        for cpu in earlier["cpus"]:
            cpu.update(runs_ms=[51] * 10, runs_us=[51000] * 10)
        earlier["spread_percent"] = 0.0
        self.store(earlier)
        self.assertEqual(self.cli("--save", "--quiet", "--label", "stock").returncode, 0)
        lines = self.exported("--all")
        self.assertEqual([line["format_version"] for line in lines], [1, 1, 1])
        self.assertEqual([line["label"] for line in lines], [None, None, "stock"])
        path = self.write("results.jsonl", [json.dumps(line).encode() for line in lines])
        other = os.path.join(self.folder, "other.db")
        for imported, already in ((3, 0), (0, 3)):
            outcome = run("import", path, "--database", other)
            self.assertEqual(outcome.returncode, 0, outcome.stderr)
            self.assertEqual(outcome.stdout, f"{path}: {imported} imported, {already} already in the history\n")
        self.assertEqual(run("export", "--all", "--database", other).stdout, self.cli("export", "--all").stdout)
        self.assertEqual(self.exported("2", "3"), lines[1:])

    def test_a_bad_line_names_the_file_and_line_and_imports_nothing_of_that_file(self):
        self.store()
        good = json.dumps(self.exported("1")[0]).encode()
        newer = json.loads(good)
        newer["format_version"] = 2

        def with_cpu_key(key):
            line = json.loads(good)
            line["conditions"]["others_cpu_share"] = {key: 0.01}
            return json.dumps(line).encode()

        def with_fields(part=None, **fields):
            line = json.loads(good)
            (line[part] if part else line).update(fields)
            return json.dumps(line).encode()

        cases = [("malformed", b'{"format_version": 1, "mode":', "not JSON"),
                 ("longer_than_a_mebibyte", b'{"format_version": 1, "x": "' + b"x" * (1 << 20) + b'"}',
                  "longer than 1 MiB"),
                 ("unknown_format_version", json.dumps(newer).encode(), "written in result format 2"),
                 ("not_utf8", good.replace(b'"mode"', b'"mo\xff"'), "not UTF-8"),
                 ("unversioned", json.dumps(result("series", mean_us=50000)).encode(), "no format_version"),
                 ("cpu_key_not_a_number", with_cpu_key("abc"),
                  "others_cpu_share has the key 'abc', which is no CPU number"),
                 ("cpu_key_beyond_any_cpu", with_cpu_key("99999999999"),
                  "others_cpu_share has the key '99999999999', which is no CPU number"),
                 ("processor_of_a_page", with_fields("system", processor="X" * 100_000),
                  "system.processor is 100000 characters long, longer than 200"),
                 ("measured_in_9999", with_fields("system", measured_at="9999-12-31T23:59:59Z"),
                  "system.measured_at is '9999-12-31T23:59:59Z', not from 2000 to a day from now"),
                 ("label_of_a_page", with_fields(label="L" * 100_000),
                  "label is 100000 characters long, longer than 200")]
        for name, bad, reason in cases:
            with self.subTest(name):
                fine = self.write("fine.jsonl", [good])
                broken = self.write(name + ".jsonl", [good, bad])
                other = os.path.join(self.folder, name + ".db")
                outcome = run("import", broken, fine, "--database", other)
                self.assertEqual(outcome.returncode, 2)
                self.assertIn(f"pellucor-cli: {broken}:2: {reason}", outcome.stderr)
                self.assertIn(f"; nothing of {broken} was imported", outcome.stderr)
                self.assertEqual(outcome.stdout, f"{fine}: 1 imported, 0 already in the history\n")

    def test_a_file_that_cannot_be_read_says_why_and_the_others_are_imported(self):
        self.store()
        fine = self.write("fine.jsonl", [json.dumps(self.exported("1")[0]).encode()])
        folder = os.path.join(self.folder, "results")
        os.mkdir(folder)
        missing = os.path.join(self.folder, "missing.jsonl")

        def little_memory():
            # Far less than a line without end would fill before the fix.
            if not budget.UNDER_ADDRESS_SANITIZER:
                resource.setrlimit(resource.RLIMIT_AS, (512 << 20, 512 << 20))

        cases = [("folder", folder, ": cannot be read: Is a directory"),
                 ("missing", missing, ": cannot be read: No such file or directory"),
                 ("line_without_end", "/dev/zero", ":1: longer than 1 MiB")]
        for name, bad, reason in cases:
            with self.subTest(name):
                other = os.path.join(self.folder, name + ".db")
                outcome = run("import", bad, fine, "--database", other, preexec_fn=little_memory)
                self.assertEqual(outcome.returncode, 2)
                self.assertEqual(outcome.stderr, f"pellucor-cli: {bad}{reason}; nothing of {bad} was imported\n")
                self.assertEqual(outcome.stdout, f"{fine}: 1 imported, 0 already in the history\n")

    def test_a_result_with_made_up_figures_is_refused_not_counted_as_stored(self):
        self.store()
        made_up = self.exported("1")[0]
        made_up["statistics"]["median_us"] = 1.0
        path = self.write("made-up.jsonl", [json.dumps(made_up).encode()])
        outcome = self.cli("import", path)
        self.assertEqual((outcome.returncode, outcome.stdout), (2, ""))
        self.assertIn(f"{path}:1: statistics.median_us is 1.0, but the rest of the result gives", outcome.stderr)

    def test_a_warmup_is_kept_with_the_result(self):
        printed = self.cli("--warmup", "1", "--save", "--json")
        self.assertEqual(printed.returncode, 0, printed.stderr)
        self.assertEqual(json.loads(printed.stdout)["warmup_s"], 1)
        self.assertIn("\nWarm-up: 1 s, untimed, before the series\n", self.cli("show", "1").stdout)
        path = self.write("warm.jsonl", [json.dumps(line).encode() for line in self.exported("1")])
        other = os.path.join(self.folder, "other.db")
        self.assertEqual(run("import", path, "--database", other).returncode, 0)
        self.assertEqual(run("show", "1", "--json", "--database", other).stdout, printed.stdout)

    def test_history_lists_this_hosts_results_unless_asked_for_others(self):
        self.store(result("series", mean_us=50000))  # saved before hosts were kept: counted as ours
        theirs = from_another_host(self.exported("1")[0])
        theirs["system"]["measured_at"] = "2026-12-02T10:00:00Z"
        path = self.write("theirs.jsonl", [json.dumps(theirs).encode()])
        self.assertEqual(self.cli("import", path).returncode, 0)

        def ids(*args):
            return [entry["id"] for entry in json.loads(self.cli("history", "--json", *args).stdout)]

        # By the time measured: the real run of today first.
        self.assertEqual(ids(), [1, 2])
        self.assertEqual(ids("--all-hosts"), [1, 3, 2])
        self.assertEqual(ids("--host", "node17"), [3])
        self.assertEqual(json.loads(self.cli("history", "--json", "--host", "node17").stdout)[0]["host"],
                         {"name": "node17", "machine_id": "f" * 64})

    def test_export_says_what_it_cannot_do(self):
        self.store()
        for args, line in ((("export",), "export takes result ids or --all"),
                           (("export", "9"), "no saved result has the id 9")):
            with self.subTest(args=args):
                outcome = self.cli(*args)
                self.assertEqual((outcome.returncode, outcome.stdout), (2, ""))
                self.assertIn(line, outcome.stderr)


def disturbed(line, index):
    """The CPU at `index` of a per-core `line` made 9 ms slower by others'
    work, as a measurement tells it: a busy warning and the CPU's own
    verdict. Its number."""
    cpu = line["cpus"][index]
    line["warnings"].append({"code": "busy", "text": f"other processes took up to 40 % of CPU {cpu['cpu']}"})
    slower_by(line, 9000, cpus=[cpu["cpu"]])
    cpu["verdict"] = {"verdict": "disturbed", "reasons": ["others took 40 % of its time"], "retest": None}
    return cpu["cpu"]


class FleetTest(Folder):
    def test_machines_and_outliers_over_two_hosts(self):
        self.assertEqual(self.cli("--save", "--quiet").returncode, 0)
        ours = self.exported("1")[0]
        theirs = from_another_host(ours, verified=False, wrong_runs=[4])
        path = self.write("theirs.jsonl", [json.dumps(theirs).encode()])
        self.assertEqual(self.cli("import", path).returncode, 0)

        ranked = json.loads(self.cli("machines", "--json").stdout)
        hosts = {host["name"]: host for model in ranked["models"] for host in model["hosts"]}
        self.assertEqual(set(hosts), {socket.gethostname(), "node17"})
        self.assertIs(hosts[socket.gethostname()]["this_machine"], True)
        # Another program may have disturbed the real series: then it is
        # counted, never its best score.
        series = hosts[socket.gethostname()]["modes"]["series"]
        if {warning["code"] for warning in ours["warnings"]} & DISTURBING:
            self.assertEqual((series["best_us"], series["best_ms"], series["disturbed"]), (None, None, 1))
        else:
            self.assertEqual((series["best_us"], series["best_ms"], series["disturbed"]),
                             (ours["mean_us"], round(ours["mean_us"] / 1000), 0))
        self.assertEqual(hosts["node17"]["modes"], {}, "a result that computed wrongly is no score")
        listed = self.cli("machines").stdout
        self.assertRegex(listed, r"\n    P4 1700 128Kb/256Mb +1270\n(.*\n){6}    P4 2400 Northwood +575\n")
        self.assertNotIn("Barton 2200", listed)
        self.assertIn("\n* ", listed)

        outliers = json.loads(self.cli("outliers", "--json").stdout)
        self.assertEqual([(run["machine"], run["result"], run["cpu"]) for run in outliers["wrong_runs"]],
                         [("node17", 2, None)])

    def test_outliers_names_a_machine_slower_than_the_others_of_its_model(self):
        self.assertEqual(self.cli("--save", "--quiet").returncode, 0)
        ours = self.exported("1")[0]
        # Within 2 % of each other, as a quiet fleet's machines are, and one 10 % slower.
        lines = [from_another_host(history_cli.scaled(ours, factor), name=f"box{k}", machine_id=f"{k:064x}")
                 for k, factor in enumerate((1.0, 1.015, 0.99, 1.005, 1.10))]
        fleet = os.path.join(self.folder, "fleet.db")
        quiet = os.path.join(self.folder, "quiet.db")
        for database, kept in ((quiet, lines[:4]), (fleet, lines)):
            path = self.write(f"{os.path.basename(database)}.jsonl", [json.dumps(line).encode() for line in kept])
            self.assertEqual(self.cli("import", path, database=database).returncode, 0)
        screened = self.cli("outliers", database=quiet)
        self.assertEqual(screened.returncode, 0, screened.stdout)
        self.assertIn("Slow machines (", screened.stdout)

        screened = self.cli("outliers", "--json", database=fleet)
        self.assertEqual(screened.returncode, 1, screened.stderr)
        self.assertEqual([(machine["machine"], machine["mode"], machine["results"])
                          for machine in json.loads(screened.stdout)["slow_machines"]],
                         [("box4", "series", 1)])
        text = self.cli("outliers", database=fleet).stdout
        self.assertRegex(text, r"\n  box4 \(series, [^)]+\): \d+\.\d ms against \d+\.\d ms, median of 1 result\n")
        self.assertLess(text.index("Slow machines ("), text.index("box4"))
        self.assertLess(text.index("box4"), text.index("Wrong runs ("))

    @classmethod
    def setUpClass(cls):
        """One real per-core result of a few CPUs, exported, for every fleet
        made of it."""
        folder = tempfile.mkdtemp(prefix="pellucor-fleet-")
        database = os.path.join(folder, "results.db")
        try:
            saved = run("--per-core", "--save", "--quiet", "--database", database,
                        prefix=cpus.taskset(cpus.a_few(3)))
            if saved.returncode != 0:
                raise AssertionError(f"pellucor-cli --per-core --save exited {saved.returncode}: {saved.stderr}")
            cls.per_core = json.loads(run("export", "1", "--database", database).stdout)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def virtual_fleet(self):
        """Lines of a fleet of virtual machines made of one real per-core
        result whose CPUs are made equally fast: node0 to node5 within 0.3 %
        of each other, node6 with CPU 1 7 ms slower, and an older, healthy
        result of node6 listed after it."""
        template = copy.deepcopy(self.per_core)
        first, second = (cpu["mean_us"] for cpu in template["cpus"][:2])
        slower_by(template, abs(second - first), cpus=[template["cpus"][0 if first < second else 1]["cpu"]])
        template["system"]["hypervisor"] = {"present": True, "name": "kvm"}
        template["warnings"] = [{"code": "virtual_machine", "text": "running in a virtual machine"}]
        # As a quiet run judges its CPUs, whatever the machine that made it was doing.
        for cpu in template["cpus"]:
            cpu["verdict"] = {"verdict": "ok", "reasons": [], "retest": None}

        def node(number, measured_at="2026-12-01T10:00:00Z", warnings=()):
            line = from_another_host(template, name=f"node{number}", machine_id=f"{number:064x}")
            line["system"]["measured_at"] = measured_at
            line["warnings"] += warnings
            return line

        lines = [node(number) for number in range(9)]
        for number in range(6):
            slower_by(lines[number], 50 * number)
        slower_by(lines[6], 7000, cpus=[lines[6]["cpus"][1]["cpu"]])
        lines.append(node(6, "2026-11-01T10:00:00Z"))
        return lines

    def test_outliers_names_what_stands_out_among_virtual_machines(self):
        lines = self.virtual_fleet()
        lines[7]["cpus"][0].update(wrong_runs=[2], verified=False)
        lines[7]["verified"] = False
        busy_cpu = disturbed(lines[8], 1)
        path = self.write("fleet.jsonl", [json.dumps(line).encode() for line in lines])
        fleet = os.path.join(self.folder, "fleet.db")
        self.assertEqual(self.cli("import", path, database=fleet).returncode, 0)

        screened = self.cli("outliers", "--json", database=fleet)
        self.assertEqual(screened.returncode, 1, screened.stderr)
        found = json.loads(screened.stdout)
        self.assertEqual([(cpu["machine"], cpu["cpu"], cpu["virtual_machine"]) for cpu in found["slow_cpus"]],
                         [("node6", lines[6]["cpus"][1]["cpu"], True)])
        self.assertEqual([(run["machine"], run["cpu"]) for run in found["wrong_runs"]],
                         [("node7", lines[7]["cpus"][0]["cpu"])])
        # Its own verdict keeps the busy CPU out, however slow; its other CPUs are judged.
        self.assertEqual([(result["machine"], result["warnings"], result["disturbed_cpus"])
                          for result in found["disturbed"]],
                         [("node8", ["busy"], [busy_cpu])])
        self.assertEqual((found["not_judged"], found["cpus_not_judged"]), (0, 1))
        self.assertEqual(found["slow_machines"], [])
        text = self.cli("outliers", database=fleet).stdout
        self.assertIn(f"\n  node8: result 9: busy, CPU {busy_cpu} disturbed\n", text)
        self.assertIn("(1 CPU not judged: its own verdict disturbed or faulty)", text)

        quiet = os.path.join(self.folder, "quiet.db")
        path = self.write("quiet.jsonl", [json.dumps(line).encode() for line in lines[:6]])
        self.assertEqual(self.cli("import", path, database=quiet).returncode, 0)
        screened = self.cli("outliers", database=quiet)
        self.assertEqual(screened.returncode, 0, screened.stderr)
        self.assertEqual(screened.stdout.count("\n  none\n"), 4, screened.stdout)

    def test_machines_ranks_virtual_machines_by_score_within_100_columns(self):
        lines = self.virtual_fleet()
        lines[3]["host"]["name"] = "a-virtual-machine-of-a-cloud-whose-names-run-long-" * 3
        path = self.write("fleet.jsonl", [json.dumps(line).encode() for line in reversed(lines)])
        fleet = os.path.join(self.folder, "fleet.db")
        self.assertEqual(self.cli("import", path, database=fleet).returncode, 0)
        ranked = json.loads(self.cli("machines", "--json", database=fleet).stdout)
        self.assertNotIn("references", ranked)
        [model] = ranked["models"]
        self.assertIs(model["virtual_machines"], True)
        self.assertIn("per-core", model["median_us"])
        medians = [host["modes"]["per-core"]["median_us"] for host in model["hosts"]]
        self.assertEqual(medians, sorted(medians))
        # Within 0.3 % of each other, and node6's two results: no order to claim.
        self.assertEqual({(host["place"], host["shares_place"]) for host in model["hosts"]}, {(1, True)})
        for columns, widest in (("100", 100), ("160", 160), ("40", 100)):
            with self.subTest(columns=columns):
                listed = self.cli("machines", env={"COLUMNS": columns}, database=fleet).stdout
                self.assertEqual(max(len(line) for line in listed.splitlines()), widest, listed)
        listed = self.cli("machines", database=fleet).stdout
        self.assertNotIn("Reference scores", listed)
        self.assertRegex(listed, r"\n  1= +node0 +per-core +\d+\.\d +\d+\.\d +1 +0 +2026-12-01\n")
        self.assertIn("\n= machines that share a place cannot be told apart", listed)

    def test_history_machines_and_outliers_fit_the_terminal_with_warnings_in_words(self):
        lines = self.virtual_fleet()
        lines[3]["host"]["name"] = "a-virtual-machine-of-a-cloud-whose-names-run-long-" * 3
        lines[4]["label"] = "after the firmware update of the whole rack, with the fans at full speed " * 2
        lines[5]["host"]["name"] = "a name in words " * 8
        busy_cpu = disturbed(lines[8], 1)
        path = self.write("fleet.jsonl", [json.dumps(line).encode() for line in lines])
        fleet = os.path.join(self.folder, "fleet.db")
        self.assertEqual(self.cli("import", path, database=fleet).returncode, 0)
        for columns, widest in (("100", 100), ("80", 100), ("120", 120)):
            for command in (("history", "--all-hosts"), ("machines",), ("outliers",)):
                with self.subTest(columns=columns, command=command[0]):
                    shown = self.cli(*command, env={"COLUMNS": columns}, database=fleet).stdout
                    self.assertLessEqual(max(len(line) for line in shown.splitlines()), widest, shown)
        history = self.cli("history", "--all-hosts", env={"COLUMNS": "100"}, database=fleet).stdout
        self.assertRegex(history, r"\n +\d+ +2026-12-01T10:00:00Z +node8 +per-core +- +.+ +yes +VM, busy\n")
        # Cut to what the other columns leave, which the score's width decides.
        self.assertRegex(history, "  a-virtu[a-z-]*\u2026  per-core   -  ")
        self.assertRegex(self.cli("outliers", database=fleet).stdout,
                         rf"\n  node8: result \d+: busy, CPU {busy_cpu} disturbed\n")

    def test_history_counts_other_hosts_results_and_takes_host_names_in_any_case(self):
        lines = self.virtual_fleet()
        path = self.write("fleet.jsonl", [json.dumps(line).encode() for line in lines])
        fleet = os.path.join(self.folder, "fleet.db")
        self.assertEqual(self.cli("import", path, database=fleet).returncode, 0)
        self.assertEqual(self.cli("history", database=fleet).stdout,
                         "No saved results of this host; other hosts have 10 (--all-hosts lists them).\n")
        listed = json.loads(self.cli("history", "--json", "--host", "NODE6", database=fleet).stdout)
        self.assertEqual([entry["taken_at"] for entry in listed], ["2026-12-01T10:00:00Z", "2026-11-01T10:00:00Z"])


class CompletionTest(unittest.TestCase):
    def complete(self, *words):
        script = (f'source "{COMPLETION}"; COMP_WORDS=({" ".join(words)}); '
                  f'COMP_CWORD={len(words) - 1}; _pellucor_cli; printf "%s\\n" "${{COMPREPLY[@]}}"')
        completed = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=30)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        return completed.stdout.split()

    def test_completes_options_modes_and_subcommands(self):
        cases = [(("pellucor-cli", "--st"), ["--stress", "--stop-on-error"]),
                 (("pellucor-cli", "--per"), ["--per-core"]),
                 (("pellucor-cli", "com"), ["compare"]),
                 (("pellucor-cli", "--se"), ["--series"]),
                 (("pellucor-cli", "re"), ["report"]),
                 (("pellucor-cli", "show", "1", "--h"), ["--help", "--html"]),
                 (("pellucor-cli", "history", "--m"), ["--mode", "--markdown"]),
                 (("pellucor-cli", "history", "--mode", "a"), ["all-cores"])]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), expected)


if __name__ == "__main__":
    unittest.main()
