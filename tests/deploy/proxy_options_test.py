"""The optional rules of deploy/haproxy.cfg: off as shipped, right when on.

Usage: proxy_options_test.py PORCH_BINARY SOURCE_DIR

One porch instance (on a copy of the example site with a favicon.ico and a
robots.txt added) and HAProxy run in one network namespace; HAProxy's three
servers all point at the instance. As shipped, HEAD answers porch's 405 and
nothing is added. With the commented rules switched on: HEAD answers the
head of the GET response and no body (checked on the wire, with a request
behind it on the same connection), and /favicon.ico and /robots.txt are
served from the asset directories. (Cache lifetimes and compression are
deploy/haproxy-edge.cfg's, checked by edge_test.py.)
Exits 77 (skipped) when network namespaces cannot be made or HAProxy is
missing.
"""

import os
import shutil
import subprocess
import sys

from netns import HaproxyConfig, Main, ServerStates, Started, WaitFor

# Run inside the namespace: sends the requests given as arguments on one
# connection and prints every byte that comes back until HAProxy closes it.
RAW_CLIENT = """
import socket, sys
s = socket.create_connection(("127.0.0.1", 80))
s.sendall("".join(sys.argv[1:]).encode())
while chunk := s.recv(65536):
    sys.stdout.buffer.write(chunk)
"""


def Request(method, path, *headers):
    return "".join([f"{method} {path} HTTP/1.1\r\nHost: site\r\n"] + [h + "\r\n" for h in headers] + ["\r\n"])


def Parse(raw, methods):
    """Splits the bytes of one connection into (status, headers, body), one
    per request method given: a HEAD answer has no body, others are framed by
    Content-Length or chunked coding. Bytes that do not parse so (a body
    after a HEAD answer, say) fail the test."""
    out, data = [], raw
    for i, method in enumerate(methods):
        head, sep, data = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        if not sep or not lines[0].startswith("HTTP/1.1 "):
            raise SystemExit(f"response {i + 1} of {len(methods)} does not parse; the connection carried {raw!r}")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        body = b""
        if method == "HEAD":
            pass
        elif "content-length" in headers:
            n = int(headers["content-length"])
            body, data = data[:n], data[n:]
        elif headers.get("transfer-encoding") == "chunked":
            while True:
                size, _, data = data.partition(b"\r\n")
                n = int(size, 16)
                body, data = body + data[:n], data[n + 2:]
                if n == 0:
                    break
        out.append((int(lines[0].split(" ")[1]), headers, body))
    if data:
        raise SystemExit(f"bytes after the last response: {data!r}")
    return out


def Check(run, porch, source, haproxy, tmp):
    site = os.path.join(tmp, "site")
    shutil.copytree(os.path.join(source, "example"), site)
    icon = bytes([0, 0, 1, 0, 1, 0]) + bytes(range(64))
    robots = b"User-agent: *\nAllow: /\n"
    with open(os.path.join(site, "images", "favicon.ico"), "wb") as f:
        f.write(icon)
    with open(os.path.join(site, "css", "robots.txt"), "wb") as f:
        f.write(robots)
    with open(os.path.join(site, "css", "site.css"), "rb") as f:
        css = f.read()

    ns = run.Namespace()
    log = os.path.join(tmp, "porch.log")
    with open(log, "wb") as out:
        run.StartIn(ns, [porch], cwd=site, stdout=out, stderr=subprocess.STDOUT)
    WaitFor("porch to listen", lambda: Started(log) == 1, 10)

    def Exchange(optional, *requests):
        cfg = os.path.join(tmp, "haproxy.cfg")
        with open(cfg, "w") as f:
            f.write(HaproxyConfig(source, ["127.0.0.1"] * 3, tmp, optional=optional))
        if os.path.exists(f"{tmp}/stats.sock"):
            os.unlink(f"{tmp}/stats.sock")
        with open(os.path.join(tmp, "haproxy.log"), "ab") as out:
            balancer = run.StartIn(ns, [haproxy, "-db", "-f", cfg], stdout=out, stderr=subprocess.STDOUT)
        WaitFor("HAProxy's stats socket", lambda: os.path.exists(f"{tmp}/stats.sock"), 10)
        WaitFor("the servers UP", lambda: set(ServerStates(tmp).values()) == {"UP"}, 10)
        raw = run.In(ns, [sys.executable, "-c", RAW_CLIENT] + list(requests), capture_output=True).stdout
        balancer.kill()
        balancer.wait()
        return raw

    problems = []

    def Expect(what, ok):
        print(("ok:   " if ok else "FAIL: ") + what)
        if not ok:
            problems.append(what)

    # As shipped: porch's own answers, nothing added.
    shipped = Parse(Exchange(False, Request("HEAD", "/css/site.css"),
                             Request("GET", "/css/site.css", "Connection: close")), ["HEAD", "GET"])
    Expect("as shipped, HEAD answers 405", shipped[0][0] == 405)
    Expect("as shipped, no Cache-Control", all("cache-control" not in h for _, h, _ in shipped))
    Expect("as shipped, GET still answers the file", shipped[1][0] == 200 and shipped[1][2] == css)

    # With the optional rules on.
    logged = os.path.getsize(log)
    raw = Exchange(True, Request("HEAD", "/css/site.css"), Request("HEAD", "/"), Request("GET", "/css/site.css"),
                   Request("GET", "/"), Request("GET", "/favicon.ico"), Request("GET", "/robots.txt", "Connection: close"))
    head, headHome, get, home, favicon, robotsTxt = Parse(raw, ["HEAD", "HEAD"] + ["GET"] * 4)
    Expect("HEAD answers 200", head[0] == 200 and headHome[0] == 200)
    Expect("HEAD carries the GET's Content-Length and no body",
           head[1].get("content-length") == str(len(css)) and head[2] == b"")
    Expect("HEAD carries Last-Modified and Content-Type",
           head[1].get("last-modified") == get[1].get("last-modified") and
           head[1].get("content-type") == "text/css; charset=utf-8")
    Expect("/favicon.ico is images/favicon.ico", favicon[0] == 200 and favicon[2] == icon)
    Expect("/robots.txt is css/robots.txt", robotsTxt[0] == 200 and robotsTxt[2] == robots)
    with open(log) as f:
        f.seek(logged)
        text = f.read()
    Expect("porch was asked with GET for the HEAD requests",
           '"method":"HEAD"' not in text and text.count('"method":"GET"') == 6)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(Main(Check, "porch-proxy-"))
