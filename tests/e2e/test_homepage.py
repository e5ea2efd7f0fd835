"""The home page over HTTP: framing by size and version, render failures."""

import json
import unittest

from harness import Server, ServerTest, Reader, connect, exchange, get, make_site


def page(n):
    return {"index.html": '{{define "index"}}' + "a" * n + "{{end}}"}


class Framing(unittest.TestCase):
    def test_sizes_and_versions(self):
        cases = [
            # size, version, expected framing
            (0, "HTTP/1.1", "length"),
            (2048, "HTTP/1.1", "length"),
            (2049, "HTTP/1.1", "chunked"),
            (0, "HTTP/1.0", "length"),
            (2048, "HTTP/1.0", "length"),
            (2049, "HTTP/1.0", "close"),
        ]
        for size in (0, 2048, 2049):
            srv = Server(make_site(views=page(size)))
            try:
                srv.wait_listening()
                for n, version, framing in cases:
                    if n != size:
                        continue
                    with self.subTest(size=n, version=version):
                        status, h, body, got = get("/", version=version)
                        self.assertEqual(status, version + " 200 OK")
                        self.assertEqual(h["content-type"], "text/html; charset=UTF-8")
                        self.assertEqual(body, b"a" * n)
                        self.assertEqual(got, framing)
                        if framing == "length":
                            self.assertEqual(h["content-length"], str(n))
                        else:
                            self.assertNotIn("content-length", h)
            finally:
                srv.stop()


class ExamplePage(ServerTest):
    def test_example_home_page(self):
        status, h, body, _ = get("/?pretty")
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(h["content-type"], "text/html; charset=UTF-8")
        self.assertIn(b'<link rel="stylesheet" href="/css/site.css">', body)
        self.assertIn(b'<img src="/images/logo.png"', body)
        self.assertIn(b"<title>Welcome to the porch</title>", body)
        self.assertNotIn(b"{{", body)


class RenderFailures(unittest.TestCase):
    def test_failures_answer_500_without_partial_output(self):
        cases = [
            ("no index definition", {"index.html": "just text"}, '\\"index\\" is undefined'),
            ("field on empty data", {"a.html": '{{define "index"}}' + "x" * 5000 + "{{.Title}}{{end}}"},
             "Title"),
            ("undefined template", {"a.html": '{{define "index"}}{{template "nope"}}{{end}}'}, "nope"),
        ]
        for name, views, in_error in cases:
            with self.subTest(name):
                srv = Server(make_site(views=views))
                try:
                    srv.wait_listening()
                    for _ in range(2):  # the same answer request after request
                        status, h, body, framing = get("/")
                        self.assertEqual(status, "HTTP/1.1 500 Internal Server Error")
                        self.assertEqual(body, b'{"message":"Internal Server Error"}\n')
                        self.assertEqual(h["content-length"], "36")
                    lines = srv.log_lines(2)
                    line = json.loads(lines[-1])
                    self.assertEqual(line["status"], 500)
                    self.assertIn(in_error.replace('\\"', '"'), line["error"])
                    self.assertNotIn(b"xxxxx", srv.stdout().split(b"http server started")[0][-10:])
                finally:
                    srv.stop()


if __name__ == "__main__":
    unittest.main()
