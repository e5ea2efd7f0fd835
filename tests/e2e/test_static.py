"""Static asset directories over the wire: files streamed from disk with
conditional and range requests."""

import json
import os
import re
import time
import unittest
from email.utils import formatdate, parsedate_to_datetime

from harness import ServerTest, Reader, connect, exchange, get

BIG = bytes(range(256)) * 4096  # 1 MiB
SMALL = bytes(b"abcdefghijklmnopqrstuvwxyz0123456789"[i % 36] for i in range(5000))


class Static(ServerTest):
    FILES = {"images/big.bin": BIG, "css/empty.css": b"", "images/sub/index.html": "<p>sub</p>",
             "css/small.css": SMALL, "css/changing.css": SMALL, "css/ahead.css": "old"}

    def test_css_with_last_modified_and_not_modified(self):
        status, h, body, framing = get("/css/site.css")
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(h["content-type"], "text/css; charset=utf-8")
        self.assertEqual(h["accept-ranges"], "bytes")
        self.assertEqual(framing, "length")
        with open(os.path.join(self.server.site, "css", "site.css"), "rb") as f:
            self.assertEqual(body, f.read())
        status, h2, body, _ = get("/css/site.css", headers=[("If-Modified-Since", h["last-modified"])])
        self.assertEqual(status, "HTTP/1.1 304 Not Modified")
        self.assertEqual(h2["last-modified"], h["last-modified"])
        self.assertNotIn("content-length", h2)
        self.assertNotIn("content-type", h2)
        self.assertEqual(body, b"")

    def test_big_file_and_ranges(self):
        status, h, body, _ = get("/images/big.bin")
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(h["content-length"], str(len(BIG)))
        self.assertEqual(body, BIG)
        status, h, body, _ = get("/images/big.bin", headers=[("Range", "bytes=1000-1999")])
        self.assertEqual(status, "HTTP/1.1 206 Partial Content")
        self.assertEqual(h["content-range"], "bytes 1000-1999/%d" % len(BIG))
        self.assertEqual(body, BIG[1000:2000])
        status, h, body, _ = get("/images/big.bin", headers=[("Range", "bytes=0-1,-2")])
        self.assertEqual(status, "HTTP/1.1 206 Partial Content")
        m = re.fullmatch(r"multipart/byteranges; boundary=([0-9a-f]{60})", h["content-type"])
        self.assertIsNotNone(m)
        b = m.group(1).encode()
        want = (b"--" + b + b"\r\nContent-Range: bytes 0-1/1048576\r\nContent-Type: application/octet-stream\r\n\r\n"
                + BIG[:2] + b"\r\n--" + b + b"\r\nContent-Range: bytes 1048574-1048575/1048576\r\n"
                b"Content-Type: application/octet-stream\r\n\r\n" + BIG[-2:] + b"\r\n--" + b + b"--\r\n")
        self.assertEqual(body, want)
        self.assertEqual(h["content-length"], str(len(want)))
        status, h, body, _ = get("/images/big.bin", headers=[("Range", "bytes=5-2")])
        self.assertEqual(status, "HTTP/1.1 416 Requested Range Not Satisfiable")
        self.assertEqual(body, b"invalid range\n")
        self.assertEqual(h["x-content-type-options"], "nosniff")
        self.assertNotIn("accept-ranges", h)

    def test_many_ranges_stream_in_order_and_stay_framed(self):
        # Thousands of parts, more than the server makes at once, read after
        # a pause so that sending stops and resumes between them; then a
        # second request on the same connection.
        ranges = [(i * 500 + 7, i * 500 + 106) for i in range(2000)] + [(0, 0), (10, 10)]
        header = "bytes=" + ",".join("%d-%d" % r for r in ranges)
        s = connect()
        r = Reader(s)
        s.sendall(("GET /images/big.bin HTTP/1.1\r\nHost: x\r\nRange: %s\r\n\r\n"
                   "GET /css/empty.css HTTP/1.1\r\nHost: x\r\n\r\n" % header).encode())
        time.sleep(0.3)  # the server fills the socket and waits
        status, hs, body, _ = r.response()
        self.assertEqual(status, b"HTTP/1.1 206 Partial Content")
        h = {k.lower(): v for k, v in hs}
        m = re.fullmatch(r"multipart/byteranges; boundary=([0-9a-f]{60})", h["content-type"])
        b = m.group(1).encode()
        want = b""
        for i, (a, z) in enumerate(ranges):
            want += (b"\r\n" if i else b"") + b"--" + b + b"\r\nContent-Range: bytes %d-%d/1048576\r\n" % (a, z)
            want += b"Content-Type: application/octet-stream\r\n\r\n" + BIG[a:z + 1]
        want += b"\r\n--" + b + b"--\r\n"
        self.assertEqual(h["content-length"], str(len(want)))
        self.assertEqual(body, want)
        status, hs, body, _ = r.response()
        self.assertEqual((status, body), (b"HTTP/1.1 200 OK", b""))
        s.close()

    def test_files_on_one_connection_stay_framed(self):
        s = connect()
        r = Reader(s)
        s.sendall(b"GET /images/big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=-3\r\n\r\n"
                  b"GET /css/empty.css HTTP/1.1\r\nHost: x\r\n\r\n"
                  b"GET /images/logo.png HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(r.response()[2], BIG[-3:])
        status, hs, body, _ = r.response()
        self.assertEqual((status, body), (b"HTTP/1.1 200 OK", b""))
        self.assertIn(("Content-Length", "0"), hs)
        self.assertTrue(r.response()[2].startswith(b"\x89PNG"))
        s.close()

    def test_small_file_byte_for_byte(self):
        raw = exchange(b"GET /css/small.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        head, sep, body = raw.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        self.assertEqual(lines[0], b"HTTP/1.1 200 OK")
        fields = dict(l.split(b": ", 1) for l in lines[1:])
        self.assertEqual(fields[b"Content-Length"], b"5000")
        self.assertEqual(fields[b"Content-Type"], b"text/css; charset=utf-8")
        self.assertEqual(fields[b"Connection"], b"close")
        self.assertEqual(body, SMALL)  # and nothing after it
        # Ranges of a small file, one and several, on one connection.
        s = connect()
        r = Reader(s)
        s.sendall(b"GET /css/small.css HTTP/1.1\r\nHost: x\r\nRange: bytes=10-19\r\n\r\n"
                  b"GET /css/small.css HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1,-2\r\n\r\n"
                  b"GET /css/small.css HTTP/1.1\r\nHost: x\r\n\r\n")
        status, hs, body, _ = r.response()
        h = {k.lower(): v for k, v in hs}
        self.assertEqual((status, h["content-range"], body),
                         (b"HTTP/1.1 206 Partial Content", "bytes 10-19/5000", SMALL[10:20]))
        status, hs, body, _ = r.response()
        h = {k.lower(): v for k, v in hs}
        b = re.fullmatch(r"multipart/byteranges; boundary=([0-9a-f]{60})", h["content-type"]).group(1).encode()
        want = (b"--" + b + b"\r\nContent-Range: bytes 0-1/5000\r\nContent-Type: text/css; charset=utf-8\r\n\r\n"
                + SMALL[:2] + b"\r\n--" + b + b"\r\nContent-Range: bytes 4998-4999/5000\r\n"
                b"Content-Type: text/css; charset=utf-8\r\n\r\n" + SMALL[-2:] + b"\r\n--" + b + b"--\r\n")
        self.assertEqual((status, body), (b"HTTP/1.1 206 Partial Content", want))
        self.assertEqual(r.response()[2], SMALL)
        s.close()
        line = json.loads([l for l in self.server.log_lines(0, timeout=0) if b"/css/small.css" in l][-1])
        self.assertEqual(line["bytes_out"], 5000)

    def test_small_file_served_as_it_is_now(self):
        path = os.path.join(self.server.site, "css", "changing.css")
        s = connect()
        r = Reader(s)
        for content in [b"short", SMALL * 3, b"", SMALL[:100]]:
            with open(path, "wb") as f:
                f.write(content)
            s.sendall(b"GET /css/changing.css HTTP/1.1\r\nHost: x\r\n\r\n")
            status, hs, body, _ = r.response()
            self.assertEqual(status, b"HTTP/1.1 200 OK")
            self.assertIn(("Content-Length", str(len(content))), hs)
            self.assertEqual(body, content)
        s.close()

    def test_modification_time_ahead_of_the_clock_goes_out_as_the_date(self):
        """A file dated a year ahead is sent with Last-Modified equal to Date;
        that date sent back answers 200, and an edit after it is seen."""
        path = os.path.join(self.server.site, "css", "ahead.css")
        year = 365 * 24 * 3600
        s = connect()
        r = Reader(s)

        def fetch(*fields):
            req = "GET /css/ahead.css HTTP/1.1\r\nHost: x\r\n"
            s.sendall((req + "".join("%s: %s\r\n" % f for f in fields) + "\r\n").encode())
            status, hs, body, _ = r.response()
            dates = [v for k, v in hs if k == "Date"]
            modified = [v for k, v in hs if k == "Last-Modified"]
            self.assertEqual(len(dates), 1, hs)
            return status, dates[0], modified, body

        os.utime(path, (time.time() + year,) * 2)
        status, date, modified, body = fetch()
        self.assertEqual((status, modified, body), (b"HTTP/1.1 200 OK", [date], b"old"))
        self.assertLessEqual(parsedate_to_datetime(date).timestamp(), time.time())
        self.assertEqual(fetch(("If-Modified-Since", date))[::3], (b"HTTP/1.1 200 OK", b"old"))
        given = date
        # Edits: one restored with a time ahead again, one written a second
        # after the date the client holds.
        for content, mtime in [(b"restored", time.time() + year + 60),
                               (b"edited", parsedate_to_datetime(given).timestamp() + 1)]:
            with self.subTest(content):
                with open(path, "wb") as f:
                    f.write(content)
                os.utime(path, (mtime, mtime))
                status, date, modified, body = fetch(("If-Modified-Since", given))
                self.assertEqual((status, body), (b"HTTP/1.1 200 OK", content))
                # Ahead of the server's own clock, as its Date shows it (the
                # second may have turned since, on either side), the file
                # goes out dated as the answer.
                if mtime > parsedate_to_datetime(date).timestamp():
                    self.assertEqual(modified, [date])
                else:
                    self.assertEqual(modified, [formatdate(mtime, usegmt=True)])
        # Back in the past, the file's own time is sent again.
        os.utime(path, (1e9, 1e9))
        self.assertEqual(fetch()[::2], (b"HTTP/1.1 200 OK", ["Sun, 09 Sep 2001 01:46:40 GMT"]))
        s.close()

    def test_names(self):
        cases = [
            ("/images", "HTTP/1.1 301 Moved Permanently", "/images/"),
            ("/images?x=1", "HTTP/1.1 301 Moved Permanently", "/images/"),
            ("/images/sub", "HTTP/1.1 301 Moved Permanently", "/images/sub/"),
            ("/images/sub/", "HTTP/1.1 200 OK", None),
            ("/images/", "HTTP/1.1 404 Not Found", None),
            ("/images//logo.png", "HTTP/1.1 404 Not Found", None),
            ("/images/../views/index.html", "HTTP/1.1 404 Not Found", None),
            ("/images/%2e%2e/views/index.html", "HTTP/1.1 404 Not Found", None),
            ("/images/./logo.png", "HTTP/1.1 200 OK", None),
            ("/images/logo.png/", "HTTP/1.1 200 OK", None),
            ("/images/%25zz", "HTTP/1.1 500 Internal Server Error", None),
        ]
        for path, status, location in cases:
            with self.subTest(path):
                got, h, body, _ = get(path)
                self.assertEqual(got, status)
                self.assertEqual(h.get("location"), location)
                if status.endswith("301 Moved Permanently"):
                    self.assertEqual(body, b"")
        line = [l for l in self.server.log_lines(0, timeout=0) if b"%25zz" in l][-1]
        self.assertIn(b'"error":"failed to unescape path variable: invalid URL escape \\"%zz\\""', line)


if __name__ == "__main__":
    unittest.main()
