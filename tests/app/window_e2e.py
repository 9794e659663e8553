"""Drives the real pellucor window under a private Xvfb display.

usage: window_e2e.py PELLUCOR OUT_DIR [--expect-wrong-run-warning]

Starts the program, finds its window by caption, checks where it opened and
its client size, screenshots it, clicks the Test button, waits until the
result field is repainted, then closes the window the way a window manager's
close box does and checks that the program ends. Start-up time and memory use
are printed as information only.

With --expect-wrong-run-warning the program is one whose series computes a
run wrongly: the click must also bring up the window's warning, which is
screenshot and closed before the rest goes on.
"""
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

CAPTION = "Pellucor v.1.3b"
CAPTION_PATTERN = "^Pellucor v\\.1\\.3b$"
WARNING_CAPTION_PATTERN = "^Ошибка вычислений$"
EXPECTED_GEOMETRY = {"X": 331, "Y": 166, "WIDTH": 369, "HEIGHT": 481}
# Client rectangles (x, y, width, height) of the controls the test touches.
FIELD = (128, 16, 161, 22)
BUTTON = (296, 16, 65, 25)

# ctest kills the test at 60 s; finishing a little earlier leaves time to
# clean up and to print why it failed.
DEADLINE = time.monotonic() + 52


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def remaining(cap):
    left = DEADLINE - time.monotonic()
    if left <= 0:
        raise Failure("the test ran out of its time budget")
    return min(cap, left)


def run(*command, env, cap=10):
    return subprocess.run(command, env=env, capture_output=True, timeout=remaining(cap))


def start_xvfb(workdir):
    # -displayfd lets the server pick a free display itself, so parallel runs
    # and an existing desktop cannot collide with it.
    read_end, write_end = os.pipe()
    log = open(os.path.join(workdir, "xvfb.log"), "wb")
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=log, stderr=log, start_new_session=True)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], remaining(10))
        chunk = os.read(read_end, 16) if ready else b""
        if not chunk:
            os.close(read_end)
            raise Failure("Xvfb did not report a display (see xvfb.log in %s)" % workdir)
        number += chunk
    os.close(read_end)
    return server, int(number)


def stop(process, name):
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=3)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        try:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=3)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            print("could not reap %s (pid %d)" % (name, process.pid), file=sys.stderr)


def visible_windows(env, pattern=CAPTION_PATTERN):
    result = run("xdotool", "search", "--onlyvisible", "--name", pattern, env=env, cap=5)
    return [int(line) for line in result.stdout.split()]


def wait_for_window(program, env, cap, pattern=CAPTION_PATTERN):
    # Polled rather than `search --sync`, which only looks twice a second and
    # would make the measured start-up time meaningless.
    limit = time.monotonic() + cap
    while time.monotonic() < limit:
        windows = visible_windows(env, pattern)
        if windows:
            return windows
        check(program.poll() is None,
              "pellucor exited with %s before showing its window" % program.returncode)
        time.sleep(0.02)
    raise Failure("no visible window captioned %r within %d s" % (pattern, cap))


def close_wrong_run_warning(program, display, env, out_dir):
    """The warning must come up on its own; it is kept as a picture, then
    closed as its close box would."""
    warnings = wait_for_window(program, env, cap=10, pattern=WARNING_CAPTION_PATTERN)
    check(len(warnings) == 1, "expected one wrong-run warning, found %s" % warnings)
    shot = settled_screenshot(warnings[0], env, cap=10)
    shot.save_png(os.path.join(out_dir, "e2e-wrong-run-warning.png"))
    check(len(set(shot.pixels[i:i + 3] for i in range(0, len(shot.pixels), 3))) > 2,
          "the wrong-run warning is blank")
    print("wrong-run warning shown, %dx%d" % (shot.width, shot.height))
    send_wm_delete(display, warnings[0])
    limit = time.monotonic() + 10
    while visible_windows(env, WARNING_CAPTION_PATTERN):
        check(time.monotonic() < limit, "the wrong-run warning did not close")
        time.sleep(0.1)


def geometry(window, env):
    result = run("xdotool", "getwindowgeometry", "--shell", str(window), env=env)
    check(result.returncode == 0, "getwindowgeometry failed: %s" % result.stderr.decode())
    values = {}
    for line in result.stdout.decode().split():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return {key: values.get(key) for key in EXPECTED_GEOMETRY}


class Shot:
    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def region(self, rect):
        x, y, w, h = rect
        stride = self.width * 3
        return b"".join(self.pixels[(y + row) * stride + x * 3:(y + row) * stride + (x + w) * 3]
                        for row in range(h))

    def without(self, *rects):
        """The pixels outside the given rectangles, for comparing the rest of the window."""
        out = bytearray(self.pixels)
        for x, y, w, h in rects:
            for row in range(y, y + h):
                start = (row * self.width + x) * 3
                out[start:start + w * 3] = bytes(w * 3)
        return bytes(out)

    def save_png(self, path):
        raw = b"".join(b"\0" + self.pixels[row * self.width * 3:(row + 1) * self.width * 3]
                       for row in range(self.height))

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

        with open(path, "wb") as png:
            png.write(b"\x89PNG\r\n\x1a\n"
                      + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                      + chunk(b"IDAT", zlib.compress(raw, 6))
                      + chunk(b"IEND", b""))


def screenshot(window, env):
    result = run("import", "-silent", "-window", str(window), "-depth", "8", "ppm:-", env=env)
    check(result.returncode == 0, "import failed: %s" % result.stderr.decode())
    data = result.stdout
    fields, position = [], 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position) + 1
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    check(fields[0] == b"P6" and fields[3] == b"255", "unexpected screenshot format %r" % fields)
    width, height = int(fields[1]), int(fields[2])
    pixels = data[position + 1:position + 1 + width * height * 3]
    check(len(pixels) == width * height * 3, "truncated screenshot")
    return Shot(width, height, pixels)


def settled_screenshot(window, env, cap):
    """Two equal screenshots in a row: the window has finished painting."""
    limit = time.monotonic() + cap
    previous = screenshot(window, env)
    while time.monotonic() < limit:
        time.sleep(0.15)
        current = screenshot(window, env)
        if current.pixels == previous.pixels:
            return current
        previous = current
    raise Failure("the window kept changing for %d s" % cap)


def memory(pid):
    values = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = value.strip()
    return values


def send_wm_delete(display, window):
    """Sends WM_DELETE_WINDOW, as a window manager's close box would.

    `xdotool windowclose` destroys the X window behind the toolkit's back
    instead, which a Qt program survives, and there is no window manager here
    to turn a close request into this message; so speak the few X11 requests
    needed directly. The private Xvfb runs without authorisation.
    """
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.settimeout(remaining(5))
    try:
        connection.connect("/tmp/.X11-unix/X%d" % display)

        def receive(count):
            data = b""
            while len(data) < count:
                chunk = connection.recv(count - len(data))
                check(chunk, "the X server closed the connection")
                data += chunk
            return data

        connection.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        header = receive(8)
        receive(struct.unpack_from("<H", header, 6)[0] * 4)
        check(header[0] == 1, "the X server refused the connection")

        def reply():
            while True:
                packet = receive(32)
                if packet[0] == 0:
                    raise Failure("X error %d" % packet[1])
                if packet[0] == 1:
                    receive(struct.unpack_from("<I", packet, 4)[0] * 4)
                    return packet

        def intern(name):
            data = name.encode() + b"\0" * (-len(name) % 4)
            connection.sendall(struct.pack("<BBHHxx", 16, 0, 2 + len(data) // 4, len(name)) + data)
            return struct.unpack_from("<I", reply(), 8)[0]

        protocols, delete = intern("WM_PROTOCOLS"), intern("WM_DELETE_WINDOW")
        event = struct.pack("<BBHII5I", 33, 32, 0, window, protocols, delete, 0, 0, 0, 0)
        connection.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)
        # A round trip makes sure the server has delivered the event before we
        # start waiting for the program to end.
        connection.sendall(struct.pack("<BxH", 43, 1))
        reply()
    finally:
        connection.close()


def wait_for_field_change(window, env, before, cap):
    limit = time.monotonic() + cap
    while time.monotonic() < limit:
        shot = screenshot(window, env)
        if shot.region(FIELD) != before.region(FIELD):
            return shot
        time.sleep(0.1)
    return None


def scenario(program_path, out_dir, workdir, expect_warning):
    server = program = None
    try:
        server, display = start_xvfb(workdir)
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE"):
            env.pop(name, None)
        runtime = os.path.join(workdir, "runtime")
        os.mkdir(runtime, 0o700)
        env.update(DISPLAY=":%d" % display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime)

        log_path = os.path.join(out_dir, "e2e-pellucor.log")
        with open(log_path, "wb") as log:
            started = time.monotonic()
            program = subprocess.Popen([program_path], env=env, stdout=log, stderr=log,
                                       stdin=subprocess.DEVNULL, start_new_session=True)
        windows = wait_for_window(program, env, cap=20)
        startup = time.monotonic() - started
        check(len(windows) == 1, "expected one visible window captioned %r, found %s"
              % (CAPTION, windows))
        window = windows[0]
        print("start-up to window mapped: %.0f ms" % (startup * 1000))
        policy = os.sched_getscheduler(program.pid)
        print("scheduling policy of the window's thread: %s" % {
            os.SCHED_OTHER: "SCHED_OTHER", os.SCHED_FIFO: "SCHED_FIFO",
            os.SCHED_RR: "SCHED_RR"}.get(policy, policy))

        placed = geometry(window, env)
        check(placed == EXPECTED_GEOMETRY,
              "window geometry is %s, expected %s" % (placed, EXPECTED_GEOMETRY))

        # Hover first so the button's hover look is already in the "before"
        # picture and only the click's effects remain to differ.
        cx, cy = BUTTON[0] + BUTTON[2] // 2, BUTTON[1] + BUTTON[3] // 2
        hovered = run("xdotool", "mousemove", "--window", str(window), str(cx), str(cy), env=env)
        check(hovered.returncode == 0, "xdotool mousemove failed: %s" % hovered.stderr.decode())
        before = settled_screenshot(window, env, cap=10)
        before.save_png(os.path.join(out_dir, "e2e-before.png"))
        check((before.width, before.height) == (369, 481),
              "screenshot is %dx%d, expected the 369x481 client area" % (before.width, before.height))
        check(len(set(before.region(FIELD)[i:i + 3] for i in range(0, FIELD[2] * FIELD[3] * 3, 3))) > 1,
              "the result field's area is blank before the click")
        print("memory after start: %s" % memory(program.pid))

        clicked = run("xdotool", "mousemove", "--window", str(window), str(cx), str(cy),
                      "click", "1", env=env)
        check(clicked.returncode == 0, "xdotool click failed: %s" % clicked.stderr.decode())
        changed = wait_for_field_change(window, env, before, cap=20)
        check(changed is not None, "the result field did not change within 20 s of the click")
        if expect_warning:
            close_wrong_run_warning(program, display, env, out_dir)
        else:
            check(not visible_windows(env, WARNING_CAPTION_PATTERN),
                  "a wrong-run warning came up for a correct series")
        after = settled_screenshot(window, env, cap=10)
        after.save_png(os.path.join(out_dir, "e2e-after.png"))
        check(after.region(FIELD) != before.region(FIELD),
              "the result field changed only for a moment after the click")
        check(after.without(FIELD, BUTTON) == before.without(FIELD, BUTTON),
              "the click changed the window outside the result field and the button")
        print("memory after a test: %s" % memory(program.pid))

        check(program.poll() is None, "pellucor exited with %s after the click" % program.returncode)
        check(visible_windows(env) == [window], "the window is gone after the click")

        # The close request queues behind a second click: the program ends
        # cleanly only if its event loop is still serving input after a series.
        if not expect_warning:
            clicked = run("xdotool", "click", "1", env=env)
            check(clicked.returncode == 0, "second xdotool click failed")
        send_wm_delete(display, window)
        try:
            code = program.wait(timeout=remaining(20))
        except subprocess.TimeoutExpired:
            raise Failure("pellucor did not end within 20 s of the close request")
        check(code == 0, "pellucor ended with exit code %s after closing its window" % code)
        print("closed cleanly after a second click")
    finally:
        stop(program, "pellucor")
        stop(server, "Xvfb")


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["--expect-wrong-run-warning"]):
        sys.exit(__doc__)
    program_path, out_dir = sys.argv[1], sys.argv[2]
    expect_warning = len(sys.argv) == 4
    # A runner that stops the test with SIGTERM gets the program and the X
    # server stopped too, through the finally-blocks, rather than left behind.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="pellucor-e2e-") as workdir:
        try:
            scenario(program_path, out_dir, workdir, expect_warning)
        except (Failure, subprocess.TimeoutExpired, OSError) as failure:
            print("FAIL: %s" % failure, file=sys.stderr)
            log = os.path.join(out_dir, "e2e-pellucor.log")
            if os.path.exists(log):
                with open(log, errors="replace") as text:
                    print("--- pellucor output ---\n" + text.read(), file=sys.stderr)
            return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
