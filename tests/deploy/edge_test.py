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


def Check(run, porch, source, haproxy, tmp):
    why = Missing()
    if why is not None:
        print(f"SKIPPED: {why}")
        return SKIP
    os.chmod(tmp, 0o711)  # HAProxy reads the configuration and certificate as haproxy in transparent mode
    site, files = Site(source, tmp)
    css = files["/css/site.css"]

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
    cfg = os.path.join(tmp, "haproxy.cfg")
    with open(cfg, "w") as f:
        f.write(EdgeConfig(source, pem))
    os.chmod(cfg, 0o644)

    client, edge, backend = run.Namespace(), run.Namespace(), run.Namespace()
    subprocess.run(["ip", "link", "add", "www", "netns", str(edge), "type", "veth",
                    "peer", "name", "eth0", "netns", str(client)], check=True)
    subprocess.run(["ip", "link", "add", "porch0", "netns", str(edge), "type", "veth",
                    "peer", "name", "eth0", "netns", str(backend)], check=True)
    for ns, commands in [
        (client, [f"addr add {CLIENT}/24 dev eth0", "link set eth0 up", f"route add default via {EDGE}"]),
        (edge, [f"addr add {EDGE}/24 dev www", "link set www up", "addr add 10.0.0.1/24 dev porch0",
                "link set porch0 up"]),
        (backend, [f"addr add {a}/24 dev eth0" for a in SERVERS] + ["link set eth0 up"]),
    ]:
        for c in commands:
            run.In(ns, ["ip"] + c.split())

    plog = os.path.join(tmp, "porch.log")
    with open(plog, "wb") as out:
        run.StartIn(backend, [porch], cwd=site, stdout=out, stderr=subprocess.STDOUT)
    WaitFor("porch to listen", lambda: b"http server started" in open(plog, "rb").read(), 10)

    problems = []

    def Expect(what, ok):
        print(("ok:   " if ok else "FAIL: ") + what)
        if not ok:
            problems.append(what)

    def Curl(url, *args):
        """One request from the client: (HTTP version, status, headers with
        lower-case names, body as received)."""
        head, body = os.path.join(tmp, "head"), os.path.join(tmp, "body")
        for f in (head, body):
            if os.path.exists(f):
                os.unlink(f)  # curl writes no body file for an answer without a body
        r = subprocess.run(["nsenter", f"--net=/proc/{client}/ns/net", "curl", "-sS", "--cacert", cert, "--resolve", f"site.test:443:{EDGE}",
                            "--resolve", f"site.test:80:{EDGE}", "-D", head, "-o", body,
                            "-w", "%{http_version} %{http_code}", *args, url], capture_output=True, text=True)
        version, status = r.stdout.split()
        if r.returncode != 0:
            return version, 0, {}, r.stderr.encode()
        headers = {}
        with open(head, encoding="latin-1") as f:
            for line in f.read().split("\n")[1:]:
                name, sep, value = line.partition(":")
                if sep:
                    headers[name.strip().lower()] = value.strip()
        if not os.path.exists(body):
            return version, int(status), headers, b""
        with open(body, "rb") as f:
            return version, int(status), headers, f.read()

    def StartEdge(log, prefix=(), options=()):
        p = run.StartIn(edge, ["unshare", "--mount", "--propagation", "private", "--pid", "--fork",
                               "--kill-child", sys.executable, "-c", RUNNER,
                               log, *prefix, haproxy, "-db", "-f", cfg, *options])
        WaitFor("the edge to answer", lambda: p.poll() is None and
                Curl("https://site.test/", "--http2")[1] == 200, 10)
        return p

    hlog = os.path.join(tmp, "haproxy.log")
    balancer = StartEdge(hlog)

    version, status, headers, home = Curl("https://site.test/", "--http2")
    Expect("curl --http2 gets HTTP/2 over TLS", version == "2" and status == 200)
    version, status, _, _ = Curl("https://site.test/", "--http1.1")
    Expect("curl --http1.1 gets HTTP/1.1 over TLS", version == "1.1" and status == 200)
    _, status, headers, _ = Curl("http://site.test/css/site.css?v=2")
    Expect("HTTP is redirected to HTTPS, path and query kept",
           status == 301 and headers.get("location") == "https://site.test/css/site.css?v=2")

    expected = dict(files, **{"/": home})
    text = ["/", "/css/site.css", "/css/app.js", "/css/data.json", "/css/feed.xml", "/images/icon.svg"]
    _, _, cssHead, _ = Curl("https://site.test/css/site.css", "--http2")
    modified = cssHead.get("last-modified", "")
    logoModified = Curl("https://site.test/images/logo.png", "--http2")[2].get("last-modified", "")
    for proto in ("--http2", "--http1.1"):
        on = f" ({proto[2:]})"
        for path in text:
            _, status, headers, body = Curl("https://site.test" + path, proto, "-H", "Accept-Encoding: gzip")
            Expect(f"{path} is gzipped on request, and unzips to the file byte for byte{on}",
                   status == 200 and headers.get("content-encoding") == "gzip" and
                   "accept-encoding" in headers.get("vary", "").lower() and
                   gzip.decompress(body) == expected[path])
            _, status, headers, body = Curl("https://site.test" + path, proto)
            Expect(f"{path} is sent as it is when not asked{on}",
                   status == 200 and "content-encoding" not in headers and body == expected[path])
        _, status, headers, body = Curl("https://site.test/images/logo.png", proto, "-H", "Accept-Encoding: gzip")
        Expect(f"an image is not compressed{on}",
               status == 200 and "content-encoding" not in headers and body == files["/images/logo.png"])

        # Ranges and conditions, each asked with gzip accepted.
        cases = [
            ("a range: 206, not compressed", ["Range: bytes=100-1099"],
             206, css[100:1100], {"content-range": f"bytes 100-1099/{len(css)}"}),
            ("a suffix range", ["Range: bytes=-10"], 206, css[-10:], {"content-range": f"bytes {len(css) - 10}-{len(css) - 1}/{len(css)}"}),
            ("If-Range with the file's date: the range", [f"If-Range: {modified}", "Range: bytes=0-9"],
             206, css[:10], {}),
            ("If-Modified-Since the file's date: 304", [f"If-Modified-Since: {modified}"], 304, b"", {}),
            ("If-Unmodified-Since before the file's date: 412",
             ["If-Unmodified-Since: Thu, 01 Jan 1970 00:00:00 GMT"], 412, None, {}),
            ("a range past the end: 416", ["Range: bytes=999999-"], 416, None,
             {"content-range": f"bytes */{len(css)}"}),
        ]
        for what, sent, wantStatus, wantBody, wantHeaders in cases:
            args = [proto, "-H", "Accept-Encoding: gzip"]
            for h in sent:
                args += ["-H", h]
            _, status, headers, body = Curl("https://site.test/css/site.css", *args)
            Expect(f"{what}{on}",
                   status == wantStatus and "content-encoding" not in headers and
                   (wantBody is None or body == wantBody) and
                   all(headers.get(k) == v for k, v in wantHeaders.items()))
        _, status, headers, body = Curl("https://site.test/css/site.css", proto, "-H", "Accept-Encoding: gzip",
                                        "-H", "If-Range: Thu, 01 Jan 1970 00:00:00 GMT", "-H", "Range: bytes=0-9")
        Expect(f"If-Range with an old date: the whole file{on}",
               status == 200 and "content-range" not in headers and
               (gzip.decompress(body) if headers.get("content-encoding") == "gzip" else body) == css)

    lifetimes = [
        ("/css/site.css", [], 200, LIFETIME),
        ("/images/logo.png", [], 200, LIFETIME),
        ("/css/site.css", ["Range: bytes=0-9"], 206, LIFETIME),
        ("/css/site.css", [f"If-Modified-Since: {modified}"], 304, LIFETIME),
        ("/images/logo.png", [f"If-Modified-Since: {logoModified}"], 304, LIFETIME),
        ("/", [], 200, "no-cache"),
        ("/css/missing.css", [], 404, None),
    ]
    for path, sent, wantStatus, want in lifetimes:
        args = ["--http2"]
        for h in sent:
            args += ["-H", h]
        _, status, headers, _ = Curl("https://site.test" + path, *args)
        Expect(f"{path} {' '.join(sent)} answers {status} with Cache-Control {want}",
               (wantStatus is None or status == wantStatus) and headers.get("cache-control") == want)

    def PorchLine(uri):
        """porch's log line for the one request for `uri`."""
        WaitFor(f"porch's line for {uri}", lambda: f'"uri":"{uri}"' in open(plog).read(), 5)
        lines = [json.loads(l) for l in open(plog) if f'"uri":"{uri}"' in l]
        if len(lines) != 1:
            raise SystemExit(f"porch logged {len(lines)} lines for {uri}")
        return lines[0]

    Curl("https://site.test/css/site.css?shipped", "--http2")
    line = PorchLine("/css/site.css?shipped")
    WaitFor("the edge's line for it", lambda: line["id"] and line["id"] in open(hlog, errors="replace").read(), 5)
    edgeLines = [l for l in open(hlog, errors="replace") if line["id"] in l]
    Expect("porch logs the edge's address, and the id of an edge line that names the client",
           line["remote_ip"] == "10.0.0.1" and len(edgeLines) == 1 and f": {CLIENT}:" in edgeLines[0] and
           '"GET https://site.test/css/site.css?shipped HTTP/2.0"' in edgeLines[0])
    balancer.kill()
    balancer.wait()

    # Transparent mode, set up as docs/deploy.md says; never as root.
    r = subprocess.run([haproxy, "-c", "-f", cfg], env=dict(os.environ, USER="root", PORCH_EDGE_TRANSPARENT="1"),
                       capture_output=True, text=True)
    Expect("transparent mode refuses to start as root",
           r.returncode != 0 and "does not run as the user haproxy" in r.stdout + r.stderr)
    messages = VerifyDropIn(source, tmp)
    if messages is None:
        print("skipped: systemd-analyze verify of the drop-in (no systemd-analyze or haproxy.service)")
    else:
        Expect(f"systemd-analyze verify finds nothing wrong in the drop-in {messages}", messages == [])
    unit = DropIn(source)
    for command in unit["ExecStartPre"]:
        flags = command[:len(command) - len(command.lstrip("+-@:!"))]
        r = subprocess.run(["nsenter", f"--net=/proc/{edge}/ns/net"] + shlex.split(command[len(flags):]),
                           capture_output=True, text=True)
        if r.returncode != 0 and "-" not in flags:
            raise SystemExit(f"ExecStartPre={command} failed: {r.stderr}")
    # What porch-netns@.service's drop-in adds in each instance's namespace.
    run.In(backend, ["ip", "route", "replace", "default", "via", "10.0.0.1"])
    env = dict(v.split("=", 1) for v in shlex.split(" ".join(unit["Environment"])))
    caps = ",".join("+" + c.lower().removeprefix("cap_") for c in unit["AmbientCapabilities"][0].split())
    user = unit["User"][0]
    StartEdge(os.path.join(tmp, "transparent.log"),
              ["setpriv", "--reuid", user, "--regid", unit["Group"][0], "--init-groups",
               "--bounding-set", "-all," + caps, "--inh-caps", caps, "--ambient-caps", caps,
               "env", f"USER={user}", f"PORCH_EDGE_TRANSPARENT={env['PORCH_EDGE_TRANSPARENT']}"],
              ["-W", "-p", env["PIDFILE"]] + shlex.split(env["EXTRAOPTS"]))
    _, status, _, body = Curl("https://site.test/css/site.css?transparent", "--http2")
    line = PorchLine("/css/site.css?transparent")
    Expect("in transparent mode, porch's log line names the client",
           status == 200 and body == css and line["remote_ip"] == CLIENT and line["id"] != "")
    time.sleep(2.5)  # a health check or more, from the edge's own address
    checks = [json.loads(l) for l in open(plog) if '"method":"OPTIONS"' in l]
    Expect("the health checks still come from the edge's address",
           checks and checks[-1]["remote_ip"] == "10.0.0.1" and checks[-1]["status"] == 204)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(Main(Check, "porch-edge-"))
