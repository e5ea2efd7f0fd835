"""Descriptor exhaustion while serving: the content-type table is complete
before the first connection, so a request served with the last free
descriptor still gets the type the system's files give, and so does every
request after the spell. porch raises its soft limit of open files to the
hard limit at start, and backs off accepting only when that one is reached."""

import os
import re
import resource
import socket
import time
import unittest

from harness import PORT, Reader, Server, make_site

LIMIT = 256
TYPE_FILES = ["/usr/local/share/mime/globs2", "/usr/share/mime/globs2", "/etc/mime.types"]


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def settled_fds(pid, quiet=0.3, timeout=15.0):
    """The count of process `pid`'s descriptors once it has not changed for
    `quiet` seconds: the workers make their event loops and file rings as
    they start, which may be after the server says it listens."""
    deadline = time.time() + timeout
    last, since = open_fds(pid), time.time()
    while time.time() - since < quiet:
        if time.time() > deadline:
            raise AssertionError("the descriptors of porch did not settle")
        time.sleep(0.02)
        now = open_fds(pid)
        if now != last:
            last, since = now, time.time()
    return last


def wait_until(check, what, timeout=15.0):
    deadline = time.time() + timeout
    while not check():
        if time.time() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.01)


def open_file_limits(pid):
    """The soft and hard limits of open files of process `pid`."""
    with open("/proc/%d/limits" % pid) as f:
        m = re.search(r"^Max open files +(\d+) +(\d+) +files", f.read(), re.M)
    return int(m.group(1)), int(m.group(2))


def hold_connections_until(pid, count, held):
    """Opens connections, each kept open, until process `pid` holds `count`
    descriptors; appends them to `held`."""
    while open_fds(pid) < count:
        want = open_fds(pid) + 1
        s = socket.create_connection(("127.0.0.1", PORT))
        s.settimeout(10)
        held.append(s)
        wait_until(lambda: open_fds(pid) >= want, "connection %d" % len(held))


def request_on(s, path):
    s.sendall(("GET %s HTTP/1.1\r\nHost: a\r\n\r\n" % path).encode())
    status, headers, body, _ = Reader(s).response()
    return status.decode(), {k.lower(): v for k, v in headers}, body


class DescriptorExhaustion(unittest.TestCase):
    def test_csv_type_with_one_descriptor_left_and_after(self):
        if not any(os.path.exists(p) for p in TYPE_FILES):
            self.skipTest("no system type file names .csv here")

        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT))

        srv = Server(make_site(files={"css/data.csv": "a,b\n1,2\n", "css/noext": "x"}),
                     preexec_fn=low_limit)
        pid = srv.proc.pid
        held = []
        try:
            srv.wait_listening()
            idle = settled_fds(pid)
            # One file served first, sniffed rather than looked up: the
            # sanitizers check each dynamic type once, through a pipe, which
            # they could not open once the descriptors are gone.
            with socket.create_connection(("127.0.0.1", PORT)) as s:
                s.settimeout(10)
                self.assertEqual(request_on(s, "/css/noext")[0], "HTTP/1.1 200 OK")
            wait_until(lambda: open_fds(pid) == idle, "the first connection to close")
            # Hold connections until the server has one descriptor left.
            hold_connections_until(pid, LIMIT - 1, held)
            self.assertEqual(open_fds(pid), idle + len(held))
            # The file takes the last descriptor; the type needs none.
            status, headers, body = request_on(held[0], "/css/data.csv")
            self.assertEqual(status, "HTTP/1.1 200 OK")
            self.assertEqual(headers["content-type"], "text/csv; charset=utf-8")
            self.assertEqual(body, b"a,b\n1,2\n")
            for s in held:
                s.close()
            held = []
            with socket.create_connection(("127.0.0.1", PORT)) as s:
                s.settimeout(10)
                status, headers, _ = request_on(s, "/css/data.csv")
            self.assertEqual(status, "HTTP/1.1 200 OK")
            self.assertEqual(headers["content-type"], "text/csv; charset=utf-8")
            self.assertIsNone(srv.proc.poll())
        finally:
            for s in held:
                s.close()
            srv.stop()


class OpenFileLimit(unittest.TestCase):
    SOFT, HARD = 64, 384

    def test_soft_limit_raised_and_accepts_back_off_at_the_hard_one(self):
        def low_soft_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (self.SOFT, self.HARD))

        srv = Server(make_site(files={"css/noext": "x"}), preexec_fn=low_soft_limit)
        pid = srv.proc.pid
        held = []
        try:
            srv.wait_listening()
            self.assertEqual(open_file_limits(pid), (self.HARD, self.HARD))
            idle = settled_fds(pid)
            with socket.create_connection(("127.0.0.1", PORT)) as s:
                s.settimeout(10)
                self.assertEqual(request_on(s, "/css/noext")[0], "HTTP/1.1 200 OK")
            wait_until(lambda: open_fds(pid) == idle, "the first connection to close")
            self.assertNotIn(b"Accept error", srv.stdout())
            # Every descriptor up to the hard limit goes to a connection; the
            # next connection waits in the listen queue while accepts back off.
            hold_connections_until(pid, self.HARD, held)
            self.assertGreater(len(held), self.SOFT)
            waiting = socket.create_connection(("127.0.0.1", PORT))
            waiting.settimeout(10)
            held.append(waiting)
            wait_until(lambda: b"Accept error" in srv.stdout(), "the accept back-off")
            lines = [l for l in srv.stdout().split(b"\n") if b"Accept error" in l]
            self.assertEqual(lines[0], b"porch: http: Accept error: accept tcp [::]:5000: accept4: "
                                       b"too many open files; retrying in 5ms")
            self.assertEqual(open_fds(pid), self.HARD)
            # Two descriptors freed: the waiting connection takes one, and the
            # file it asks for the other.
            held.pop(0).close()
            held.pop(0).close()
            wait_until(lambda: open_fds(pid) == self.HARD - 1, "the waiting connection")
            status, _, body = request_on(waiting, "/css/noext")
            self.assertEqual((status, body), ("HTTP/1.1 200 OK", b"x"))
            self.assertIsNone(srv.proc.poll())
        finally:
            for s in held:
                s.close()
            srv.stop()


if __name__ == "__main__":
    unittest.main()
