"""Descriptor exhaustion while serving: the content-type table is complete
before the first connection, so a request served with the last free
descriptor still gets the type the system's files give, and so does every
request after the spell."""

import os
import resource
import socket
import time
import unittest

from harness import PORT, Reader, Server, make_site

LIMIT = 256
TYPE_FILES = ["/usr/local/share/mime/globs2", "/usr/share/mime/globs2", "/etc/mime.types"]


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def wait_until(check, what, timeout=15.0):
    deadline = time.time() + timeout
    while not check():
        if time.time() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.01)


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
            idle = open_fds(pid)
            # One file served first, sniffed rather than looked up: the
            # sanitizers check each dynamic type once, through a pipe, which
            # they could not open once the descriptors are gone.
            with socket.create_connection(("127.0.0.1", PORT)) as s:
                s.settimeout(10)
                self.assertEqual(request_on(s, "/css/noext")[0], "HTTP/1.1 200 OK")
            wait_until(lambda: open_fds(pid) == idle, "the first connection to close")
            # Hold connections until the server has one descriptor left.
            while idle + len(held) < LIMIT - 1:
                s = socket.create_connection(("127.0.0.1", PORT))
                s.settimeout(10)
                held.append(s)
                want = idle + len(held)
                wait_until(lambda: open_fds(pid) == want, "connection %d" % len(held))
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


if __name__ == "__main__":
    unittest.main()
