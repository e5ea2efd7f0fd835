"""What the deploy tests share: network namespaces held by processes (never
named, so nothing is left behind by name), processes that die with the test,
and HAProxy run with deploy/haproxy.cfg."""

import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77

libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def DieWithUs():
    """Run in each child: it gets SIGKILL when the test process ends."""
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Run:
    """The processes and namespaces of one run; Close() ends them all."""

    def __init__(self):
        self.procs = []

    def Start(self, argv, **kw):
        p = subprocess.Popen(argv, preexec_fn=DieWithUs, **kw)
        self.procs.append(p)
        return p

    def Namespace(self):
        """A new network namespace with loopback up; returns its holder's pid."""
        holder = self.Start(["unshare", "--net", "sleep", "600"])
        path = f"/proc/{holder.pid}/ns/net"
        for _ in range(500):
            if os.path.exists(path) and os.readlink(path) != os.readlink("/proc/self/ns/net"):
                break
            time.sleep(0.01)
        else:
            raise SystemExit("unshare --net did not make a namespace within 5 s")
        self.In(holder.pid, ["ip", "link", "set", "lo", "up"])
        return holder.pid

    def In(self, ns, argv, **kw):
        return subprocess.run(["nsenter", f"--net=/proc/{ns}/ns/net"] + argv, check=True, preexec_fn=DieWithUs, **kw)

    def StartIn(self, ns, argv, **kw):
        return self.Start(["nsenter", f"--net=/proc/{ns}/ns/net"] + argv, **kw)

    def Close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
        for p in self.procs:
            p.wait()


def CanMakeNamespaces():
    if shutil.which("unshare") is None or shutil.which("nsenter") is None or shutil.which("ip") is None:
        return "unshare, nsenter or ip is missing"
    r = subprocess.run(["unshare", "--net", "true"], capture_output=True, text=True)
    if r.returncode != 0:
        return r.stderr.strip() or f"unshare --net exited {r.returncode}"
    return None


OPTIONAL_RULE = re.compile(r"(?m)^(\s*)# ((?:http-request|http-response|compression) .*)$")


def HaproxyConfig(source, addresses, tmp, optional=False):
    """deploy/haproxy.cfg with a global section for the test (log to standard
    output, a stats socket in `tmp`, one thread, foreground) and the servers'
    addresses set, in order. With `optional`, the rules it offers commented
    out, after its "Optional" mark, are switched on."""
    with open(os.path.join(source, "deploy", "haproxy.cfg")) as f:
        text = f.read()
    sections = re.split(r"(?m)^(?=\S)", text)
    out = []
    servers = iter(addresses)
    for s in sections:
        if s.startswith("global"):
            s = (f"global\n    log stdout format raw local0\n    stats socket {tmp}/stats.sock mode 600 level admin\n"
                 "    nbthread 1\n\n")
        if optional and "Optional, off by default" in s:
            before, mark, after = s.partition("Optional, off by default")
            s = before + mark + OPTIONAL_RULE.sub(r"\1\2", after)
        s = re.sub(r"(?m)^(\s*server\s+\S+\s+)\S+", lambda m: m.group(1) + next(servers) + ":5000", s)
        out.append(s)
    if next(servers, None) is not None:
        raise SystemExit("deploy/haproxy.cfg lists fewer servers than the test runs")
    return "".join(out)


def StatsCommand(tmp, command):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(f"{tmp}/stats.sock")
        s.sendall(command.encode() + b"\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data.decode()


def ServerStates(tmp):
    lines = StatsCommand(tmp, "show stat").splitlines()
    fields = lines[0].lstrip("# ").split(",")
    states = {}
    for line in lines[1:]:
        row = dict(zip(fields, line.split(",")))
        if row.get("pxname") == "porch" and row.get("svname") not in ("BACKEND", "FRONTEND"):
            states[row["svname"]] = row["status"]
    return states


def WaitFor(what, test, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if test():
            return
        time.sleep(0.05)
    raise SystemExit(f"timed out waiting for {what}")


def Started(log):
    with open(log, "rb") as f:
        return f.read().count("http server started".encode())


def Main(check, prefix):
    """Runs check(run, porch, source, haproxy, tmp) for the arguments
    PORCH_BINARY SOURCE_DIR with a fresh temporary directory and Run, ending
    every process and removing the directory on every way out. Returns its
    exit status, or SKIP with the reason when the test cannot run here."""
    porch, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    why = CanMakeNamespaces()
    if why is not None:
        print(f"SKIPPED: network namespaces cannot be made here ({why})")
        return SKIP
    haproxy = shutil.which("haproxy") or ("/usr/sbin/haproxy" if os.path.exists("/usr/sbin/haproxy") else None)
    if haproxy is None:
        print("SKIPPED: haproxy is not installed (scripts/setup installs it)")
        return SKIP
    tmp = tempfile.mkdtemp(prefix=prefix)
    run = Run()
    try:
        return check(run, porch, source, haproxy, tmp)
    finally:
        run.Close()
        shutil.rmtree(tmp, ignore_errors=True)
