"""Routing, error bodies and the requests the server answers by itself, over
the wire against the running program."""

import re
import socket
import time
import unittest

from harness import EXAMPLE, ServerTest, Reader, connect, exchange, get, keep_alive_clients

DATE = re.compile(r"^[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT$")

NOT_FOUND = b'{"message":"Not Found"}\n'
NOT_ALLOWED = b'{"message":"Method Not Allowed"}\n'


def fixed(code_phrase, body, reason=None):
    line = "HTTP/1.1 " + code_phrase + (": " + reason if reason else "")
    text = (code_phrase.split(" ", 1)[0] + " " + code_phrase.split(" ", 1)[1]
            + (": " + reason if reason else ""))
    return (line + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            + (body if body is not None else text)).encode()


class Routing(ServerTest):
    def test_routes_and_errors(self):
        cases = [
            # method, path, status line, body, extra header checks
            ("GET", "/index.html", "HTTP/1.1 404 Not Found", NOT_FOUND),
            ("GET", "//", "HTTP/1.1 404 Not Found", NOT_FOUND),
            ("GET", "/image", "HTTP/1.1 404 Not Found", NOT_FOUND),
            ("GET", "/Images/a.png", "HTTP/1.1 404 Not Found", NOT_FOUND),
            ("GET", "/%69mages/logo.png", "HTTP/1.1 404 Not Found", NOT_FOUND),
            ("GET", "http://example.com", "HTTP/1.1 404 Not Found", NOT_FOUND),
            ("GET", "/#top", "HTTP/1.1 404 Not Found", NOT_FOUND),
            ("GET", "/css/site.css#x", "HTTP/1.1 404 Not Found", NOT_FOUND),
            ("GET", "/nothing?pretty", "HTTP/1.1 404 Not Found", b'{\n  "message": "Not Found"\n}\n'),
            ("GET", "/nothing?Pretty", "HTTP/1.1 404 Not Found", NOT_FOUND),
            ("GET", "/nothing?pretty=%zz", "HTTP/1.1 404 Not Found", NOT_FOUND),
            ("POST", "/", "HTTP/1.1 405 Method Not Allowed", NOT_ALLOWED),
            ("DELETE", "/images/logo.png", "HTTP/1.1 405 Method Not Allowed", NOT_ALLOWED),
            ("get", "/", "HTTP/1.1 405 Method Not Allowed", NOT_ALLOWED),
            ("POST", "/?pretty", "HTTP/1.1 405 Method Not Allowed",
             b'{\n  "message": "Method Not Allowed"\n}\n'),
            ("OPTIONS", "/nothing", "HTTP/1.1 404 Not Found", NOT_FOUND),
        ]
        for method, path, status, body in cases:
            with self.subTest(method=method, path=path):
                got_status, h, got_body, framing = get(path, method=method)
                self.assertEqual(got_status, status)
                self.assertEqual(got_body, body)
                self.assertEqual(framing, "length")
                self.assertEqual(h["content-type"], "application/json")
                self.assertEqual(h["content-length"], str(len(body)))
                self.assertRegex(h["date"], DATE)
                if status.startswith("HTTP/1.1 405"):
                    self.assertEqual(h["allow"], "OPTIONS, GET")

    def test_head_and_options(self):
        cases = [
            ("HEAD", "/", "HTTP/1.1 405 Method Not Allowed", "OPTIONS, GET"),
            ("HEAD", "/images/logo.png", "HTTP/1.1 405 Method Not Allowed", "OPTIONS, GET"),
            ("HEAD", "/nothing", "HTTP/1.1 404 Not Found", None),
            ("OPTIONS", "/", "HTTP/1.1 204 No Content", "OPTIONS, GET"),
            ("OPTIONS", "/css/site.css", "HTTP/1.1 204 No Content", "OPTIONS, GET"),
        ]
        for method, path, status, allow in cases:
            with self.subTest(method=method, path=path):
                s = connect()
                s.sendall(("%s %s HTTP/1.1\r\nHost: x\r\n\r\nGET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"
                           % (method, path)).encode())
                r = Reader(s)
                got_status, hs, body, _ = r.response(head_request=True)
                h = {k.lower(): v for k, v in hs}
                self.assertEqual(got_status.decode(), status)
                self.assertEqual(h.get("allow"), allow)
                self.assertNotIn("content-type", h)
                self.assertNotIn("content-length", h)
                self.assertRegex(h["date"], DATE)
                # Nothing was sent as a body: the next response follows at once.
                nxt, _, nbody, _ = r.response()
                self.assertEqual(nxt, b"HTTP/1.1 404 Not Found")
                self.assertEqual(nbody, NOT_FOUND)
                s.close()

    def test_static_prefixes_reach_their_handler(self):
        status, h, _, _ = get("/images")
        self.assertEqual(status, "HTTP/1.1 301 Moved Permanently")
        self.assertEqual(h["location"], "/images/")
        status, _, body, _ = get("/imageslogo.png")
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertTrue(body.startswith(b"\x89PNG"))
        status, h, _, _ = get("/css/site.css")
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(h["content-type"], "text/css; charset=utf-8")


class ServerAnswers(ServerTest):
    """Requests the server answers before dispatch: byte for byte, no log line."""

    def test_fixed_answers(self):
        bad = fixed("400 Bad Request", "400 Bad Request")
        cases = [
            ("bad request line", b"GET\r\n\r\n", bad),
            ("bad method token", b"G(T / HTTP/1.1\r\nHost: x\r\n\r\n", bad),
            ("bad version", b"GET / HTTP/1.x\r\nHost: x\r\n\r\n", bad),
            ("header without colon", b"GET / HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n", bad),
            ("space before colon", b"GET / HTTP/1.1\r\nHost : x\r\n\r\n", bad),
            ("obs-fold", b"GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n  2\r\n\r\n", bad),
            ("control byte in value", b"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\x01b\r\n\r\n", bad),
            ("two hosts", b"GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", bad),
            ("bad content-length", b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n\r\n", bad),
            ("conflicting content-length",
             b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", bad),
            ("bad escape in path", b"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", bad),
            ("bare CR", b"GET / HTTP/1.1\r\nHost: x\rY: z\r\n\r\n", bad),
            ("missing host", b"GET / HTTP/1.1\r\n\r\n",
             fixed("400 Bad Request", None, "missing required Host header")),
            ("malformed host", b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n",
             fixed("400 Bad Request", None, "malformed Host header")),
            ("version 2", b"GET / HTTP/2.1\r\nHost: x\r\n\r\n",
             fixed("505 HTTP Version Not Supported", None, "unsupported protocol version")),
            ("transfer coding", b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
             fixed("501 Not Implemented", "Unsupported transfer encoding")),
        ]
        for name, raw, want in cases:
            with self.subTest(name):
                self.assertEqual(exchange(raw), want)

    def test_head_too_large(self):
        s = connect()
        try:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: ")
            chunk = b"a" * 65536
            sent = 0
            try:
                while sent < 1048576 + 4096 + 65536:
                    s.sendall(chunk)
                    sent += len(chunk)
            except OSError:
                pass
            data = b""
            try:
                while True:
                    b = s.recv(65536)
                    if not b:
                        break
                    data += b
            except OSError:
                pass
        finally:
            s.close()
        self.assertEqual(data, fixed("431 Request Header Fields Too Large",
                                     "431 Request Header Fields Too Large"))

    def test_expectation_failed(self):
        got = exchange(b"GET / HTTP/1.1\r\nHost: x\r\nExpect: something\r\n\r\n")
        head = got.split(b"\r\n\r\n")[0].split(b"\r\n")
        self.assertEqual(head[0], b"HTTP/1.1 417 Expectation Failed")
        h = {l.split(b":")[0].lower(): l.split(b":", 1)[1].strip() for l in head[1:]}
        self.assertEqual(h[b"connection"], b"close")
        self.assertEqual(h[b"content-length"], b"0")
        self.assertIn(b"date", h)
        self.assertTrue(got.endswith(b"\r\n\r\n"))

    def test_options_star_and_preface(self):
        s = connect()
        s.sendall(b"OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabcGET /nothing HTTP/1.1\r\nHost: x\r\n\r\n")
        r = Reader(s)
        status, hs, body, _ = r.response()
        h = {k.lower(): v for k, v in hs}
        self.assertEqual(status, b"HTTP/1.1 200 OK")
        self.assertEqual(h["content-length"], "0")
        self.assertIn("date", h)
        self.assertEqual(r.response()[0], b"HTTP/1.1 404 Not Found")
        s.close()
        got = exchange(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n")
        self.assertTrue(got.startswith(b"HTTP/1.1 404 Not Found\r\n") or
                        got.startswith(b"HTTP/2.0 404 Not Found\r\n"), got[:40])

    def test_rejected_requests_are_not_logged(self):
        before = len(self.server.log_lines(0, timeout=0))
        exchange(b"GET / HTTP/1.1\r\n\r\n")
        exchange(b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n")
        get("/nothing")
        lines = self.server.log_lines(before + 1)
        time.sleep(0.2)
        lines = self.server.log_lines(before + 1)
        self.assertEqual(len(lines), before + 1)
        self.assertIn(b'"uri":"/nothing"', lines[-1])


class Connections(ServerTest):
    def test_keep_alive_and_pipelining_in_order(self):
        s = connect()
        paths = ["/nothing", "/css/site.css", "/x?pretty", "/images/logo.png", "/"]
        s.sendall(b"".join(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % p).encode() for p in paths))
        r = Reader(s)
        got = [r.response() for _ in paths]
        self.assertEqual([g[0] for g in got],
                         [b"HTTP/1.1 404 Not Found", b"HTTP/1.1 200 OK", b"HTTP/1.1 404 Not Found",
                          b"HTTP/1.1 200 OK", b"HTTP/1.1 200 OK"])
        self.assertEqual(got[2][2], b'{\n  "message": "Not Found"\n}\n')
        self.assertTrue(got[3][2].startswith(b"\x89PNG"))
        # Still open for one more.
        s.sendall(b"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(r.response()[0], b"HTTP/1.1 404 Not Found")
        s.close()

    def test_http10_closes_and_keeps_alive_on_request(self):
        got = exchange(b"GET /nothing HTTP/1.0\r\n\r\n")
        self.assertTrue(got.startswith(b"HTTP/1.0 404 Not Found\r\n"), got[:30])
        self.assertTrue(got.endswith(NOT_FOUND))
        s = connect()
        s.sendall(b"GET /nothing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
        r = Reader(s)
        status, hs, body, _ = r.response()
        self.assertEqual(status, b"HTTP/1.0 404 Not Found")
        self.assertIn(("Connection", "keep-alive"), hs)
        s.sendall(b"GET /nothing HTTP/1.0\r\n\r\n")
        self.assertEqual(r.response()[0], b"HTTP/1.0 404 Not Found")
        s.close()

    def test_body_is_never_read_as_a_request(self):
        s = connect()
        body = b"GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"
        s.sendall(b"POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s"
                  b"GET /after HTTP/1.1\r\nHost: x\r\n\r\n" % (len(body), body))
        r = Reader(s)
        self.assertEqual(r.response()[0], b"HTTP/1.1 404 Not Found")
        self.assertEqual(r.response()[0], b"HTTP/1.1 404 Not Found")
        s.close()
        chunked = b"5\r\nhello\r\n0\r\n\r\n"
        s = connect()
        s.sendall(b"POST /nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked +
                  b"GET /after2 HTTP/1.1\r\nHost: x\r\n\r\n")
        r = Reader(s)
        self.assertEqual(r.response()[0], b"HTTP/1.1 404 Not Found")
        self.assertEqual(r.response()[0], b"HTTP/1.1 404 Not Found")
        s.close()
        lines = self.server.log_lines(0, timeout=0)
        self.assertFalse(any(b"/smuggled" in l for l in lines))

    def test_large_heads_on_many_connections_at_once(self):
        # Heads of 40 KB to 110 KB grow each read buffer several times over,
        # on every worker at once, and the buffers are given back between
        # requests; every answer is whole and every connection stays usable.
        with open(EXAMPLE + "/css/site.css", "rb") as f:
            css = f.read()
        clients, requests = 8, 4
        answers = keep_alive_clients(clients, requests, lambda k, i: (
            b"GET /css/site.css HTTP/1.1\r\nHost: x\r\nX-Pad: %s\r\n\r\n"
            % (b"p" * (40000 + 9000 * (k + i)))))
        self.assertEqual([[(a[0], a[2] == css) for a in client] for client in answers],
                         [[(b"HTTP/1.1 200 OK", True)] * requests] * clients)


if __name__ == "__main__":
    unittest.main()
