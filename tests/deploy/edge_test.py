"""deploy/haproxy-edge.cfg as shipped: HTTPS with HTTP/2, the redirect from
HTTP, gzip, cache lifetimes, ranges and conditions, and the client's address.

Usage: edge_test.py PORCH_BINARY SOURCE_DIR

Three network namespaces: a client at 203.0.113.7, the edge at 203.0.113.1
(HAProxy on ports 80 and 443 as the file says), and one porch instance that
holds the three server addresses of the file (10.0.0.11 to 10.0.0.13) on a
link whose edge end is porch0, 10.0.0.1, like the bridge of porch-netns. The
only change to the file is the one an operator makes: the certificate path,
here a self-signed certificate for site.test made with openssl. HAProxy runs
in a mount namespace of its own with empty /run/haproxy and
/var/lib/haproxy, where its chroot's /dev/log is a socket the test reads, so
the global section runs as written too. curl asks over HTTP/2 and HTTP/1.1.

Then the transparent mode, as docs/deploy.md sets it up: HAProxy run as the
user haproxy with CAP_NET_RAW and CAP_NET_BIND_SERVICE and
PORCH_EDGE_TRANSPARENT set, the instance's answers routed back through the
edge; porch's log line then names the client itself.
Exits 77 (skipped) when network namespaces cannot be made or HAProxy,
openssl, curl or setpriv is missing.
"""

import gzip
import json
import os
import shlex
import shutil
import subprocess
import sys
import time

from netns import SKIP, Main, WaitFor

CLIENT, EDGE = "203.0.113.7", "203.0.113.1"
SERVERS = ["10.0.0.11", "10.0.0.12", "10.0.0.13"]
SHIPPED_CERT = "crt /etc/haproxy/certs/site.pem"
LIFETIME = "public, max-age=3600"
EPOCH = "Thu, 01 Jan 1970 00:00:00 GMT"
TEXT = ["/", "/css/site.css", "/css/app.js", "/css/data.json", "/css/feed.xml", "/images/icon.svg"]

# Run in the edge's network namespace under `unshare --mount`: gives HAProxy
# empty /run/haproxy and /var/lib/haproxy (its stats socket and chroot), binds
# the chroot's dev/log (and /dev/log, where it exists) to a socket whose
# datagrams go to the file LOG, then runs the command that follows until it
# ends. Arguments: LOG COMMAND...
RUNNER = """
import ctypes, os, select, signal, socket, subprocess, sys
ctypes.CDLL(None).prctl(1, signal.SIGKILL)
log, argv = sys.argv[1], sys.argv[2:]
for d in ("/run/haproxy", "/var/lib/haproxy"):
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", d], check=True)
subprocess.run(["chown", "haproxy:haproxy", "/run/haproxy"], check=True)
os.mkdir("/var/lib/haproxy/dev")
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/var/lib/haproxy/dev/log")
os.chmod("/var/lib/haproxy/dev/log", 0o666)
if os.path.exists("/dev/log"):
    subprocess.run(["mount", "--bind", "/var/lib/haproxy/dev/log", "/dev/log"], check=True)
p = subprocess.Popen(argv)
with open(log, "ab", buffering=0) as out:
    while p.poll() is None:
        if select.select([s], [], [], 0.1)[0]:
            out.write(s.recv(65536) + b"\\n")
sys.exit(p.returncode)
"""


def Missing():
    for tool in ("openssl", "curl", "setpriv"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed (scripts/setup installs it)"
    if subprocess.run(["id", "haproxy"], capture_output=True).returncode != 0:
        return "there is no user haproxy (Debian's haproxy package makes it)"
    return None


def EdgeConfig(source, pem):
    """deploy/haproxy-edge.cfg with its certificate path set to `pem`."""
    with open(os.path.join(source, "deploy", "haproxy-edge.cfg")) as f:
        text = f.read()
    if text.count(SHIPPED_CERT) != 1:
        raise SystemExit(f"deploy/haproxy-edge.cfg does not say `{SHIPPED_CERT}` once")
    for a in SERVERS:
        if f" {a}:5000" not in text:
            raise SystemExit(f"deploy/haproxy-edge.cfg has no server {a}:5000")
    return text.replace(SHIPPED_CERT, f"crt {pem}")


def DropIn(source):
    """deploy/haproxy-edge-transparent.conf: each setting's values, in order."""
    settings = {}
    with open(os.path.join(source, "deploy", "haproxy-edge-transparent.conf")) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith(("#", "[")):
                key, _, value = line.partition("=")
                settings.setdefault(key, []).append(value)
    return settings


def VerifyDropIn(source, tmp):
    """The messages of `systemd-analyze verify` about the drop-in, applied to
    Debian's haproxy.service; None where either is missing."""
    unit = "/lib/systemd/system/haproxy.service"
    if shutil.which("systemd-analyze") is None or not os.path.exists(unit):
        return None
    path = os.path.join(tmp, "units")
    os.makedirs(os.path.join(path, "haproxy.service.d"))
    shutil.copy(unit, path)
    shutil.copy(os.path.join(source, "deploy", "haproxy-edge-transparent.conf"),
                os.path.join(path, "haproxy.service.d", "transparent.conf"))
    r = subprocess.run(["systemd-analyze", "verify", "haproxy.service"], capture_output=True, text=True,
                       env=dict(os.environ, SYSTEMD_UNIT_PATH=path + ":"))
    return [l for l in (r.stdout + r.stderr).splitlines() if "transparent.conf" in l]


def Site(source, tmp):
    """A copy of the example site with a file of each text type added; returns
    its path and its files' bytes by URL path."""
    site = os.path.join(tmp, "site")
    shutil.copytree(os.path.join(source, "example"), site)
    line = "porch serves the site; the edge compresses what is text. "
    added = {
        "css/app.js": "".join(f"console.log({i}, '{line}');\n" for i in range(60)),
        "css/data.json": json.dumps([{"n": i, "text": line} for i in range(60)]),
        "css/feed.xml": "<feed>" + "".join(f"<entry n='{i}'>{line}</entry>" for i in range(60)) + "</feed>",
        "images/icon.svg": "<svg xmlns='http://www.w3.org/2000/svg'>" +
                           "".join(f"<circle cx='{i}' cy='{i}' r='3'/>" for i in range(80)) + "</svg>",
    }
    for name, text in added.items():
        with open(os.path.join(site, name), "w") as f:
            f.write(text)
    files = {}
    for name in ["css/site.css", "images/logo.png"] + list(added):
        with open(os.path.join(site, name), "rb") as f:
            files["/" + name] = f.read()
    return site, files


class Answer:
    def __init__(self, version, status, headers, body):
        self.version, self.status, self.headers, self.body = version, status, headers, body

    def Unzipped(self):
        """The body, gunzipped when it says it is gzip."""
        return gzip.decompress(self.body) if self.headers.get("content-encoding") == "gzip" else self.body


def Headers(*headers):
    return [a for h in headers for a in ("-H", h)]


class Edge:
    """The three namespaces, porch in one, HAProxy (started by Start) in
    another, and curl asking from the third."""

    def __init__(self, run, porch, haproxy, tmp, site, cfg, cert):
        self.run, self.haproxy, self.tmp, self.cfg, self.cert = run, haproxy, tmp, cfg, cert
        self.client, self.edge, self.backend = run.Namespace(), run.Namespace(), run.Namespace()
        subprocess.run(["ip", "link", "add", "www", "netns", str(self.edge), "type", "veth",
                        "peer", "name", "eth0", "netns", str(self.client)], check=True)
        subprocess.run(["ip", "link", "add", "porch0", "netns", str(self.edge), "type", "veth",
                        "peer", "name", "eth0", "netns", str(self.backend)], check=True)
        for ns, commands in [
            (self.client, [f"addr add {CLIENT}/24 dev eth0", "link set eth0 up", f"route add default via {EDGE}"]),
            (self.edge, [f"addr add {EDGE}/24 dev www", "link set www up", "addr add 10.0.0.1/24 dev porch0",
                         "link set porch0 up"]),
            (self.backend, [f"addr add {a}/24 dev eth0" for a in SERVERS] + ["link set eth0 up"]),
        ]:
            for c in commands:
                run.In(ns, ["ip"] + c.split())
        self.plog = os.path.join(tmp, "porch.log")
        with open(self.plog, "wb") as out:
            run.StartIn(self.backend, [porch], cwd=site, stdout=out, stderr=subprocess.STDOUT)
        WaitFor("porch to listen", lambda: b"http server started" in open(self.plog, "rb").read(), 10)

    def Start(self, log, prefix=(), options=()):
        """HAProxy on the edge, its syslog lines in `log`, run through
        `prefix` and given `options` after the configuration; returns once
        it answers."""
        p = self.run.StartIn(self.edge, ["unshare", "--mount", "--propagation", "private", "--pid", "--fork",
                                         "--kill-child", sys.executable, "-c", RUNNER, log, *prefix,
                                         self.haproxy, "-db", "-f", self.cfg, *options])
        WaitFor("the edge to answer", lambda: p.poll() is None and self.Get("/", "--http2").status == 200, 10)
        return p

    def Get(self, url, *args):
        """One request from the client for `url` (a path: over HTTPS)."""
        if url.startswith("/"):
            url = "https://site.test" + url
        head, body = os.path.join(self.tmp, "head"), os.path.join(self.tmp, "body")
        for f in (head, body):
            if os.path.exists(f):
                os.unlink(f)  # curl writes no body file for an answer without a body
        r = subprocess.run(["nsenter", f"--net=/proc/{self.client}/ns/net", "curl", "-sS", "--cacert", self.cert,
                            "--resolve", f"site.test:443:{EDGE}", "--resolve", f"site.test:80:{EDGE}",
                            "-D", head, "-o", body, "-w", "%{http_version} %{http_code}", *args, url],
                           capture_output=True, text=True)
        version, status = r.stdout.split()
        if r.returncode != 0:
            return Answer(version, 0, {}, r.stderr.encode())
        headers = {}
        with open(head, encoding="latin-1") as f:
            for line in f.read().split("\n")[1:]:
                name, sep, value = line.partition(":")
                if sep:
                    headers[name.strip().lower()] = value.strip()
        data = b""
        if os.path.exists(body):
            with open(body, "rb") as f:
                data = f.read()
        return Answer(version, int(status), headers, data)

    def PorchLine(self, uri):
        """porch's log line for the one request for `uri`."""
        WaitFor(f"porch's line for {uri}", lambda: f'"uri":"{uri}"' in open(self.plog).read(), 5)
        lines = [json.loads(l) for l in open(self.plog) if f'"uri":"{uri}"' in l]
        if len(lines) != 1:
            raise SystemExit(f"porch logged {len(lines)} lines for {uri}")
        return lines[0]


class Expectations:
    def __init__(self):
        self.failed = []

    def __call__(self, what, ok):
        print(("ok:   " if ok else "FAIL: ") + what)
        if not ok:
            self.failed.append(what)


def CheckProtocols(edge, expect):
    a = edge.Get("/", "--http2")
    expect("curl --http2 gets HTTP/2 over TLS", a.version == "2" and a.status == 200)
    a = edge.Get("/", "--http1.1")
    expect("curl --http1.1 gets HTTP/1.1 over TLS", a.version == "1.1" and a.status == 200)
    a = edge.Get("http://site.test/css/site.css?v=2")
    expect("HTTP is redirected to HTTPS, path and query kept",
           a.status == 301 and a.headers.get("location") == "https://site.test/css/site.css?v=2")


def CheckCompression(edge, expect, files, proto):
    on = f" ({proto[2:]})"
    expected = dict(files, **{"/": edge.Get("/", proto).body})
    for path in TEXT:
        a = edge.Get(path, proto, *Headers("Accept-Encoding: gzip"))
        expect(f"{path} is gzipped on request, and unzips to the file byte for byte{on}",
               a.status == 200 and a.headers.get("content-encoding") == "gzip" and
               "accept-encoding" in a.headers.get("vary", "").lower() and gzip.decompress(a.body) == expected[path])
        a = edge.Get(path, proto)
        expect(f"{path} is sent as it is when not asked{on}",
               a.status == 200 and "content-encoding" not in a.headers and a.body == expected[path])
    a = edge.Get("/images/logo.png", proto, *Headers("Accept-Encoding: gzip"))
    expect(f"an image is not compressed{on}",
           a.status == 200 and "content-encoding" not in a.headers and a.body == files["/images/logo.png"])


def CheckConditions(edge, expect, css, proto):
    """Ranges and conditions on the style sheet, each asked with gzip
    accepted: porch's answers, uncompressed."""
    on = f" ({proto[2:]})"
    modified = edge.Get("/css/site.css", proto).headers["last-modified"]
    n = len(css)
    cases = [
        ("a range: 206, not compressed", ["Range: bytes=100-1099"],
         206, css[100:1100], {"content-range": f"bytes 100-1099/{n}"}),
        ("a suffix range", ["Range: bytes=-10"], 206, css[-10:], {"content-range": f"bytes {n - 10}-{n - 1}/{n}"}),
        ("If-Range with the file's date: the range", [f"If-Range: {modified}", "Range: bytes=0-9"], 206, css[:10],
         {"content-range": f"bytes 0-9/{n}"}),
        ("If-Modified-Since the file's date: 304", [f"If-Modified-Since: {modified}"], 304, b"", {}),
        ("If-Unmodified-Since before the file's date: 412", [f"If-Unmodified-Since: {EPOCH}"], 412, None, {}),
        ("a range past the end: 416", ["Range: bytes=999999-"], 416, None, {"content-range": f"bytes */{n}"}),
    ]
    for what, sent, status, body, headers in cases:
        a = edge.Get("/css/site.css", proto, *Headers("Accept-Encoding: gzip", *sent))
        expect(f"{what}{on}", a.status == status and "content-encoding" not in a.headers and
               (body is None or a.body == body) and all(a.headers.get(k) == v for k, v in headers.items()))
    a = edge.Get("/css/site.css", proto, *Headers("Accept-Encoding: gzip", f"If-Range: {EPOCH}", "Range: bytes=0-9"))
    expect(f"If-Range with an old date: the whole file{on}",
           a.status == 200 and "content-range" not in a.headers and a.Unzipped() == css)


def CheckLifetimes(edge, expect):
    modified = {p: edge.Get(p).headers["last-modified"] for p in ("/css/site.css", "/images/logo.png")}
    cases = [
        ("/css/site.css", [], 200, LIFETIME),
        ("/images/logo.png", [], 200, LIFETIME),
        ("/css/site.css", ["Range: bytes=0-9"], 206, LIFETIME),
        ("/css/site.css", [f"If-Modified-Since: {modified['/css/site.css']}"], 304, LIFETIME),
        ("/images/logo.png", [f"If-Modified-Since: {modified['/images/logo.png']}"], 304, LIFETIME),
        ("/", [], 200, "no-cache"),
        ("/css/missing.css", [], 404, None),
    ]
    for path, sent, status, want in cases:
        a = edge.Get(path, "--http2", *Headers(*sent))
        expect(f"{path} {' '.join(sent)} answers {status} with Cache-Control {want}",
               a.status == status and a.headers.get("cache-control") == want)


def CheckShippedLog(edge, expect, hlog):
    edge.Get("/css/site.css?shipped", "--http2")
    line = edge.PorchLine("/css/site.css?shipped")
    WaitFor("the edge's line for it", lambda: line["id"] and line["id"] in open(hlog, errors="replace").read(), 5)
    edgeLines = [l for l in open(hlog, errors="replace") if line["id"] in l]
    expect("porch logs the edge's address, and the id of an edge line that names the client",
           line["remote_ip"] == "10.0.0.1" and len(edgeLines) == 1 and f": {CLIENT}:" in edgeLines[0] and
           '"GET https://site.test/css/site.css?shipped HTTP/2.0"' in edgeLines[0])


def CheckTransparent(edge, expect, source, css):
    """The transparent mode as the drop-in sets it up: its user, capabilities,
    environment and the commands it runs as root before HAProxy starts."""
    r = subprocess.run([edge.haproxy, "-c", "-f", edge.cfg], capture_output=True, text=True,
                       env=dict(os.environ, USER="root", PORCH_EDGE_TRANSPARENT="1"))
    expect("transparent mode refuses to start as root",
           r.returncode != 0 and "does not run as the user haproxy" in r.stdout + r.stderr)
    messages = VerifyDropIn(source, edge.tmp)
    if messages is None:
        print("skipped: systemd-analyze verify of the drop-in (no systemd-analyze or haproxy.service)")
    else:
        expect(f"systemd-analyze verify finds nothing wrong in the drop-in {messages}", messages == [])
    unit = DropIn(source)
    for command in unit["ExecStartPre"]:
        flags = command[:len(command) - len(command.lstrip("+-@:!"))]
        r = subprocess.run(["nsenter", f"--net=/proc/{edge.edge}/ns/net"] + shlex.split(command[len(flags):]),
                           capture_output=True, text=True)
        if r.returncode != 0 and "-" not in flags:
            raise SystemExit(f"ExecStartPre={command} failed: {r.stderr}")
    # What porch-netns@.service's drop-in adds in each instance's namespace.
    edge.run.In(edge.backend, ["ip", "route", "replace", "default", "via", "10.0.0.1"])
    env = dict(v.split("=", 1) for v in shlex.split(" ".join(unit["Environment"])))
    caps = ",".join("+" + c.lower().removeprefix("cap_") for c in unit["AmbientCapabilities"][0].split())
    user = unit["User"][0]
    edge.Start(os.path.join(edge.tmp, "transparent.log"),
               ["setpriv", "--reuid", user, "--regid", unit["Group"][0], "--init-groups",
                "--bounding-set", "-all," + caps, "--inh-caps", caps, "--ambient-caps", caps,
                "env", f"USER={user}", f"PORCH_EDGE_TRANSPARENT={env['PORCH_EDGE_TRANSPARENT']}"],
               ["-W", "-p", env["PIDFILE"]] + shlex.split(env["EXTRAOPTS"]))
    a = edge.Get("/css/site.css?transparent", "--http2")
    line = edge.PorchLine("/css/site.css?transparent")
    expect("in transparent mode, porch's log line names the client",
           a.status == 200 and a.body == css and line["remote_ip"] == CLIENT and line["id"] != "")
    time.sleep(2.5)  # a health check or more, from the edge's own address
    checks = [json.loads(l) for l in open(edge.plog) if '"method":"OPTIONS"' in l]
    expect("the health checks still come from the edge's address",
           checks and checks[-1]["remote_ip"] == "10.0.0.1" and checks[-1]["status"] == 204)


def Certificate(tmp):
    """A self-signed certificate for site.test: the file curl trusts, and the
    PEM file of certificate and key that HAProxy reads, root:haproxy 640."""
    key, cert, pem = (os.path.join(tmp, n) for n in ("key.pem", "cert.pem", "site.pem"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=site.test",
                    "-addext", "subjectAltName=DNS:site.test"], check=True, capture_output=True)
    with open(pem, "wb") as out:
        for part in (cert, key):
            with open(part, "rb") as f:
                out.write(f.read())
    shutil.chown(pem, group="haproxy")
    os.chmod(pem, 0o640)
    return cert, pem


def Check(run, porch, source, haproxy, tmp):
    why = Missing()
    if why is not None:
        print(f"SKIPPED: {why}")
        return SKIP
    os.chmod(tmp, 0o711)  # in transparent mode HAProxy reads its files as the user haproxy
    site, files = Site(source, tmp)
    cert, pem = Certificate(tmp)
    cfg = os.path.join(tmp, "haproxy.cfg")
    with open(cfg, "w") as f:
        f.write(EdgeConfig(source, pem))
    os.chmod(cfg, 0o644)

    edge = Edge(run, porch, haproxy, tmp, site, cfg, cert)
    expect = Expectations()
    hlog = os.path.join(tmp, "haproxy.log")
    balancer = edge.Start(hlog)
    CheckProtocols(edge, expect)
    for proto in ("--http2", "--http1.1"):
        CheckCompression(edge, expect, files, proto)
        CheckConditions(edge, expect, files["/css/site.css"], proto)
    CheckLifetimes(edge, expect)
    CheckShippedLog(edge, expect, hlog)
    balancer.kill()
    balancer.wait()
    CheckTransparent(edge, expect, source, files["/css/site.css"])
    return 1 if expect.failed else 0


if __name__ == "__main__":
    sys.exit(Main(Check, "porch-edge-"))
