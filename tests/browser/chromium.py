"""A headless Chromium driven through its DevTools protocol.

Chromium is started with --remote-debugging-pipe: it reads commands from file
descriptor 3 and writes answers and events to descriptor 4, each message one
JSON text ended by a NUL byte. So no port is opened and no WebSocket is needed.
One reader thread collects the messages; Call() and WaitEvent() may be used
from one test thread at a time. Every browser gets a new empty profile
directory, removed by Close(). The browser run is the one named by the
environment variable CHROMIUM, else the chromium on PATH.
"""

import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

FLAGS = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--autoplay-policy=no-user-gesture-required",
    "--remote-debugging-pipe",
]


class CannotStart(Exception):
    """Chromium is missing or exits before it answers."""


class Browser:
    def __init__(self, binary=None, timeout=30.0):
        binary = binary or os.environ.get("CHROMIUM") or shutil.which("chromium")
        if not binary:
            raise CannotStart("no chromium on PATH")
        self.profile = tempfile.mkdtemp(prefix="porch-chromium-")
        flags = FLAGS + ["--user-data-dir=" + self.profile]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # the sandbox refuses to run as root
        commandsIn, self.commands = os.pipe()
        self.answers, answersOut = os.pipe()

        def PlacePipes():  # runs in the child: the pipe ends become fds 3 and 4
            a = fcntl.fcntl(commandsIn, fcntl.F_DUPFD, 10)
            b = fcntl.fcntl(answersOut, fcntl.F_DUPFD, 10)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.log = tempfile.TemporaryFile()
        try:
            self.proc = subprocess.Popen([binary, *flags, "about:blank"], preexec_fn=PlacePipes,
                                         close_fds=False,  # keeps 3 and 4; the rest are close-on-exec
                                         stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        except OSError as e:
            os.close(self.answers)
            self._Cleanup()
            raise CannotStart(str(e))
        finally:
            os.close(commandsIn)
            os.close(answersOut)
        self.lock = threading.Condition()
        self.results = {}
        self.events = []
        self.nextId = 0
        self.reader = threading.Thread(target=self._Read, daemon=True)
        self.reader.start()
        try:
            self.Call("Browser.getVersion", timeout=timeout)
        except (TimeoutError, EOFError, OSError) as e:
            said = self.Output()[-2000:].strip()
            self.Close()
            why = e if isinstance(e, TimeoutError) else "it exited with status %d" % self.proc.returncode
            raise CannotStart("%s; its output: %s" % (why, said or "none"))

    def _Read(self):
        buf = b""
        while True:
            chunk = os.read(self.answers, 65536)
            with self.lock:
                if not chunk:
                    os.close(self.answers)
                    self.results = None  # the browser is gone
                    self.lock.notify_all()
                    return
                buf += chunk
                *messages, buf = buf.split(b"\0")
                for m in messages:
                    msg = json.loads(m)
                    if "id" in msg:
                        self.results[msg["id"]] = msg
                    else:
                        self.events.append(msg)
                self.lock.notify_all()

    def _Wait(self, ready, what, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                if self.results is None:
                    raise EOFError("chromium exited while waiting for " + what)
                found = ready()
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no %s from chromium within %g s" % (what, timeout))
                self.lock.wait(left)

    def Call(self, method, params=None, session=None, timeout=30.0):
        """Sends one command and returns its result; a protocol error raises."""
        with self.lock:
            self.nextId += 1
            id = self.nextId
        msg = {"id": id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        data = json.dumps(msg).encode() + b"\0"
        while data:
            data = data[os.write(self.commands, data):]
        answer = self._Wait(lambda: self.results.pop(id, None), "answer to " + method, timeout)
        if "error" in answer:
            raise RuntimeError("%s: %s" % (method, answer["error"]))
        return answer["result"]

    def WaitEvent(self, method, session=None, timeout=30.0, where=lambda params: True):
        """Returns the parameters of the first event `method` not yet waited
        for whose parameters satisfy `where`."""
        def Find():
            for i, e in enumerate(self.events):
                if e["method"] == method and e.get("sessionId") == session and where(e["params"]):
                    return self.events.pop(i)["params"]
            return None
        return self._Wait(Find, method, timeout)

    def Events(self, session=None):
        """The events received so far and not yet waited for."""
        with self.lock:
            return [e for e in self.events if e.get("sessionId") == session]

    def Output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def Close(self):
        if self.proc.poll() is None:
            try:
                self.Call("Browser.close", timeout=5)
            except Exception:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(10)  # it closes its end when the browser is gone
        self._Cleanup()

    def _Cleanup(self):
        os.close(self.commands)
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    """One tab of a Browser, with the runtime, log and page events on."""

    def __init__(self, browser):
        self.browser = browser
        target = browser.Call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.Call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Runtime", "Log", "Page"):
            self.Call(domain + ".enable")
        self.Call("Page.setLifecycleEventsEnabled", {"enabled": True})

    def Call(self, method, params=None, timeout=30.0):
        return self.browser.Call(method, params, self.session, timeout)

    def Navigate(self, url, timeout=30.0):
        """Loads `url` and waits for its load event."""
        answer = self.Call("Page.navigate", {"url": url})
        if "errorText" in answer:
            raise RuntimeError("navigating to %s: %s" % (url, answer["errorText"]))
        self.browser.WaitEvent("Page.lifecycleEvent", self.session, timeout,
                               lambda p: p["name"] == "load" and p["loaderId"] == answer["loaderId"])

    def Evaluate(self, expression, timeout=30.0):
        """The value of a JavaScript expression; a promise is awaited. A thrown
        exception raises."""
        answer = self.Call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True, "userGesture": True}, timeout)
        if "exceptionDetails" in answer:
            d = answer["exceptionDetails"]
            raise RuntimeError("script failed: %s" % d.get("exception", {}).get("description", d["text"]))
        return answer["result"].get("value")

    def Errors(self):
        """The page's console errors, uncaught exceptions and error log entries
        (failed loads among them) so far, as texts."""
        out = []
        for e in self.browser.Events(self.session):
            p = e["params"]
            if e["method"] == "Runtime.consoleAPICalled" and p["type"] in ("error", "assert"):
                out.append("console: " + " ".join(str(a.get("value", a.get("description"))) for a in p["args"]))
            elif e["method"] == "Runtime.exceptionThrown":
                d = p["exceptionDetails"]
                out.append("exception: " + d.get("exception", {}).get("description", d["text"]))
            elif e["method"] == "Log.entryAdded" and p["entry"]["level"] == "error":
                out.append("log: %s (%s)" % (p["entry"]["text"], p["entry"].get("url", "")))
        return out
