"""The tests and something else on port 5000: each test process runs its
servers in a network namespace of its own, as root and as an ordinary user,
so a server already on port 5000 gets in no test's way and sees none of its
requests; where no namespace can be made, a taken port stops the run at once
with one line naming the port and its holder."""

import os
import pwd
import re
import socket
import subprocess
import sys
import unittest

import harness
from harness import PORT

HERE = os.path.dirname(os.path.abspath(__file__))

# Serves the example site from a test process of its own and prints what it
# found: its kind of network, then the status of GET /.
CHILD = """
import harness
print(harness.NETWORK, flush=True)
srv = harness.Server(harness.make_site())
try:
    srv.wait_listening()
    print(harness.get("/")[0], flush=True)
finally:
    srv.stop()
"""


def world_readable(path):
    """Whether every directory from / down to `path` lets others in and read."""
    while path != "/":
        if os.stat(path).st_mode & 0o005 != 0o005:
            return False
        path = os.path.dirname(path)
    return True


def as_user(uid, gid):
    def drop():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    return drop


class PortTakenByAnotherServer(unittest.TestCase):
    def setUp(self):
        # What `make run` would be: a listener on port 5000 of this test's network.
        self.blocker = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.blocker.bind(("::", PORT))
        self.blocker.listen(8)
        self.blocker.setblocking(False)
        self.addCleanup(self.blocker.close)

    def child(self, env=None, user=None, python=sys.executable):
        e = dict(os.environ)
        e.update(env or {})
        p = subprocess.run([python, "-c", CHILD], cwd=HERE, env=e, capture_output=True,
                           timeout=60, preexec_fn=user)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def assertBlockerUntouched(self):
        with self.assertRaises(BlockingIOError):
            self.blocker.accept()

    def test_tests_serve_in_their_own_network(self):
        if harness.NETWORK != "own":
            self.skipTest("no network namespace can be made here")
        users = [("this user", None, sys.executable)]
        nobody = next((u for u in pwd.getpwall() if u.pw_name == "nobody"), None)
        if os.geteuid() == 0 and nobody:
            # An interpreter the ordinary user may run: this one, or the system's.
            python = next((p for p in (sys.executable, "/usr/bin/python3")
                           if os.path.exists(p) and world_readable(os.path.dirname(p))), None)
            if python and world_readable(HERE) and world_readable(os.path.dirname(harness.BIN)):
                users.append(("nobody", as_user(nobody.pw_uid, nobody.pw_gid), python))
            else:
                print("the checkout or Python is not readable by others: not tried as an ordinary user")
        for name, user, python in users:
            with self.subTest(name):
                code, out, err = self.child(user=user, python=python)
                if user and out.startswith("host"):
                    print("user namespaces cannot be made here: not tried as an ordinary user")
                    continue
                self.assertEqual((code, out), (0, "own\nHTTP/1.1 200 OK\n"), err)
                self.assertBlockerUntouched()

    def test_without_a_namespace_a_taken_port_stops_the_run_at_once(self):
        code, out, err = self.child(env={"PORCH_TEST_NETNS": "host"})
        with open("/proc/self/comm") as f:
            me = "pid %d (%s)" % (os.getpid(), f.read().strip())
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        self.assertRegex(err, r"\Aporch tests: port 5000 is in use by %s, [^\n]*\n\Z" % re.escape(me))
        self.assertBlockerUntouched()


if __name__ == "__main__":
    unittest.main()
