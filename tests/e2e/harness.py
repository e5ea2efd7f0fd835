"""Starts porch in a throw-away site directory and talks to it over sockets.

porch always listens on port 5000, so the end-to-end tests run one server at a
time, and each test process runs them in a network namespace of its own where
one can be made (see netns.py), so that nothing else on the machine listening
on port 5000 gets in the way. Each Server runs the binary named by PORCH_BIN
(default: the release build) with its working directory set to a fresh copy
of a site.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import netns
import no_io_uring

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.environ.get("PORCH_BIN", os.path.join(ROOT, "build", "release", "porch"))
EXAMPLE = os.path.join(ROOT, "example")
PORT = 5000
# The first line of a report of ThreadSanitizer, AddressSanitizer and
# UndefinedBehaviorSanitizer.
SANITIZER_REPORTS = (b"WARNING: ThreadSanitizer:", b"ERROR: AddressSanitizer:", b": runtime error: ")

# Before any test starts a thread, which a new user namespace does not allow.
NETWORK = netns.Isolate(PORT)


def make_site(views=None, files=None, base=EXAMPLE):
    """Returns a new directory holding a copy of `base` (None: empty), with
    `views` ({name: text}) replacing views/ when given and `files`
    ({relative path: bytes or text}) added."""
    site = tempfile.mkdtemp(prefix="porch-site-")
    if base:
        shutil.copytree(base, site, dirs_exist_ok=True)
    if views is not None:
        shutil.rmtree(os.path.join(site, "views"), ignore_errors=True)
        os.makedirs(os.path.join(site, "views"))
        for name, text in views.items():
            with open(os.path.join(site, "views", name), "w") as f:
                f.write(text)
    for rel, data in (files or {}).items():
        path = os.path.join(site, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
    return site


def wait_port_free(timeout=10.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("::", PORT))
            return
        except OSError:
            time.sleep(0.05)
        finally:
            s.close()


class Server:
    """One porch process. Its standard output is collected in a file."""

    def __init__(self, site, args=(), env=None, port_must_be_free=True, preexec_fn=None):
        if port_must_be_free:
            wait_port_free()
        self.site = site
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        e = dict(os.environ)
        e.update(env or {})
        if no_io_uring.ENABLED:
            def refuse_then(then=preexec_fn):
                no_io_uring.refuse()
                if then is not None:
                    then()
            preexec_fn = refuse_then
        self.proc = subprocess.Popen([BIN, *args], cwd=site, stdout=self.out, stderr=self.err,
                                     stdin=subprocess.DEVNULL, env=e, preexec_fn=preexec_fn)

    def wait_listening(self, timeout=15.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if "http server started on".encode() in self.stdout():
                return
            if self.proc.poll() is not None:
                raise AssertionError("porch exited with %d: %r %r" %
                                     (self.proc.returncode, self.stdout(), self.stderr()))
            time.sleep(0.02)
        raise AssertionError("porch did not start listening: %r" % self.stdout())

    def stdout(self):
        self.out.seek(0)
        return self.out.read()

    def stderr(self):
        self.err.seek(0)
        return self.err.read()

    def log_lines(self, count, timeout=5.0):
        """The JSON request-log lines written so far; waits for `count`."""
        deadline = time.time() + timeout
        while True:
            lines = [l for l in self.stdout().split(b"\n") if l.startswith(b'{"time":') and b'"uri"' in l]
            if len(lines) >= count or time.time() > deadline:
                return lines
            time.sleep(0.02)

    def wait_exit(self, timeout=15.0):
        return self.proc.wait(timeout)

    def stop(self):
        """Ends the server; fails when a sanitizer reported anything on its
        standard error meanwhile, even a report after the test's last check."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        err = self.stderr()
        self.out.close()
        self.err.close()
        shutil.rmtree(self.site, ignore_errors=True)
        if any(m in err for m in SANITIZER_REPORTS):
            raise AssertionError("porch's standard error holds a sanitizer report:\n" +
                                 err.decode(errors="replace"))


def connect(host="127.0.0.1"):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect((host, PORT))
    return s


def read_all(s):
    """Reads until the peer closes."""
    chunks = []
    while True:
        b = s.recv(65536)
        if not b:
            return b"".join(chunks)
        chunks.append(b)


def exchange(raw, host="127.0.0.1"):
    """Sends raw bytes, half-closes, and returns everything until close."""
    s = connect(host)
    try:
        s.sendall(raw)
        s.shutdown(socket.SHUT_WR)
        return read_all(s)
    finally:
        s.close()


class Reader:
    """Reads HTTP/1.x responses from one connection."""

    def __init__(self, sock):
        self.s = sock
        self.buf = b""

    def _fill(self):
        b = self.s.recv(65536)
        if not b:
            raise EOFError
        self.buf += b

    def line(self):
        while b"\r\n" not in self.buf:
            self._fill()
        l, self.buf = self.buf.split(b"\r\n", 1)
        return l

    def exactly(self, n):
        while len(self.buf) < n:
            self._fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def response(self, head_request=False):
        """Returns (status line, [(name, value)], body, framing)."""
        status = self.line()
        headers = []
        while True:
            l = self.line()
            if not l:
                break
            name, value = l.split(b":", 1)
            headers.append((name.decode(), value.strip().decode()))
        h = {k.lower(): v for k, v in headers}
        code = int(status.split()[1])
        if head_request or code in (204, 304) or 100 <= code < 200:
            return status, headers, b"", "none"
        if h.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.line().split(b";")[0], 16)
                if size == 0:
                    while self.line():
                        pass
                    return status, headers, body, "chunked"
                body += self.exactly(size)
                assert self.exactly(2) == b"\r\n"
        if "content-length" in h:
            return status, headers, self.exactly(int(h["content-length"])), "length"
        rest = self.buf
        self.buf = b""
        try:
            while True:
                b = self.s.recv(65536)
                if not b:
                    break
                rest += b
        except OSError:
            pass
        return status, headers, rest, "close"


def keep_alive_clients(count, requests, request):
    """Runs `count` clients at once, each sending `requests` requests on one
    keep-alive connection and reading every answer; request(k, i) gives the
    bytes of client k's i-th request. Returns the answers, as
    Reader.response() gives them, of each client in turn; a client that
    failed has fewer."""
    answers = [[] for _ in range(count)]

    def client(k):
        s = connect()
        r = Reader(s)
        for i in range(requests):
            s.sendall(request(k, i))
            answers[k].append(r.response())
        s.close()
    threads = [threading.Thread(target=client, args=(k,)) for k in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return answers


def get(path, host="127.0.0.1", method="GET", headers=(), version="HTTP/1.1"):
    """One request on a new connection; returns (status line, headers dict, body, framing)."""
    s = connect(host)
    try:
        req = "%s %s %s\r\nHost: localhost:5000\r\n" % (method, path, version)
        for k, v in headers:
            req += "%s: %s\r\n" % (k, v)
        req += "Connection: close\r\n\r\n"
        s.sendall(req.encode("latin-1"))
        status, hs, body, framing = Reader(s).response(head_request=(method == "HEAD"))
        return status.decode(), {k.lower(): v for k, v in hs}, body, framing
    finally:
        s.close()


class ServerTest(unittest.TestCase):
    """A test class with one server for all its tests, on SITE (default: the example)."""

    VIEWS = None
    FILES = None

    @classmethod
    def setUpClass(cls):
        cls.server = Server(make_site(cls.VIEWS, cls.FILES))
        cls.server.wait_listening()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def last_log(self, count):
        lines = self.server.log_lines(count)
        self.assertGreaterEqual(len(lines), count)
        return json.loads(lines[count - 1])
