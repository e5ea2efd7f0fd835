"""The request log line, as written by the running program."""

import json
import re
import unittest

from harness import ServerTest, Reader, connect, get, keep_alive_clients

KEYS = ["time", "id", "remote_ip", "host", "method", "uri", "user_agent", "status", "error",
        "latency", "latency_human", "bytes_in", "bytes_out"]
TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)$")


class RequestLog(ServerTest):
    def lines_for(self, marker, count=1):
        for _ in range(100):
            found = [l for l in self.server.log_lines(0, timeout=0) if marker in l]
            if len(found) >= count:
                return found
            import time
            time.sleep(0.02)
        self.fail("no log line with %r" % marker)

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


if __name__ == "__main__":
    unittest.main()
