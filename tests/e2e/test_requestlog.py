"""The request log line, as written by the running program."""

import json
import re
import socket
import time
import unittest

from harness import ServerTest, Reader, connect, get, keep_alive_clients

KEYS = ["time", "id", "remote_ip", "host", "method", "uri", "user_agent", "status", "error",
        "latency", "latency_human", "bytes_in", "bytes_out"]
TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)$")


class LogLines:
    def lines_for(self, marker, count=1):
        """The log lines holding `marker`; waits (bounded) for `count`."""
        for _ in range(250):
            found = [l for l in self.server.log_lines(0, timeout=0) if marker in l]
            if len(found) >= count:
                return found
            time.sleep(0.02)
        self.fail("no log line with %r" % marker)


class RequestLog(LogLines, ServerTest):

    def test_not_found_line_has_every_member(self):
        get("/missing-1?q=1", headers=[("User-Agent", "Probe/1.0")])
        raw = self.lines_for(b"/missing-1")[0]
        self.assertEqual(len(raw) + 1, len(raw + b"\n"))
        line = json.loads(raw)
        self.assertEqual(list(line), KEYS)
        self.assertRegex(line["time"], TIME)
        self.assertEqual(line["id"], "")
        self.assertEqual(line["remote_ip"], "127.0.0.1")
        self.assertEqual(line["host"], "localhost:5000")
        self.assertEqual(line["method"], "GET")
        self.assertEqual(line["uri"], "/missing-1?q=1")
        self.assertEqual(line["user_agent"], "Probe/1.0")
        self.assertEqual(line["status"], 404)
        self.assertEqual(line["error"], "code=404, message=Not Found")
        self.assertIsInstance(line["latency"], int)
        self.assertRegex(line["latency_human"], r"^\d+(\.\d*[1-9])?(ns|µs|ms|s)$")
        self.assertEqual(line["bytes_in"], 0)
        self.assertEqual(line["bytes_out"], 24)
        self.assertNotIn(b"\x1b", raw)

    def test_ipv6_peer_and_forwarding_headers_ignored(self):
        s = connect("::1")
        s.sendall(b"GET /missing-v6 HTTP/1.1\r\nHost: [::1]:5000\r\nX-Forwarded-For: 203.0.113.7\r\n"
                  b"X-Real-Ip: 10.0.0.1\r\nX-Request-Id: abc-1\r\nContent-Length: 12\r\n\r\n0123456789ab")
        Reader(s).response()
        s.close()
        line = json.loads(self.lines_for(b"/missing-v6")[0])
        self.assertEqual(line["remote_ip"], "::1")
        self.assertEqual(line["host"], "[::1]:5000")
        self.assertEqual(line["id"], "abc-1")
        self.assertEqual(line["bytes_in"], 12)

    def test_chunked_body_counts_zero(self):
        s = connect()
        s.sendall(b"POST /missing-chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                  b"3\r\nabc\r\n0\r\n\r\n")
        Reader(s).response()
        s.close()
        line = json.loads(self.lines_for(b"/missing-chunked")[0])
        self.assertEqual(line["status"], 404)
        self.assertEqual(line["bytes_in"], 0)

    def test_hostile_values_are_escaped(self):
        ua = 'a"b\\c<d>&e'
        s = connect()
        s.sendall(('GET /missing-esc/"\\<x> HTTP/1.1\r\nHost: x\r\nUser-Agent: %s\r\n'
                   'X-Request-Id: "<id>"\r\n\r\n' % ua).encode())
        Reader(s).response()
        s.close()
        raw = self.lines_for(b"/missing-esc")[0]
        self.assertIn(b'"user_agent":"a\\"b\\\\c\\u003cd\\u003e\\u0026e"', raw)
        self.assertIn(b'"id":"\\"\\u003cid\\u003e\\""', raw)
        line = json.loads(raw)
        self.assertEqual(line["uri"], '/missing-esc/"\\<x>')
        self.assertEqual(line["user_agent"], ua)

    def test_one_whole_line_per_request_under_concurrency(self):
        keep_alive_clients(8, 50, lambda k, i: (
            "GET /missing-conc/%d/%d HTTP/1.1\r\nHost: x\r\nUser-Agent: %s\r\n\r\n"
            % (k, i, "u" * (100 * k))).encode())
        lines = self.lines_for(b"/missing-conc/", 400)
        self.assertEqual(len(lines), 400)
        seen = set()
        for raw in lines:
            line = json.loads(raw)
            self.assertEqual(list(line), KEYS)
            seen.add(line["uri"])
        self.assertEqual(len(seen), 400)


MiB = 1 << 20
BIG = bytes(range(256)) * (32 * MiB // 256)
EIGHT = BIG[:8 * MiB]


def slow_client(rcvbuf=64 * 1024):
    """A connection whose receive buffer is small, so that the server's
    sending follows the pace at which the test reads."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(10)
    s.connect(("127.0.0.1", 5000))
    return s


def held_back(s):
    """The most response bytes that can sit between the server's handing
    them to its socket and the test's reading them: the largest send buffer
    the kernel gives a socket, plus this socket's receive buffer."""
    with open("/proc/sys/net/ipv4/tcp_wmem") as f:
        wmem_max = int(f.read().split()[2])
    return wmem_max + s.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF) + 64 * 1024


def read_head(s):
    """Reads a response head; returns (status code, {name: value}, the body
    bytes read after it)."""
    buf = b""
    while b"\r\n\r\n" not in buf:
        b = s.recv(65536)
        if not b:
            raise EOFError
        buf += b
    head, rest = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    fields = dict((k.lower(), v.strip()) for k, v in (l.split(":", 1) for l in lines[1:]))
    return int(lines[0].split()[1]), fields, rest


def abandon(s):
    """Closes with unread bytes: the peer sees a reset."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    s.close()


class SentBytes(LogLines, ServerTest):
    """bytes_out and latency of file bodies: what the connection really sent,
    and until when."""

    FILES = {"images/big.bin": BIG, "images/eight.bin": EIGHT}

    def test_abandoned_download_logs_what_went_out(self):
        s = slow_client()
        s.sendall(b"GET /images/big.bin?abandoned HTTP/1.1\r\nHost: x\r\n\r\n")
        status, fields, got = read_head(s)
        self.assertEqual((status, fields["content-length"]), (200, str(len(BIG))))
        while len(got) < MiB:
            got += s.recv(65536)
        abandon(s)
        lines = self.lines_for(b"?abandoned")
        time.sleep(0.1)
        self.assertEqual(len(self.lines_for(b"?abandoned")), 1)
        line = json.loads(lines[0])
        self.assertEqual((line["status"], line["error"]), (200, ""))
        self.assertGreaterEqual(line["bytes_out"], len(got))
        self.assertLess(line["bytes_out"], len(BIG))

    def test_complete_download_logs_the_size_after_the_transfer(self):
        s = slow_client()
        s.sendall(b"GET /images/eight.bin?complete HTTP/1.1\r\nHost: x\r\n\r\n")
        status, fields, got = read_head(s)
        first = time.monotonic()
        # Once the test has read all but what can be held back on the way,
        # the server cannot have handed its last byte to the socket earlier.
        checkpoint = len(EIGHT) - held_back(s)
        self.assertGreater(checkpoint, MiB)
        reached = None
        while len(got) < len(EIGHT):
            got += s.recv(65536)
            if reached is None and len(got) >= checkpoint:
                reached = time.monotonic() - first
            time.sleep(0.002)
        s.close()
        self.assertEqual(got, EIGHT)
        line = json.loads(self.lines_for(b"?complete")[0])
        self.assertEqual((line["status"], line["error"]), (200, ""))
        self.assertEqual(line["bytes_out"], len(EIGHT))
        self.assertGreaterEqual(line["latency"], int(reached * 1e9))

    def test_multipart_answer_cut_after_its_first_part(self):
        half = len(BIG) // 2
        s = slow_client()
        s.sendall(b"GET /images/big.bin?multipart HTTP/1.1\r\nHost: x\r\n"
                  b"Range: bytes=0-%d,%d-%d\r\n\r\n" % (half - 1, half, len(BIG) - 1))
        status, fields, got = read_head(s)
        self.assertEqual(status, 206)
        self.assertTrue(fields["content-type"].startswith("multipart/byteranges; boundary="))
        length = int(fields["content-length"])
        # The first part: its heads, then its bytes.
        while b"\r\n\r\n" not in got:
            got += s.recv(65536)
        first_end = got.index(b"\r\n\r\n") + 4 + half
        while len(got) < first_end:
            got += s.recv(65536)
        self.assertEqual(got[first_end - half:first_end], BIG[:half])
        abandon(s)
        line = json.loads(self.lines_for(b"?multipart")[0])
        self.assertEqual((line["status"], line["error"]), (206, ""))
        self.assertGreaterEqual(line["bytes_out"], len(got))
        self.assertLess(line["bytes_out"], length)

    def test_small_and_bodiless_answers_log_as_before(self):
        _, h, _, _ = get("/images/eight.bin?first")
        cases = [
            ("?not-modified", [("If-Modified-Since", h["last-modified"])], 304, 0),
            ("?precondition", [("If-Match", '"x"')], 412, 0),
            ("?bad-range", [("Range", "bytes=5-2")], 416, len(b"invalid range\n")),
            ("?head-of-range", [("Range", "bytes=0-0")], 206, 1),
        ]
        for query, headers, status, size in cases:
            with self.subTest(query):
                got, _, body, _ = get("/images/eight.bin" + query, headers=headers)
                self.assertEqual(int(got.split()[1]), status)
                line = json.loads(self.lines_for(query.encode())[0])
                self.assertEqual((line["status"], line["error"]), (status, ""))
                self.assertEqual(line["bytes_out"], size)
                self.assertEqual(len(body), size)


if __name__ == "__main__":
    unittest.main()
