"""The real pellucor window under a private Xvfb display: what the number in
its result field is worth stays marked after every dialog has closed, and a
result is saved with its label once.

usage: window_marks_e2e.py PROGRAM CLI OUT_DIR [unittest arguments, e.g. the test's name]

test_wrong_result_stays_marked_and_is_saved_once: PROGRAM computes a run
wrongly (PELLUCOR_WRONG_RUN set by the caller). After the click and its
warning, the number is red and its tooltip calls it no valid score and names
the run; Ctrl+S asks for a label and saves the result once, as a result with
a wrong run (its JSON as `CLI show --json` prints it); a second Ctrl+S adds no row; a double-click on the field opens
the details with Qt's own button in Russian, which is screenshot.

test_disturbed_series_is_marked_with_its_reason: PROGRAM runs as the
unprivileged user (no real-time priority), held to one CPU on which another
process spins. The number is marked, not red, and its tooltip names the
other programs and what to do.

The tooltip is read as an assistive tool reads it, over AT-SPI: a session
bus and the accessibility bus run beside the program, as the program's user.
"""
import ast
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import window_e2e as e2e  # noqa: E402
from nobody import nobody_copy  # noqa: E402
from window_e2e import Failure, check  # noqa: E402

NOBODY = 65534
# Three series, dialogs and the walks over the accessibility tree.
e2e.DEADLINE = time.monotonic() + 110

WRONG = (0xFF, 0x00, 0x00)
DOUBTFUL = (0xC0, 0x60, 0x00)


def as_user(user):
    if user is None:
        return {}
    return {"user": user, "group": user, "extra_groups": []}


class Desktop:
    """Xvfb, a session bus and AT-SPI's bus launcher, for the program's user."""

    def __init__(self, workdir, user):
        self.user = user
        self.processes = []
        self.server, self.display = e2e.start_xvfb(workdir)
        home = os.path.join(workdir, "home")
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime)
        os.chmod(runtime, 0o700)
        if user is not None:
            for folder in (home, runtime):
                os.chown(folder, user, user)
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORMTHEME",
                                   "QT_STYLE_OVERRIDE", "DBUS_SESSION_BUS_ADDRESS")}
        self.env.update(DISPLAY=":%d" % self.display, QT_QPA_PLATFORM="xcb", HOME=home,
                        XDG_RUNTIME_DIR=runtime, PELLUCOR_DATABASE=os.path.join(home, "results.db"),
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        check(address, "the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.spawn(["/usr/libexec/at-spi-bus-launcher"])

    def spawn(self, command, **options):
        options.setdefault("stdout", subprocess.DEVNULL)
        process = subprocess.Popen(command, env=self.env, stderr=subprocess.DEVNULL,
                                   stdin=subprocess.DEVNULL, start_new_session=True,
                                   **as_user(self.user), **options)
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            e2e.stop(process, process.args[0])
        e2e.stop(self.server, "Xvfb")

    def xdotool(self, *args):
        result = e2e.run("xdotool", *args, env=self.env)
        check(result.returncode == 0, "xdotool %s failed: %s" % (args, result.stderr.decode()))

    def gdbus(self, *args):
        result = subprocess.run(["gdbus", "call", *args], env=self.env, capture_output=True,
                                timeout=e2e.remaining(10), **as_user(self.user))
        check(result.returncode == 0, "gdbus %s failed: %s" % (args, result.stderr.decode()))
        return result.stdout.decode().strip()


class Accessibility:
    """The program's accessible objects as AT-SPI gives them."""

    def __init__(self, desktop, program):
        self.desktop = desktop
        reply = desktop.gdbus("--session", "--dest", "org.a11y.Bus", "--object-path",
                              "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress")
        self.address = ast.literal_eval(reply)[0]
        limit = time.monotonic() + 10
        while True:
            apps = self.children(("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"))
            if apps:
                break
            check(program.poll() is None, "the program ended")
            check(time.monotonic() < limit, "the program never registered with AT-SPI")
            time.sleep(0.2)
        check(len(apps) == 1, "expected one accessible application, found %s" % apps)
        self.root = apps[0]

    def call(self, node, method, *args):
        return self.desktop.gdbus("--address", self.address, "--dest", node[0],
                                  "--object-path", node[1], "--method", method, *args)

    def children(self, node):
        reply = self.call(node, "org.a11y.atspi.Accessible.GetChildren")
        return re.findall(r"\('([^']*)', (?:objectpath )?'([^']*)'\)", reply)

    def role(self, node):
        return ast.literal_eval(self.call(node, "org.a11y.atspi.Accessible.GetRoleName"))[0]

    def text(self, node, name):
        reply = self.call(node, "org.freedesktop.DBus.Properties.Get",
                          "org.a11y.atspi.Accessible", name)
        # "(<'text'>,)": a GVariant string, written as Python writes one.
        return ast.literal_eval(reply[len("(<"):-len(">,)")])

    def find(self, role, node=None):
        """Every object of `role` in the tree, depth first."""
        node = node or self.root
        found = [node] if node != self.root and self.role(node) == role else []
        for child in self.children(node):
            found += self.find(role, child)
        return found


def rgb_count(shot, rect, colour):
    pixels = shot.region(rect)
    return sum(1 for i in range(0, len(pixels), 3) if tuple(pixels[i:i + 3]) == colour)


def start(desktop, program_path, out_dir, prefix=()):
    with open(os.path.join(out_dir, "e2e-pellucor.log"), "wb") as log:
        program = desktop.spawn([*prefix, program_path], stdout=log)
    windows = e2e.wait_for_window(program, desktop.env, cap=20)
    check(len(windows) == 1, "expected one window, found %s" % windows)
    return program, windows[0]


def click_test(desktop, window):
    before = e2e.settled_screenshot(window, desktop.env, cap=10)
    cx, cy = e2e.BUTTON[0] + e2e.BUTTON[2] // 2, e2e.BUTTON[1] + e2e.BUTTON[3] // 2
    desktop.xdotool("mousemove", "--window", str(window), str(cx), str(cy), "click", "1")
    changed = e2e.wait_for_field_change(window, desktop.env, before, cap=30)
    check(changed is not None, "the result field did not change within 30 s of the click")


def field_tooltip(a11y):
    fields = a11y.find("spin box")
    check(len(fields) == 1, "expected one spin box, found %s" % fields)
    return a11y.text(fields[0], "Description")


def wait_and_close(desktop, program, caption_pattern, out_dir=None, picture=None):
    windows = e2e.wait_for_window(program, desktop.env, cap=10, pattern=caption_pattern)
    check(len(windows) == 1, "expected one window %r, found %s" % (caption_pattern, windows))
    if picture:
        shot = e2e.settled_screenshot(windows[0], desktop.env, cap=10)
        shot.save_png(os.path.join(out_dir, picture))
    e2e.send_wm_delete(desktop.display, windows[0])
    limit = time.monotonic() + 10
    while e2e.visible_windows(desktop.env, caption_pattern):
        check(time.monotonic() < limit, "%r did not close" % caption_pattern)
        time.sleep(0.1)


def press(desktop, window, keys):
    desktop.xdotool("windowfocus", "--sync", str(window))
    desktop.xdotool("key", keys)


def saved_rows(desktop):
    path = desktop.env["PELLUCOR_DATABASE"]
    if not os.path.exists(path):
        return []
    with sqlite3.connect(path) as database:
        return database.execute("SELECT id, label FROM results").fetchall()


def saved_json(desktop, row_id):
    return subprocess.run([CLI, "show", str(row_id), "--json", "--database", desktop.env["PELLUCOR_DATABASE"]],
                          check=True, capture_output=True, text=True).stdout


def wrong_scenario(desktop, program_path, out_dir):
    program, window = start(desktop, program_path, out_dir)
    a11y = Accessibility(desktop, program)
    click_test(desktop, window)
    wait_and_close(desktop, program, e2e.WARNING_CAPTION_PATTERN)
    shot = e2e.settled_screenshot(window, desktop.env, cap=10)
    shot.save_png(os.path.join(out_dir, "e2e-wrong-marked.png"))
    check(rgb_count(shot, e2e.FIELD, WRONG) > 20,
          "the number is not red after the wrong-run warning closed")
    tooltip = field_tooltip(a11y)
    print("tooltip: %s" % tooltip)
    for words in ("недействительный результат", "Прогон 4 из 10 дал неверный результат",
                  "запустите тест снова"):
        check(words in tooltip, "the field's tooltip does not say %r: %r" % (words, tooltip))

    press(desktop, window, "ctrl+s")
    label = e2e.wait_for_window(program, desktop.env, cap=10, pattern="^Сохранить в историю$")
    desktop.xdotool("type", "--delay", "20", "overclocked")
    press(desktop, label[0], "Return")
    wait_and_close(desktop, program, "^Сохранено$")
    rows = saved_rows(desktop)
    check(len(rows) == 1, "expected one saved row, found %d" % len(rows))
    row_id, row_label = rows[0]
    result = saved_json(desktop, row_id)
    check(row_label == "overclocked", "saved with label %r" % row_label)
    check('"verified":false' in result and '"wrong_runs":[4]' in result,
          "the wrong result is not saved as one: %s" % result[:400])

    press(desktop, window, "ctrl+s")
    wait_and_close(desktop, program, "^Уже сохранено$")
    check(len(saved_rows(desktop)) == 1, "a second save added a row")
    print("saved once, as number %d" % row_id)

    fx, fy = e2e.FIELD[0] + e2e.FIELD[2] // 2, e2e.FIELD[1] + e2e.FIELD[3] // 2
    desktop.xdotool("mousemove", "--window", str(window), str(fx), str(fy),
                    "click", "--repeat", "2", "--delay", "80", "1")
    e2e.wait_for_window(program, desktop.env, cap=10, pattern="^Подробно$")
    buttons = [a11y.text(node, "Name") for node in a11y.find("push button")]
    check("Закрыть" in buttons, "the details' button is not in Russian: %s" % buttons)
    wait_and_close(desktop, program, "^Подробно$", out_dir, "e2e-details-ru.png")
    return program, window


def busy_loop_on(cpu):
    return subprocess.Popen([sys.executable, "-c", "while True: pass"],
                            preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))


def disturbed_scenario(desktop, program_path, out_dir):
    cpu = max(os.sched_getaffinity(0))
    busy = busy_loop_on(cpu)
    try:
        program, window = start(desktop, program_path, out_dir,
                                prefix=("taskset", "-c", str(cpu)))
        a11y = Accessibility(desktop, program)
        click_test(desktop, window)
    finally:
        busy.kill()
        busy.wait()
    shot = e2e.settled_screenshot(window, desktop.env, cap=10)
    shot.save_png(os.path.join(out_dir, "e2e-disturbed-marked.png"))
    check(rgb_count(shot, e2e.FIELD, DOUBTFUL) > 20, "the disturbed number is not marked")
    check(rgb_count(shot, e2e.FIELD, WRONG) == 0, "the disturbed number is marked as wrong")
    tooltip = field_tooltip(a11y)
    print("tooltip: %s" % tooltip)
    for words in ("сомнительный результат", "другие программы занимали до",
                  "Закройте программы, которые загружают компьютер",
                  "не получила приоритет реального времени"):
        check(words in tooltip, "the field's tooltip does not say %r: %r" % (words, tooltip))
    for jargon in ("pellucor:", "warning:", "CAP_SYS_NICE", "MAD"):
        check(jargon not in tooltip, "the tooltip speaks of %r: %r" % (jargon, tooltip))
    return program, window


class WindowMarks(unittest.TestCase):
    def run_window(self, scenario, program_path, user=None):
        with tempfile.TemporaryDirectory(prefix="pellucor-e2e-") as workdir:
            desktop = None
            try:
                if user is not None:
                    os.chmod(workdir, 0o755)
                    _, program_path = nobody_copy(self, program_path)
                desktop = Desktop(workdir, user)
                program, window = scenario(desktop, program_path, OUT_DIR)
                e2e.send_wm_delete(desktop.display, window)
                self.assertEqual(program.wait(timeout=e2e.remaining(20)), 0)
            except (Failure, subprocess.TimeoutExpired, ValueError, SyntaxError) as failure:
                self.fail(str(failure))
            finally:
                if desktop is not None:
                    desktop.close()

    def test_wrong_result_stays_marked_and_is_saved_once(self):
        self.run_window(wrong_scenario, PROGRAM)

    def test_disturbed_series_is_marked_with_its_reason(self):
        # Real-time priority would keep the other process off the CPU; as
        # anyone but root, the program runs without it.
        self.run_window(disturbed_scenario, PROGRAM, NOBODY if os.geteuid() == 0 else None)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    PROGRAM, CLI, OUT_DIR = sys.argv.pop(1), sys.argv.pop(1), sys.argv.pop(1)
    os.makedirs(OUT_DIR, exist_ok=True)
    unittest.main()
