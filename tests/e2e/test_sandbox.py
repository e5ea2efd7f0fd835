"""A serving porch is restricted: every thread shows no_new_privs and a
seccomp filter in /proc, and code run inside it (by gdb, from outside) can
read files but cannot create or write any, while the server goes on
serving."""

import os
import re
import shutil
import subprocess
import unittest

from harness import ServerTest, get


def task_statuses(pid):
    """{thread id: {field: value}} from /proc/PID/task/*/status."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
            out[tid] = dict(l.rstrip("\n").split(":\t", 1) for l in f if ":\t" in l)
    return out


def gdb_calls(pid, expressions):
    """Evaluates each expression inside process `pid` with gdb and returns
    the values, as gdb prints them."""
    args = ["gdb", "-p", str(pid), "-batch", "-nx", "-q"]
    for e in expressions:
        args += ["-ex", "call " + e]
    r = subprocess.run(args, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    values = re.findall(r"^\$\d+ = (.*)$", r.stdout, re.M)
    if len(values) != len(expressions):
        raise AssertionError("gdb gave %r: %s %s" % (values, r.stdout, r.stderr))
    return values


class Restricted(ServerTest):
    def test_every_thread_has_no_new_privileges_and_the_filter(self):
        # Accepting starts only once the process is restricted.
        self.assertEqual(get("/")[0], "HTTP/1.1 200 OK")
        statuses = task_statuses(self.server.proc.pid)
        self.assertTrue(statuses)
        for tid, status in statuses.items():
            self.assertEqual(status["NoNewPrivs"], "1", tid)
            self.assertEqual(status["Seccomp"], "2", tid)

    def test_writes_from_inside_are_refused_while_serving_goes_on(self):
        if shutil.which("gdb") is None:
            self.skipTest("gdb is not installed (Debian package gdb)")
        site = self.server.site
        created = os.path.join(site, "created")
        page = os.path.join(site, "views", "index.html")
        with open(page, "rb") as f:
            before = f.read()
        self.assertEqual(get("/")[0], "HTTP/1.1 200 OK")
        O_WRONLY, O_CREAT = 0o1, 0o100
        values = gdb_calls(self.server.proc.pid, [
            '(int)open("%s", %d, 0600)' % (created, O_WRONLY | O_CREAT),
            "(int)*(int*)__errno_location()",
            '(int)open("%s", %d)' % (page, O_WRONLY),
            "(int)*(int*)__errno_location()",
            '(int)open("%s", 0)' % page,
            "(int)close($)",
        ])
        EACCES = "13"
        self.assertEqual(values[:4], ["-1", EACCES, "-1", EACCES])
        self.assertGreaterEqual(int(values[4]), 0)  # reading still works
        self.assertEqual(values[5], "0")
        self.assertFalse(os.path.exists(created))
        with open(page, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertIsNone(self.server.proc.poll())
        self.assertEqual(get("/")[0], "HTTP/1.1 200 OK")
        self.assertEqual(get("/css/site.css")[0], "HTTP/1.1 200 OK")


if __name__ == "__main__":
    unittest.main()
