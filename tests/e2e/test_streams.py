"""Standard streams closed at start-up: each closed stream is reopened on
/dev/null before anything else is opened, so the listener, the templates and
the asset files never take descriptors 0 to 2, and a closed standard output
only loses the console texts."""

import os
import socket
import time
import unittest

from harness import PORT, Server, get, make_site


def wait_answering(proc, timeout=15.0):
    """Waits until porch accepts connections (its console may be closed)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            raise AssertionError("porch exited with %d" % proc.returncode)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            if s.connect_ex(("127.0.0.1", PORT)) == 0:
                return
        time.sleep(0.02)
    raise AssertionError("porch did not start listening")


class ClosedStreams(unittest.TestCase):
    def test_each_closed_stream_and_all_three(self):
        for closed in [(0,), (1,), (2,), (0, 1, 2)]:
            with self.subTest(closed=closed):
                self.run_with_closed(closed)

    def run_with_closed(self, closed):
        def close_them():
            for fd in closed:
                os.close(fd)

        srv = Server(make_site(), preexec_fn=close_them)
        try:
            wait_answering(srv.proc)
            self.assertEqual(get("/")[0], "HTTP/1.1 200 OK")
            self.assertEqual(get("/css/site.css")[0], "HTTP/1.1 200 OK")
            for fd in closed:
                self.assertEqual(os.readlink("/proc/%d/fd/%d" % (srv.proc.pid, fd)), "/dev/null", fd)
            # The log lines of those requests were written (or dropped into
            # /dev/null) without ending the process.
            get("/")
            self.assertIsNone(srv.proc.poll(), "porch died")
            if 1 in closed:
                self.assertEqual(srv.stdout(), b"")
            else:
                self.assertIn("⇨ http server started on [::]:5000\n".encode(), srv.stdout())
                self.assertIn(b'"uri":"/css/site.css"', srv.stdout())
        finally:
            srv.stop()


if __name__ == "__main__":
    unittest.main()
