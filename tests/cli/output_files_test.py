"""Drives the real pellucor-cli writing its files (--csv, --prometheus,
export --output, the same writer behind all of them) at paths that are not
a plain new file: a link planted beside them, a device, a pipe, the history
itself, another user's file, a disk that fills up part way."""
import hashlib
import json
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import history_cli  # noqa: E402

CLI = os.path.abspath(sys.argv.pop(1))

NOBODY = 65534


def read(path):
    with open(path) as stream:
        return stream.read()


def write(path, text, mode):
    with open(path, "w") as stream:
        stream.write(text)
    os.chmod(path, mode)


def digest(path):
    with open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


def kind(path):
    return stat.S_IFMT(os.lstat(path).st_mode)


def device(folder, name, minor):
    """/dev/`name`, one of the kernel's memory devices (3 null, 7 full): as
    root a node of its own in `folder`, so that a program that replaces what
    the path names (as earlier versions did) takes only that one."""
    if os.geteuid() != 0:
        return f"/dev/{name}"
    path = os.path.join(folder, name)
    os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, minor))
    return path


def file_size_limit():
    """A write past 64 bytes then fails part way, as one on a full disk does."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))


class OutputFileTest(history_cli.HistoryCase):
    program = CLI

    @classmethod
    def setUpClass(cls):
        cls.saved_folder = tempfile.mkdtemp(prefix="pellucor-output-")
        cls.saved = os.path.join(cls.saved_folder, "results.db")
        outcome = history_cli.run(CLI, "--save", "--quiet", "--database", cls.saved)
        if outcome.returncode != 0:
            raise RuntimeError(outcome.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.saved_folder, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.database = os.path.join(self.folder, "results.db")
        shutil.copy(self.saved, self.database)

    def path(self, name):
        return os.path.join(self.folder, name)

    def assert_refused(self, outcome, path, reason):
        self.assertEqual(outcome.returncode, 4, outcome.stderr)
        self.assertRegex(outcome.stderr,
                         rf"^pellucor-cli: the \w+ could not be written to {re.escape(path)}: {reason}\n$")

    def test_each_file_written_is_said_on_stderr_unless_quiet(self):
        cases = [("page", ("--html",)), ("page", ("show", "1", "--html")), ("Markdown", ("history", "--markdown")),
                 ("CSV", ("history", "--csv")), ("metrics", ("--system", "--prometheus")),
                 ("export", ("export", "--all", "--output"))]
        for number, (what, args) in enumerate(cases):
            for quiet in ((), ("--quiet",), ("-q",)):
                with self.subTest(args=args, quiet=quiet):
                    path = self.path(f"{number}-{what}{''.join(quiet)}")
                    outcome = self.cli(*args, path, *quiet)
                    self.assertEqual(outcome.returncode, 0, outcome.stderr)
                    self.assertGreater(os.path.getsize(path), 0)
                    said = [line for line in outcome.stderr.splitlines() if line.startswith("Wrote ")]
                    self.assertEqual(said, [] if quiet else [f"Wrote the {what} to {path}"])

    def test_a_link_planted_at_a_temporary_name_is_not_written_through(self):
        victim = self.path("victim")
        write(victim, "root's own\n", 0o600)
        target = self.path("history.csv")

        def plant():
            # The process that becomes pellucor-cli knows its pid already.
            os.symlink(victim, f"{target}.{os.getpid()}.tmp")

        outcome = self.cli("history", "--csv", target, preexec_fn=plant)
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        self.assertEqual(read(victim), "root's own\n")
        self.assertEqual(kind(target), stat.S_IFREG)
        self.assertTrue(read(target).startswith("id,measured_at,"))
        planted = [name for name in os.listdir(self.folder) if name.endswith(".tmp")]
        self.assertEqual(len(planted), 1)
        self.assertEqual(os.readlink(self.path(planted[0])), victim)

    def test_devices_and_pipes_are_written_into_and_stay_what_they_were(self):
        null = device(self.folder, "null", 3)
        # What /dev/stdout is.
        output = self.path("stdout")
        os.symlink("/proc/self/fd/1", output)
        pipe = self.path("pipe")
        os.mkfifo(pipe)
        reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        cases = [("null_device", ("history", "--csv", null), null, stat.S_IFCHR, lambda printed: None),
                 ("link_to_standard_output", ("--system", "--quiet", "--prometheus", output), output,
                  stat.S_IFLNK, lambda printed: self.assertIn("\npellucor_build_info{", printed)),
                 ("named_pipe", ("history", "--csv", pipe), pipe, stat.S_IFIFO,
                  lambda printed: self.assertTrue(os.read(reader, 65536).startswith(b"id,measured_at,")))]
        for name, args, path, was, delivered in cases:
            with self.subTest(name):
                outcome = self.cli(*args)
                self.assertEqual(outcome.returncode, 0, outcome.stderr)
                self.assertEqual(kind(path), was)
                delivered(outcome.stdout)

    def test_the_programs_own_output_is_written_where_the_shell_sent_it(self):
        # `--csv /dev/stdout > file`: the file the shell opened gets the
        # table after what was printed, and no name is replaced.
        for name in ("/dev/stdout", "/proc/self/fd/1"):
            with self.subTest(name):
                printed = self.path("printed")
                with open(printed, "w") as stream:
                    outcome = subprocess.run([CLI, "history", "--csv", name, "--database", self.database],
                                             stdout=stream, stderr=subprocess.PIPE, text=True, timeout=120,
                                             env=history_cli.environment(None))
                self.assertEqual(outcome.returncode, 0, outcome.stderr)
                listed, table = read(printed).split("id,measured_at,")
                self.assertIn("series", listed)
                self.assertEqual(len(table.splitlines()), 2)
        self.assertEqual(os.readlink("/dev/stdout"), "/proc/self/fd/1")

    def test_the_history_in_use_is_never_written_over(self):
        alias = self.path("alias.db")
        os.link(self.database, alias)
        before = digest(self.database)
        cases = [("csv_onto_the_database", ("history", "--csv"), self.database),
                 ("csv_onto_another_name_of_it", ("history", "--csv"), alias),
                 ("metrics_onto_it", ("--system", "--quiet", "--prometheus"), self.database),
                 ("export_onto_it", ("export", "--all", "--output"), self.database)]
        for name, args, path in cases:
            with self.subTest(name):
                outcome = self.cli(*args, path)
                self.assert_refused(outcome, path, "it is the history's database, .+")
                self.assertEqual(digest(self.database), before)
                self.assertEqual(len(json.loads(self.cli("history", "--json").stdout)), 1)

    def test_a_failed_write_leaves_the_earlier_file_whole_and_says_why(self):
        full = device(self.folder, "full", 7)
        cases = [("export_past_the_file_size_limit", ("export", "--all", "--output"), self.path("results.jsonl"),
                  file_size_limit, "File too large"),
                 ("csv_past_the_file_size_limit", ("history", "--csv"), self.path("history.csv"), file_size_limit,
                  "File too large"),
                 ("csv_onto_a_full_device", ("history", "--csv"), full, None, "No space left on device")]
        for name, args, path, limit, reason in cases:
            with self.subTest(name):
                if not os.path.exists(path):
                    write(path, "the earlier complete file\n", 0o644)
                was = kind(path)
                earlier = read(path) if was == stat.S_IFREG else None
                entries = sorted(os.listdir(self.folder))
                outcome = self.cli(*args, path, preexec_fn=limit)
                self.assert_refused(outcome, path, reason)
                self.assertEqual(kind(path), was)
                if earlier is not None:
                    self.assertEqual(read(path), earlier)
                self.assertEqual(sorted(os.listdir(self.folder)), entries)

    def test_a_replaced_file_keeps_its_mode_and_a_new_one_gets_the_umasks(self):
        cases = [("replaced_group_readable", 0o640, 0o022, 0o640),
                 ("replaced_private", 0o600, 0o000, 0o600),
                 ("new", None, 0o027, 0o640)]
        for name, earlier, umask, expected in cases:
            with self.subTest(name):
                path = self.path(f"{name}.csv")
                if earlier is not None:
                    write(path, "earlier\n", earlier)
                outcome = self.cli("history", "--csv", path, preexec_fn=lambda: os.umask(umask))
                self.assertEqual(outcome.returncode, 0, outcome.stderr)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), expected)
                self.assertTrue(read(path).startswith("id,measured_at,"))

    def test_a_link_to_a_file_and_a_folder_are_refused_and_left_alone(self):
        write(self.path("kept.csv"), "kept\n", 0o644)
        link = self.path("link.csv")
        os.symlink("kept.csv", link)
        folder = self.path("folder")
        os.mkdir(folder)
        cases = [("link_to_a_file", link, stat.S_IFLNK, "it is a symbolic link, .+"),
                 ("folder", folder, stat.S_IFDIR, "it is a folder")]
        for name, path, was, reason in cases:
            with self.subTest(name):
                self.assert_refused(self.cli("history", "--csv", path), path, reason)
                self.assertEqual(kind(path), was)
                self.assertEqual(read(self.path("kept.csv")), "kept\n")
                self.assertEqual(os.listdir(folder), [])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to give files to another user and to run as one")
    def test_another_users_file_keeps_its_owner_or_is_not_replaced(self):
        os.chmod(self.folder, 0o777)
        os.chmod(self.database, 0o644)
        theirs = self.path("theirs.csv")
        write(theirs, "theirs\n", 0o600)
        os.chown(theirs, NOBODY, NOBODY)
        outcome = self.cli("history", "--csv", theirs)
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        status = os.stat(theirs)
        self.assertEqual((status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)), (NOBODY, NOBODY, 0o600))
        self.assertTrue(read(theirs).startswith("id,measured_at,"))

        # A user who may write in the folder, but cannot give a new file
        # root's ownership.
        copy_ = self.path("pellucor-cli")
        shutil.copy(CLI, copy_)
        os.chmod(copy_, 0o755)
        roots = self.path("roots.csv")
        write(roots, "root's\n", 0o644)
        outcome = history_cli.run(copy_, "history", "--csv", roots, "--database", self.database,
                                  user=NOBODY, group=NOBODY, extra_groups=[])
        self.assert_refused(outcome, roots, "it belongs to another user.+")
        self.assertEqual(os.stat(roots).st_uid, 0)
        self.assertEqual(read(roots), "root's\n")


if __name__ == "__main__":
    unittest.main()
