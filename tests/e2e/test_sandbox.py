"""A serving porch is restricted: every thread shows no_new_privs and a
seccomp filter in /proc, and code run inside it (by gdb, from outside) can
read files but cannot create or write any, while the server goes on
serving. The same holds through the workers' io_uring rings: code inside
that uses a ring porch made can neither write, create, truncate, run a
program nor make a socket with it, and can make no ring of its own."""

import ctypes
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import no_io_uring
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
    with tempfile.NamedTemporaryFile("w", suffix=".gdb") as script:
        script.write("".join("call %s\n" % e for e in expressions))
        script.flush()
        args = ["gdb", "-p", str(pid), "-batch", "-nx", "-q", "-x", script.name]
        r = subprocess.run(args, capture_output=True, text=True, timeout=300,
                           stdin=subprocess.DEVNULL)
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


class IoUringParams(ctypes.Structure):
    """struct io_uring_params: what io_uring_setup says of a ring's layout."""
    _fields_ = [("sq_entries", ctypes.c_uint32), ("cq_entries", ctypes.c_uint32),
                ("flags", ctypes.c_uint32), ("sq_thread_cpu", ctypes.c_uint32),
                ("sq_thread_idle", ctypes.c_uint32), ("features", ctypes.c_uint32),
                ("wq_fd", ctypes.c_uint32), ("resv", ctypes.c_uint32 * 3),
                ("sq_off", ctypes.c_uint32 * 10), ("cq_off", ctypes.c_uint32 * 10)]


NR_IO_URING_SETUP, NR_IO_URING_ENTER, NR_IO_URING_REGISTER = 425, 426, 427
IORING_SETUP_R_DISABLED = 1 << 6
RING_ENTRIES = 512  # as porch makes its rings (lib/http/file_ring.cpp)
IORING_OP_READ, IORING_OP_CLOSE = 22, 19
IORING_OP_OPENAT, IORING_OP_WRITE, IORING_OP_SOCKET = 18, 23, 45
IORING_REGISTER_PERSONALITY, IORING_REGISTER_FILES = 9, 2
EPERM, EINVAL, EACCES = "1", "22", "13"
O_WRONLY, O_CREAT, O_TRUNC = 0o1, 0o100, 0o1000
AT_FDCWD, AF_INET, SOCK_STREAM = -100, 2, 1


def ring_layout():
    """The offsets of a ring like porch's, from one made here, or None when
    this process cannot make one."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    p = IoUringParams()
    p.flags = IORING_SETUP_R_DISABLED
    fd = libc.syscall(NR_IO_URING_SETUP, RING_ENTRIES, ctypes.byref(p))
    if fd < 0:
        return None
    os.close(fd)
    sq = dict(zip(["head", "tail", "ring_mask", "ring_entries", "flags", "dropped", "array"],
                  p.sq_off))
    cq = dict(zip(["head", "tail", "ring_mask", "ring_entries", "overflow", "cqes"], p.cq_off))
    size = max(sq["array"] + 4 * p.sq_entries, cq["cqes"] + 16 * p.cq_entries)
    return dict(sq=sq, cq=cq, size=size, sqes=64 * p.sq_entries,
                sq_mask=p.sq_entries - 1, cq_mask=p.cq_entries - 1)


def ring_fds(pid):
    fds = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == "anon_inode:[io_uring]":
                fds.append(int(fd))
        except OSError:
            pass
    return sorted(fds)


class RingSubmitter:
    """gdb expressions that submit entries to porch's ring `fd` from inside
    porch, through a mapping of their own, and read back each result. The
    ring's own users read its head and tail afresh, so they go on after."""

    def __init__(self, fd, layout):
        self.fd, self.l = fd, layout
        self.expressions = [
            "$r = (char*)mmap(0, %d, 3, 1, %d, 0)" % (layout["size"], fd),
            "$s = (char*)mmap(0, %d, 3, 1, %d, 0x10000000)" % (layout["sqes"], fd),
        ]
        self.results = []  # (name, index of the result in the values)

    def submit(self, name, opcode, fd=0, off=0, addr="0", length=0, op_flags=0, flags=0,
               personality=0):
        l, sq, cq = self.l, self.l["sq"], self.l["cq"]
        e = self.expressions
        e += ["$t = *(unsigned*)($r + %d)" % sq["tail"],
              "$i = $t & %d" % l["sq_mask"],
              "$e = $s + $i * 64",
              "(long)memset($e, 0, 64)",
              "*(unsigned char*)$e = %d" % opcode,
              "*(unsigned char*)($e + 1) = %d" % flags,
              "*(int*)($e + 4) = %s" % fd,
              "*(unsigned long*)($e + 8) = %d" % off,
              "*(unsigned long*)($e + 16) = (unsigned long)(%s)" % addr,
              "*(unsigned*)($e + 24) = %d" % length,
              "*(unsigned*)($e + 28) = %d" % op_flags,
              "*(unsigned long*)($e + 32) = 0x5eed",
              "*(unsigned short*)($e + 42) = %d" % personality,
              "*(unsigned*)($r + %d + $i * 4) = $i" % sq["array"],
              "*(unsigned*)($r + %d) = $t + 1" % sq["tail"],
              "(int)syscall(%d, %d, 1, 1, 1, 0, 0)" % (NR_IO_URING_ENTER, self.fd),
              "$h = *(unsigned*)($r + %d)" % cq["head"]]
        self.results.append((name, len(e)))
        e += ["*(int*)($r + %d + ($h & %d) * 16 + 8)" % (cq["cqes"], l["cq_mask"]),
              "*(unsigned long*)($r + %d + ($h & %d) * 16)" % (cq["cqes"], l["cq_mask"]),
              "*(unsigned*)($r + %d) = $h + 1" % cq["head"]]

    def outcomes(self, values):
        """{name: (submitted, result, user_data)} from gdb's values."""
        return {name: (values[i - 2], values[i], values[i + 1]) for name, i in self.results}


class RestrictedRing(ServerTest):
    def setUp(self):
        if shutil.which("gdb") is None:
            self.skipTest("gdb is not installed (Debian package gdb)")

    def test_a_ring_of_its_own_is_refused(self):
        self.assertEqual(get("/")[0], "HTTP/1.1 200 OK")
        values = gdb_calls(self.server.proc.pid, [
            "$p = (char*)calloc(1, 120)",
            "(long)syscall(%d, 4, $p)" % NR_IO_URING_SETUP,
            "(int)*(int*)__errno_location()",
        ])
        self.assertEqual(values[1:], ["-1", EPERM])
        self.assertIsNone(self.server.proc.poll())

    def test_the_rings_read_and_close_and_nothing_else(self):
        pid = self.server.proc.pid
        layout = ring_layout()
        fds = ring_fds(pid)
        if no_io_uring.ENABLED or layout is None:
            # Without io_uring porch makes no ring and serves all the same.
            self.assertEqual(fds, [])
            self.assertEqual(get("/css/site.css")[0], "HTTP/1.1 200 OK")
            return
        self.assertTrue(fds, "porch made no ring where io_uring is offered")
        site = self.server.site
        created = os.path.join(site, "created-through-the-ring")
        page = os.path.join(site, "views", "index.html")
        with open(page, "rb") as f:
            before = f.read()
        ring = RingSubmitter(fds[0], layout)
        ring.expressions += ['$created = (char*)strdup("%s")' % created,
                             '$page = (char*)strdup("%s")' % page,
                             '$data = (char*)strdup("overwritten")',
                             '$readable = (int)open($page, 0)',
                             '$buf = (char*)calloc(1, 64)']
        ring.submit("create", IORING_OP_OPENAT, fd=AT_FDCWD, addr="$created", length=0o600,
                    op_flags=O_WRONLY | O_CREAT)
        ring.submit("truncate", IORING_OP_OPENAT, fd=AT_FDCWD, addr="$page",
                    op_flags=O_TRUNC)
        ring.submit("write", IORING_OP_WRITE, fd=1, addr="$data", length=11)
        ring.submit("socket", IORING_OP_SOCKET, fd=AF_INET, off=SOCK_STREAM)
        # Whatever number a kernel gives an operation that runs a program (or
        # any other), only reading and closing are let through.
        for op in range(256):
            if op not in (IORING_OP_READ, IORING_OP_CLOSE):
                ring.submit("op %d" % op, op)
        # Reading takes no SQE flags (registered files, links, ...) and no
        # personality; one allowed read shows the ring works.
        ring.submit("read with a flag", IORING_OP_READ, fd="$readable", addr="$buf", length=8,
                    flags=1)
        ring.submit("read as a personality", IORING_OP_READ, fd="$readable", addr="$buf",
                    length=8, personality=1)
        ring.submit("read", IORING_OP_READ, fd="$readable", addr="$buf", length=8)
        ring.expressions += [
            "(int)close($readable)",
            "(long)syscall(%d, %d, %d, 0, 0)" % (NR_IO_URING_REGISTER, fds[0],
                                                  IORING_REGISTER_PERSONALITY),
            "(int)*(int*)__errno_location()",
            "(long)syscall(%d, %d, %d, 0, 0)" % (NR_IO_URING_REGISTER, fds[0],
                                                  IORING_REGISTER_FILES),
            "(int)*(int*)__errno_location()",
        ]
        values = gdb_calls(pid, ring.expressions)
        outcomes = ring.outcomes(values)
        for name, (submitted, result, user_data) in outcomes.items():
            self.assertEqual(submitted, "1", name)
            self.assertEqual(int(user_data), 0x5eed, name)
            if name == "read":
                self.assertEqual(result, "8")
            elif name.startswith("op "):
                self.assertIn(result, ["-" + EACCES, "-" + EINVAL], name)
            else:
                self.assertEqual(result, "-" + (EINVAL if name == "read as a personality"
                                                else EACCES), name)
        self.assertEqual(values[-4:], ["-1", EPERM, "-1", EPERM])
        self.assertFalse(os.path.exists(created))
        with open(page, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertNotIn(b"overwritten", self.server.stdout())
        # Porch's own use of the ring goes on, its log exact.
        self.assertIsNone(self.server.proc.poll())
        for _ in range(3):
            status = get("/css/site.css")[0]
            self.assertEqual(status, "HTTP/1.1 200 OK")
        size = os.path.getsize(os.path.join(site, "css", "site.css"))
        self.assertEqual(self.last_log(len(self.server.log_lines(1)))["bytes_out"], size)


if __name__ == "__main__":
    unittest.main()
