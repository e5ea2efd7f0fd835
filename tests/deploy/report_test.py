"""deploy/porch-report against a log written by a real porch.

porch serves a copy of the example site, in a network namespace of the
test's own where one can be made, to a known mix of requests (200, 204, 206,
304, 404, 405 and a method GoAccess does not know) from several clients
(source addresses 127.0.0.1 to 127.0.0.4 and ::1, different User-Agents),
twice: once in UTC and once in a zone of +01:30, with a second porch failing
on the taken port in between, so that the log holds two banners and a FATAL
diagnostic line among the request lines, as a restart leaves it. GoAccess's
JSON report, made from the file and from standard input, must then say what
the log says: the requests, the failed ones (the unknown method), the
not-found count, the bandwidth (the sum of bytes_out), the unique visitors
(address, User-Agent and day as written, for the clients with an answer
that is not a 4xx), the time served, the hours as written and the status
codes. Then the lines a porch writes rarely (a time on a whole second,
other offsets, a latency under a microsecond, a line the journal split, a
diagnostic and a server line), and --journal with a stand-in journalctl.
Last, the live report: --follow with --real-time-html pushes the
totals of lines added later over its WebSocket, and SIGTERM ends the script
and everything it started.

Usage: report_test.py PORCH SOURCE_DIR
"""

import base64
import collections
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import netns  # noqa: E402

PORCH = os.path.abspath(sys.argv[1])
REPORT = os.path.join(SOURCE, "deploy", "porch-report")
SKIP = 77
WS_PORT = 7890

if shutil.which("goaccess") is None:
    print("SKIP: goaccess is not installed (scripts/setup installs it)")
    sys.exit(SKIP)
NETWORK = netns.Isolate(5000)


def Fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def Ask(method, path, agent, source="127.0.0.1", headers=()):
    """One request on its own connection from `source`; returns the status
    and the head once porch has closed the connection."""
    family = socket.AF_INET6 if ":" in source else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.bind((source, 0))
        s.connect(("::1" if family == socket.AF_INET6 else "127.0.0.1", 5000))
        head = "%s %s HTTP/1.1\r\nHost: example.org\r\nUser-Agent: %s\r\nConnection: close\r\n" % (method, path, agent)
        head += "".join("%s: %s\r\n" % h for h in headers)
        s.sendall((head + "\r\n").encode())
        data = b""
        while True:
            b = s.recv(65536)
            if not b:
                break
            data += b
    head = data.split(b"\r\n\r\n", 1)[0].decode()
    return int(head.split(" ", 2)[1]), head


def Banners(log):
    if not os.path.exists(log):
        return 0
    with open(log, "rb") as f:
        return f.read().count("⇨ http server started on".encode())


class Porch:
    def __init__(self, site, log, tz):
        self.log = log
        before = Banners(log)
        with open(log, "ab") as out:
            self.proc = subprocess.Popen([PORCH], cwd=site, stdout=out, stderr=subprocess.DEVNULL,
                                         stdin=subprocess.DEVNULL, env=dict(os.environ, TZ=tz))
        deadline = time.time() + 10
        while Banners(log) == before:
            if self.proc.poll() is not None or time.time() > deadline:
                Fail("porch did not start: exit %s" % self.proc.poll())
            time.sleep(0.02)

    def Stop(self):
        self.proc.kill()
        self.proc.wait()


CURL = "curl/7.88.1"
FIREFOX = "Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0"
SCANNER = "Mozilla/5.0 zgrab/0.x"
ODD = 'Odd "quoted" <agent> & co'


def FirstRun():
    """The requests of the first porch, with the statuses they must get."""
    sent = []

    def Expect(status, *args, **kw):
        got, head = Ask(*args, **kw)
        if got != status:
            Fail("%r answered %d, not %d" % (args, got, status))
        sent.append(status)
        return head

    Expect(200, "GET", "/", CURL)
    head = Expect(200, "GET", "/css/site.css", CURL)
    Expect(206, "GET", "/css/site.css", CURL, headers=[("Range", "bytes=0-99")])
    modified = [l for l in head.split("\r\n") if l.lower().startswith("last-modified:")][0].split(":", 1)[1].strip()
    Expect(304, "GET", "/css/site.css", CURL, headers=[("If-Modified-Since", modified)])
    Expect(200, "GET", "/images/porch.webm", CURL)  # large: logged once sent
    Expect(204, "OPTIONS", "/", CURL)
    Expect(405, "BREW", "/", CURL)  # a method GoAccess refuses: a failed request
    Expect(200, "GET", "/", FIREFOX, source="127.0.0.2")
    Expect(200, "GET", "/images/logo.png", FIREFOX, source="127.0.0.2")
    Expect(404, "GET", "/favicon.ico", FIREFOX, source="127.0.0.2")
    Expect(404, "GET", "/wp-login.php", SCANNER, source="127.0.0.3")  # only 4xx: no visitor
    Expect(405, "POST", "/", SCANNER, source="127.0.0.3")
    Expect(200, "GET", "/?q=a%20b&x=1", ODD, source="::1")
    Expect(206, "GET", "/images/porch.webm", ODD, source="::1", headers=[("Range", "bytes=1000-")])
    return sent


def SecondRun():
    sent = []
    for path in ("/", "/css/site.css", "/nope"):
        status, _ = Ask("GET", path, "Wget/1.21.3", source="127.0.0.4")
        sent.append(status)
    status, _ = Ask("GET", "/", CURL)
    sent.append(status)
    if sent != [200, 200, 404, 200]:
        Fail("the second run answered %r" % sent)
    return sent


def RequestLines(log):
    lines = []
    for raw in open(log, "rb").read().split(b"\n"):
        if raw.startswith(b"{"):
            line = json.loads(raw)
            if "uri" in line:
                lines.append(line)
    return lines


def Report(args, stdin=None, env=None):
    out = tempfile.mktemp(suffix=".json")
    r = subprocess.run([REPORT, *args, "--no-global-config", "-o", out], stdin=stdin, capture_output=True, text=True,
                       timeout=60, env=env)
    if r.returncode != 0:
        Fail("porch-report %r exited %d: %s" % (args, r.returncode, r.stderr))
    with open(out) as f:
        report = json.load(f)
    os.unlink(out)
    return report


def Totals(report):
    g = report["general"]
    hits = lambda panel: sum(i["hits"]["count"] for i in report[panel]["data"])
    return {
        "requests": g["total_requests"],
        "valid": g["valid_requests"],
        "failed": g["failed_requests"],
        "not_found": hits("not_found"),
        "bandwidth": g["bandwidth"],
        "visitors": g["unique_visitors"],
        "time_served_us": sum(i.get("cumts", 0) for p in ("requests", "static_requests", "not_found")
                              for i in report[p]["data"]),
        "hours": sorted((i["data"], i["hits"]["count"]) for i in report["visit_time"]["data"]),
        "statuses": sorted((i["data"].split(" ")[0], i["hits"]["count"]) for c in report["status_codes"]["data"]
                           for i in c["items"]),
        "clients": sorted((i["data"], i["hits"]["count"]) for i in report["hosts"]["data"]),
    }


def Expected(lines):
    """The same figures, from the log's request lines."""
    known = [l for l in lines if l["method"] != "BREW"]
    return {
        "requests": len(lines),
        "valid": len(known),
        "failed": len(lines) - len(known),
        "not_found": sum(l["status"] == 404 for l in known),
        "bandwidth": sum(l["bytes_out"] for l in known),
        "visitors": len({(l["time"][:10], l["remote_ip"], l["user_agent"]) for l in known
                         if not 400 <= l["status"] < 500}),
        "time_served_us": sum(l["latency"] // 1000 for l in known),
        "hours": sorted(collections.Counter(l["time"][11:13] for l in known).items()),
        "statuses": sorted(collections.Counter(str(l["status"]) for l in known).items()),
        "clients": sorted(collections.Counter(l["remote_ip"] for l in known).items()),
    }


def WebSocketMessages(port, deadline):
    """The text messages GoAccess's WebSocket server pushes, until `deadline`."""
    s = socket.create_connection(("127.0.0.1", port), timeout=max(0.1, deadline - time.time()))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
    buf = b""

    def Need(n):
        nonlocal buf
        while len(buf) < n:
            s.settimeout(max(0.05, deadline - time.time()))
            b = s.recv(65536)
            if not b:
                raise EOFError
            buf += b
        out, buf = buf[:n], buf[n:]
        return out

    while b"\r\n\r\n" not in buf:
        b = s.recv(65536)
        if not b:
            Fail("GoAccess's WebSocket server closed the connection before its answer")
        buf += b
    head, buf = buf.split(b"\r\n\r\n", 1)
    if not head.startswith(b"HTTP/1.1 101"):
        Fail("GoAccess's WebSocket answered %r" % head[:80])
    message = b""
    try:
        while True:
            b0, b1 = Need(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", Need(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", Need(8))[0]
            message += Need(n)
            if b0 & 0x80:
                yield message
                message = b""
    except (socket.timeout, EOFError):
        return
    finally:
        s.close()


def LiveTotal(port, want, seconds):
    """The last total_requests GoAccess pushed, waiting up to `seconds` for `want`."""
    deadline = time.time() + seconds
    last = None
    while time.time() < deadline:
        # GoAccess pushes the totals on connecting and on each change; a
        # client that came while it was still starting may hear nothing.
        try:
            for m in WebSocketMessages(port, min(deadline, time.time() + 2)):
                try:
                    last = json.loads(m)["general"]["total_requests"]
                except (ValueError, KeyError, TypeError):
                    continue
                if last == want:
                    return last
        except OSError:
            time.sleep(0.1)  # not listening yet
    return last


def Descendants(pid):
    out = []
    for child in open("/proc/%d/task/%d/children" % (pid, pid)).read().split():
        out.append(int(child))
        out += Descendants(int(child))
    return out


def Terminate(proc):
    """Ends a script that is still running the way its user would, so that
    it ends what it started; SIGKILL only when that does not work."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def Live(work, site, lines):
    log = os.path.join(work, "live.log")
    shutil.copy(os.path.join(work, "porch.log"), log)
    html = os.path.join(work, "report.html")
    script = subprocess.Popen([REPORT, "--follow", log, "--no-global-config", "-o", html, "--real-time-html",
                               "--addr=127.0.0.1", "--port=%d" % WS_PORT], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        got = LiveTotal(WS_PORT, len(lines), 15)
        if got != len(lines):
            Fail("the live report pushed total_requests %r, the log has %d" % (got, len(lines)))
        if b"<html" not in open(html, "rb").read()[:4096].lower():
            Fail("the live report wrote no HTML to %s" % html)
        # A third porch writing to the followed log, with its banner.
        porch = Porch(site, log, "UTC")
        for _ in range(3):
            Ask("GET", "/", "Later/1.0", source="127.0.0.4")
        porch.Stop()
        got = LiveTotal(WS_PORT, len(lines) + 3, 15)
        if got != len(lines) + 3:
            Fail("after 3 more requests the live report pushed total_requests %r, not %d" % (got, len(lines) + 3))
        started = Descendants(script.pid)
        if len(started) < 3:
            Fail("porch-report --follow runs %d processes, not the reader, the filter and goaccess" % len(started))
        script.send_signal(signal.SIGTERM)
        if script.wait(10) != 143:
            Fail("porch-report ended on SIGTERM with status %d, not 143" % script.returncode)
        time.sleep(0.2)
        left = [p for p in started if os.path.exists("/proc/%d" % p) and
                open("/proc/%d/stat" % p).read().split(") ")[1][0] != "Z"]
        if left:
            Fail("after SIGTERM these processes of porch-report still run: %r" % left)
    finally:
        Terminate(script)


def Edges(work):
    """Lines a porch writes rarely, and what the journal makes of a long one."""
    def Line(time_, latency, uri="/", ip="192.0.2.7"):
        return ('{"time":"%s","id":"","remote_ip":"%s","host":"example.org","method":"GET","uri":"%s",'
                '"user_agent":"edge","status":200,"error":"","latency":%d,"latency_human":"x","bytes_in":0,'
                '"bytes_out":7}' % (time_, ip, uri, latency))
    long = Line("2027-01-03T10:00:00.5Z", 5000, "/" + "a" * 60000)
    text = "\n".join([
        Line("2027-01-03T10:00:00Z", 999),  # a whole second: no fraction
        Line("2027-01-03T10:00:00.000000001-07:00", 1000),
        Line("2027-01-03T10:00:00.1+05:45", 123456789, ip="2001:db8::7"),
        long[:49152], long[49152:],  # split by journald at LineMax=48K
        '{"time":"2027-01-03T10:00:01Z","level":"ERROR","prefix":"porch","file":"x.cpp","line":"1",'
        '"message":"write: broken pipe"}',
        "porch: http: Accept error: too many open files; retrying in 5ms",
        "",
    ])
    path = os.path.join(work, "edges.log")
    with open(path, "w") as f:
        f.write(text + "\n")
    got = Totals(Report([path]))
    want = {"requests": 3, "failed": 0, "bandwidth": 21, "visitors": 2, "time_served_us": 0 + 1 + 123456,
            "hours": [("10", 3)]}
    for k in want:
        if got[k] != want[k]:
            Fail("over the rare lines GoAccess says %s %r, not %r" % (k, got[k], want[k]))

    # --journal runs journalctl with -u for each unit and -o cat; --follow
    # adds -f and --no-tail. A stand-in on PATH records the arguments.
    bin_ = os.path.join(work, "bin")
    os.makedirs(bin_)
    with open(os.path.join(bin_, "journalctl"), "w") as f:
        f.write('#!/bin/sh\necho "$*" > "%s/journalctl.args"\ncat "%s"\n' % (work, path))
    os.chmod(os.path.join(bin_, "journalctl"), 0o755)
    env = dict(os.environ, PATH=bin_ + ":" + os.environ["PATH"])
    got = Totals(Report(["--journal", "porch@*", "--journal=porch"], env=env))
    args = open(os.path.join(work, "journalctl.args")).read().split()
    if got["requests"] != 3 or args != ["-q", "--no-pager", "-o", "cat", "-u", "porch@*", "-u", "porch"]:
        Fail("--journal ran journalctl %r and reported %d requests" % (args, got["requests"]))


def main():
    work = tempfile.mkdtemp(prefix="porch-report-test-")
    try:
        site = os.path.join(work, "site")
        shutil.copytree(os.path.join(SOURCE, "example"), site)
        log = os.path.join(work, "porch.log")

        first = Porch(site, log, "UTC")
        sent = FirstRun()
        with open(log, "ab") as out:
            clash = subprocess.run([PORCH], cwd=site, stdout=out, stderr=subprocess.DEVNULL,
                                   stdin=subprocess.DEVNULL, timeout=10)
        if clash.returncode != 1:
            Fail("a second porch on the taken port exited %d, not 1" % clash.returncode)
        first.Stop()
        second = Porch(site, log, "<+0130>-1:30")
        sent += SecondRun()
        second.Stop()

        text = open(log, "rb").read()
        if text.count(b"http server started on") != 2 or b'"level":"FATAL"' not in text:
            Fail("the log lacks the two banners or the FATAL line")
        lines = RequestLines(log)
        if sorted(l["status"] for l in lines) != sorted(sent):
            Fail("the log's statuses %r are not the ones answered %r" % ([l["status"] for l in lines], sent))
        zones = {re.search(r"(Z|[+-]\d\d:\d\d)$", l["time"]).group(1) for l in lines}
        if zones != {"Z", "+01:30"}:
            Fail("the log's times end in %r, not in Z and +01:30" % zones)

        want = Expected(lines)
        from_file = Totals(Report([log]))
        with open(log, "rb") as f:
            from_stdin = Totals(Report([], stdin=f))
        with open(log, "rb") as f:
            piped = subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE)
            from_pipe = Totals(Report([], stdin=piped.stdout))
            piped.wait()
        for how, got in (("the file", from_file), ("standard input", from_stdin), ("a pipe", from_pipe)):
            for k in want:
                if got[k] != want[k]:
                    Fail("GoAccess over %s says %s %r; the log says %r" % (how, k, got[k], want[k]))
        print("GoAccess and the log agree: " + ", ".join("%s %s" % (k, want[k]) for k in
                                                       ("requests", "failed", "not_found", "bandwidth", "visitors")))

        Edges(work)
        print("rare lines: whole seconds, offsets, sub-microsecond latency, a line the journal split, --journal")
        Live(work, site, lines)
        print("live report: totals pushed over its WebSocket, SIGTERM leaves nothing behind")
        print("PASS")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
