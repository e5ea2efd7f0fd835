"""What the deploy tests share: network namespaces held by processes (never
named, so nothing is left behind by name), processes that die with the test,
HAProxy run with deploy/haproxy.cfg in front of three porch instances, and
the readers of HAProxy's and porch's logs."""

import ctypes
import json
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


class Cluster:
    """Three porch instances on the site `site`, each in a network namespace
    of its own on its fixed port 5000 at its own address, joined by a veth
    pair to the balancer's namespace `lb`, where HAProxy runs with
    deploy/haproxy.cfg (its global section replaced, see HaproxyConfig),
    logging to `hlog`. Instance i writes its output to logs[i]; with
    `piped`, through a pipe whose reader, a process of its own as a journal
    would be, is readers[i] and appends it there."""

    names = ["porch1", "porch2", "porch3"]

    def __init__(self, run, porch, source, haproxy, tmp, site, piped=False):
        self.run, self.porch, self.source, self.haproxy, self.tmp, self.site = run, porch, source, haproxy, tmp, site
        self.piped, self.readers = piped, {}
        self.lb = run.Namespace()
        self.addresses, self.spaces, self.logs = [], [], []
        for i, name in enumerate(self.names):
            ns = run.Namespace()
            a, b = f"10.55.{i + 1}.1", f"10.55.{i + 1}.2"
            subprocess.run(["ip", "link", "add", f"veth{i + 1}", "netns", str(self.lb), "type", "veth",
                            "peer", "name", "eth0", "netns", str(ns)], check=True)
            run.In(self.lb, ["ip", "addr", "add", f"{a}/24", "dev", f"veth{i + 1}"])
            run.In(self.lb, ["ip", "link", "set", f"veth{i + 1}", "up"])
            run.In(ns, ["ip", "addr", "add", f"{b}/24", "dev", "eth0"])
            run.In(ns, ["ip", "link", "set", "eth0", "up"])
            self.addresses.append(b)
            self.spaces.append(ns)
            self.logs.append(os.path.join(tmp, f"{name}.log"))
        self.hlog = os.path.join(tmp, "haproxy.log")

    def StartPorch(self, i):
        """Starts instance i, its output appended to its log."""
        with open(self.logs[i], "ab") as log:
            if not self.piped:
                return self.run.StartIn(self.spaces[i], [self.porch], cwd=self.site, stdout=log,
                                        stderr=subprocess.STDOUT)
            r, w = os.pipe()
            self.readers[i] = self.run.Start(["cat"], stdin=r, stdout=log)
            try:
                return self.run.StartIn(self.spaces[i], [self.porch], cwd=self.site, stdout=w, stderr=subprocess.STDOUT)
            finally:
                os.close(r)
                os.close(w)

    def Start(self):
        """Starts the three instances, then HAProxy once they listen; returns
        the instances' processes and HAProxy's once all three are UP."""
        instances = [self.StartPorch(i) for i in range(len(self.names))]
        for i, name in enumerate(self.names):
            WaitFor(f"{name} to listen", lambda i=i: Started(self.logs[i]) == 1, 10)
        cfg = os.path.join(self.tmp, "haproxy.cfg")
        with open(cfg, "w") as f:
            f.write(HaproxyConfig(self.source, self.addresses, self.tmp))
        with open(self.hlog, "wb") as out:
            balancer = self.run.StartIn(self.lb, [self.haproxy, "-db", "-f", cfg], stdout=out,
                                        stderr=subprocess.STDOUT)
        WaitFor("HAProxy's stats socket", lambda: os.path.exists(f"{self.tmp}/stats.sock"), 10)
        WaitFor("all three instances UP", lambda: set(ServerStates(self.tmp).values()) == {"UP"}, 10)
        return instances, balancer

    def HomePage(self):
        """The home page as each instance renders it (roundrobin: one after
        another), which must be the same; HAProxy logs these three first."""
        pages = {self.run.In(self.lb, ["curl", "-sS", "http://127.0.0.1/"], capture_output=True).stdout
                 for _ in self.names}
        if len(pages) != 1:
            raise SystemExit("the instances render different home pages")
        return pages.pop()

    def Load(self, expected, seconds=120):
        """Starts load.py beside HAProxy: 16 keep-alive connections asking for
        the paths of `expected` in turn, until SIGUSR1 or `seconds`."""
        path = os.path.join(self.tmp, "expected.json")
        with open(path, "w") as f:
            json.dump({p: b.decode("latin-1") for p, b in expected.items()}, f)
        load = os.path.join(os.path.dirname(os.path.abspath(__file__)), "load.py")
        return self.run.StartIn(self.lb, [sys.executable, load, "127.0.0.1", "80", str(seconds), "2", "8", path],
                                stdout=subprocess.PIPE)


LOG_LINE = re.compile(
    r'^\S+ \[(?P<accept>[^\]]+)\] \S+ (?P<backend>[^/\s]+)/(?P<server>\S+) \S+/(?P<active>-?\d+) '
    r'(?P<status>-?\d+) \d+ \S+ \S+ '
    r'(?P<term>\S{4}) \d+/\d+/\d+/\d+/(?P<retries>\+?\d+) \S+ .*"(?P<request>[^"]*)" (?P<id>\S+)$')


def AcceptTime(text):
    """HAProxy's accept date (local time, milliseconds) as a Unix time."""
    stamp, ms = text.rsplit(".", 1)
    return time.mktime(time.strptime(stamp, "%d/%b/%Y:%H:%M:%S")) + int(ms) / 1000


def ReadHaproxyLog(path):
    """HAProxy's request lines as dicts (accept time, server, active time
    in seconds, status, termination state, retries, request, id), and its
    other lines."""
    requests, others = [], []
    with open(path, errors="replace") as f:
        for line in f:
            m = LOG_LINE.match(line.rstrip("\n"))
            if m is None:
                others.append(line.rstrip("\n"))
                continue
            d = m.groupdict()
            d["accept"] = AcceptTime(d["accept"])
            d["active"] = int(d["active"]) / 1000
            d["status"] = int(d["status"])
            d["redispatched"] = d["retries"].startswith("+")
            d["retries"] = int(d["retries"].lstrip("+"))
            requests.append(d)
    return requests, others


def Complete(r):
    """A response HAProxy got whole: status 200 and a normal end."""
    return r["status"] == 200 and r["term"].startswith("--")


def ReadPorchLog(path):
    """The request lines of one instance's log as (id, life) pairs, where
    life counts its starts (1 for the first process), the health checks left
    out; the number of health checks; and the number of lines that are not
    JSON. Any request line other than a GET answered 200 with an id ends the
    test."""
    ids, checks, lives, torn = [], 0, 0, 0
    with open(path, errors="replace") as f:
        for line in f:
            if "http server started" in line:
                lives += 1
                continue
            if not line.startswith('{"time"'):
                continue
            try:
                entry = json.loads(line)
            except ValueError:
                # SIGKILL can stop a write to a file part-way: the killed
                # life's last line may be torn.
                torn += 1
                continue
            if entry["method"] == "OPTIONS" and entry["id"] == "":
                checks += 1
                continue
            if entry["method"] != "GET" or entry["id"] == "" or entry["status"] != 200:
                raise SystemExit(f"unexpected line in {path}: {line}")
            ids.append((entry["id"], lives))
    return ids, checks, torn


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
