"""Opens a local HTML file in headless Chromium, with the network off, and
reports what the page did: its console errors, the URLs it asked for, values
read from it and a screenshot.

Speaks the DevTools protocol over --remote-debugging-pipe with the standard
library alone, so the tests that use it need nothing but a Chromium binary.

    with Browser() as browser:
        page = browser.open("/abs/page.html", width=1280, height=900, dark=False)
        page.console_errors, page.requests, page.evaluate("1 + 1")
        page.screenshot("/abs/out.png")
        page.close()
"""
import base64
import fcntl
import json
import os
import pathlib
import select
import shutil
import subprocess
import sys
import tempfile
import time

TIMEOUT = 30.0
# A page counts as settled once this long passes without network traffic.
QUIET = 0.3
# Enough of the browser's stderr to say why it died, short enough for one line.
STDERR_LINES = 5
EXECUTABLES = ("chromium", "chromium-browser", "google-chrome")

# Every host resolves to nothing and every connection goes to a closed port,
# so a page that reaches out fails fast and the attempt is still recorded.
FLAGS = (
    "--headless=new",
    "--remote-debugging-pipe",
    "--disable-gpu",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--metrics-recording-only",
    "--proxy-server=127.0.0.1:9",
    "--host-resolver-rules=MAP * ~NOTFOUND",
)

# Runs the browser with the pipe's ends on descriptors 3 and 4, where it
# expects them: subprocess can keep descriptors open but cannot renumber them,
# and a POSIX shell's redirections stop at descriptor 9.
LAUNCHER = ("import os, sys; read, write = map(int, sys.argv[1:3]); "
            "os.dup2(read, 3); os.dup2(write, 4); os.close(read); os.close(write); "
            "os.execv(sys.argv[3], sys.argv[3:])")

# Two animation frames: the first runs callbacks queued during load, the
# second starts only after their drawing has been committed.
TWO_FRAMES = "new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))"


class BrowserError(RuntimeError):
    """The browser is missing, died, timed out or refused a command."""


class Browser:
    def __init__(self, executable=None, timeout=TIMEOUT):
        self.timeout = timeout
        self._executable = executable or _find_executable()
        self._folder = tempfile.mkdtemp(prefix="chromium-page-")
        self._process = None
        self._pages = {}
        self._last_id = 0
        self._buffer = b""
        try:
            self._start()
        except BaseException:
            self._stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._stop()

    def open(self, path, width=1280, height=900, dark=False):
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, target, session, pathlib.Path(path).resolve().as_uri())
        self._pages[session] = page
        page.load(width, height, dark)
        return page

    def call(self, method, params=None, session=None):
        self._last_id += 1
        message = {"id": self._last_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self._send(message)
        deadline = time.monotonic() + self.timeout
        while True:
            reply = self.receive(deadline, f"a reply to {method}")
            if reply.get("id") == message["id"]:
                break
        if "error" in reply:
            raise BrowserError(f"{method} failed: {reply['error'].get('message')}")
        return reply.get("result", {})

    def receive(self, deadline, awaiting):
        """Returns the next message, handing events to their page first."""
        message = self.poll(deadline)
        if message is None:
            raise BrowserError(f"timed out after {self.timeout:g} s waiting for {awaiting}{self._last_words()}")
        return message

    def poll(self, deadline):
        """Like receive, but returns None once the deadline passes."""
        while b"\0" not in self._buffer:
            chunk = self._read(deadline)
            if chunk is None:
                return None
            self._buffer += chunk
        raw, self._buffer = self._buffer.split(b"\0", 1)
        message = json.loads(raw)
        page = self._pages.get(message.get("sessionId"))
        if page and "method" in message:
            page.record(message["method"], message.get("params", {}))
        return message

    def forget(self, page):
        self._pages.pop(page.session, None)

    def _start(self):
        self._stderr = open(os.path.join(self._folder, "stderr.log"), "w+b")
        to_browser, self._commands = _above_four(os.pipe())
        self._replies, from_browser = _above_four(os.pipe())
        try:
            self._process = subprocess.Popen(
                [sys.executable, "-I", "-S", "-c", LAUNCHER, str(to_browser), str(from_browser),
                 self._executable, *self._flags()],
                pass_fds=(to_browser, from_browser), stdin=subprocess.DEVNULL,
                stdout=self._stderr, stderr=self._stderr, env=self._environment())
        finally:
            os.close(to_browser)
            os.close(from_browser)
        self.call("Browser.getVersion")

    def _flags(self):
        sandbox = ("--no-sandbox",) if os.geteuid() == 0 else ()
        profile = os.path.join(self._folder, "profile")
        return (*FLAGS, *sandbox, f"--user-data-dir={profile}")

    def _environment(self):
        # An unprivileged user may have no writable home; keep the browser's
        # caches and crash reports inside the folder removed at the end.
        environment = dict(os.environ)
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            environment[name] = self._folder
        return environment

    def _send(self, message):
        data = json.dumps(message).encode() + b"\0"
        try:
            while data:
                data = data[os.write(self._commands, data):]
        except BrokenPipeError:
            raise BrowserError(f"chromium has gone away{self._last_words()}") from None

    def _read(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([self._replies], [], [], remaining)[0]:
            return None
        chunk = os.read(self._replies, 1 << 16)
        if not chunk:
            raise BrowserError(f"chromium exited unexpectedly{self._last_words()}")
        return chunk

    def _last_words(self):
        if self._stderr.closed:
            return ""
        self._stderr.seek(0)
        lines = [line.strip() for line in self._stderr.read().decode(errors="replace").splitlines()]
        tail = " | ".join([line for line in lines if line][-STDERR_LINES:])
        return f": {tail}" if tail else ""

    def _stop(self):
        if self._process:
            self._close_pipes()
            try:
                self._process.wait(self.timeout)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
            self._process = None
        if getattr(self, "_stderr", None):
            self._stderr.close()
        shutil.rmtree(self._folder, ignore_errors=True)

    def _close_pipes(self):
        # Closing its command pipe is how the browser is told to quit.
        try:
            self._send({"id": 0, "method": "Browser.close"})
        except BrowserError:
            pass
        os.close(self._commands)
        os.close(self._replies)


class Page:
    def __init__(self, browser, target, session, url):
        self.console_errors = []
        self.requests = []
        self._browser = browser
        self._target = target
        self.session = session
        self.url = url
        self._loaded = False
        self._urls = {}
        self._last_traffic = time.monotonic()

    def call(self, method, params=None):
        return self._browser.call(method, params, self.session)

    def load(self, width, height, dark):
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.call(f"{domain}.enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        # A scrollbar would take its width from the layout and put itself in
        # screenshots; without it the page is laid out at exactly `width`.
        self.call("Emulation.setScrollbarsHidden", {"hidden": True})
        scheme = "dark" if dark else "light"
        self.call("Emulation.setEmulatedMedia",
                  {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
        navigation = self.call("Page.navigate", {"url": self.url})
        if "errorText" in navigation:
            raise BrowserError(f"cannot open {self.url}: {navigation['errorText']}")
        self._wait_until_loaded()
        self._wait_until_quiet()
        self.evaluate(TWO_FRAMES)

    def evaluate(self, expression):
        reply = self.call("Runtime.evaluate",
                          {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in reply:
            raise BrowserError(f"{expression!r} threw {_describe(reply['exceptionDetails'])}")
        return reply["result"].get("value")

    def screenshot(self, path):
        size = self.call("Page.getLayoutMetrics")["cssContentSize"]
        clip = {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}
        image = self.call("Page.captureScreenshot",
                          {"format": "png", "clip": clip, "captureBeyondViewport": True})
        pathlib.Path(path).write_bytes(base64.b64decode(image["data"]))

    def close(self):
        self._browser.call("Target.closeTarget", {"targetId": self._target})
        self._browser.forget(self)

    def record(self, method, params):
        if method == "Page.loadEventFired":
            self._loaded = True
        elif method.startswith("Network."):
            self._last_traffic = time.monotonic()
            self._record_network(method, params)
        elif method == "Runtime.consoleAPICalled" and params["type"] in ("error", "assert"):
            self.console_errors.append(" ".join(_show(argument) for argument in params["args"]))
        elif method == "Runtime.exceptionThrown":
            self.console_errors.append(_describe(params["exceptionDetails"]))
        elif method == "Log.entryAdded":
            self._record_log(params["entry"])

    def _record_log(self, entry):
        # Network.loadingFailed reports the same failed loads, with their URL.
        if entry["level"] == "error" and entry["source"] != "network":
            self.console_errors.append(entry["text"])

    def _record_network(self, method, params):
        if method == "Network.requestWillBeSent":
            url = params["request"]["url"]
            self._urls[params["requestId"]] = url
            if url != self.url and not url.startswith("data:"):
                self.requests.append(url)
        elif method == "Network.loadingFailed" and not params.get("canceled"):
            url = self._urls.get(params["requestId"], "?")
            self.console_errors.append(f"failed to load {url}: {params['errorText']}")

    def _wait_until_loaded(self):
        deadline = time.monotonic() + self._browser.timeout
        while not self._loaded:
            self._browser.receive(deadline, f"the load event of {self.url}")

    def _wait_until_quiet(self):
        deadline = time.monotonic() + self._browser.timeout
        while time.monotonic() - self._last_traffic < QUIET:
            if time.monotonic() >= deadline:
                raise BrowserError(f"{self.url} kept using the network for {self._browser.timeout:g} s")
            self._browser.poll(min(deadline, self._last_traffic + QUIET))


def _above_four(descriptors):
    """Moves descriptors clear of 3 and 4, which the launcher overwrites."""
    moved = tuple(fcntl.fcntl(descriptor, fcntl.F_DUPFD_CLOEXEC, 10) for descriptor in descriptors)
    for descriptor in descriptors:
        os.close(descriptor)
    return moved


def _find_executable():
    for name in EXECUTABLES:
        found = shutil.which(name)
        if found:
            return found
    raise BrowserError(f"chromium not found: none of {', '.join(EXECUTABLES)} is on PATH")


def _describe(details):
    """The first line of an exception, which names its type and message."""
    exception = details.get("exception", {})
    text = exception.get("description") or details.get("text", "exception")
    return text.splitlines()[0]


def _show(value):
    if "value" in value:
        return str(value["value"])
    return value.get("description", value["type"])
