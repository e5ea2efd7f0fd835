"""Start-up: the banner, the listening message, the port-in-use exit, and the
template-loading failure."""

import json
import socket
import unittest

from harness import Server, make_site, get, PORT, wait_port_free


class StartUp(unittest.TestCase):
    def test_banner_then_listening_message_without_escapes(self):
        srv = Server(make_site(), args=["--ignored", "-x"])
        try:
            srv.wait_listening()
            out = srv.stdout()
            self.assertTrue(out.startswith(b"\n"), out[:40])
            self.assertNotIn(b"\x1b", out)
            self.assertIn(b"v0.1.0\n", out)
            self.assertIn("⇨ http server started on [::]:5000\n".encode(), out)
            # The banner comes before the listening message, which is the last text so far.
            self.assertTrue(out.endswith("⇨ http server started on [::]:5000\n".encode()))
            status, _, _, _ = get("/")
            self.assertEqual(status, "HTTP/1.1 200 OK")
        finally:
            srv.stop()

    def test_port_in_use_prints_banner_and_one_fatal_line(self):
        wait_port_free()
        blocker = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("::", PORT))
        blocker.listen(1)
        try:
            srv = Server(make_site(), port_must_be_free=False)
            code = srv.wait_exit()
            out = srv.stdout()
        finally:
            srv.stop()
            blocker.close()
        self.assertEqual(code, 1)
        self.assertNotIn(b"http server started", out)
        self.assertNotIn(b"\x1b", out)
        banner, fatal = out.rsplit(b"\n", 2)[0], out.rsplit(b"\n", 2)[1]
        self.assertIn(b"v0.1.0", banner)
        line = json.loads(fatal)
        self.assertEqual(list(line), ["time", "level", "prefix", "file", "line", "message"])
        self.assertEqual(line["level"], "FATAL")
        self.assertEqual(line["prefix"], "porch")
        self.assertEqual(line["message"], "listen tcp :5000: bind: address already in use")
        self.assertNotIn("/", line["file"])
        self.assertIsInstance(line["line"], str)
        self.assertTrue(line["line"].isdigit())

    def test_template_failures_exit_2_before_anything_is_written(self):
        cases = [
            ("no views", None, "pattern matches no files: `views/*.html`"),
            ("only other names", {"notes.txt": "x", "index.HTML": "y"},
             "pattern matches no files: `views/*.html`"),
            ("parse error", {"a.html": "{{define \"index\"}}x{{end}}", "b.html": "line1\n{{if}}"},
             "template: b.html:2:"),
            ("duplicate definition", {"a.html": "{{define \"index\"}}x{{end}}\n{{define \"index\"}}y{{end}}"},
             "template: a.html:2:"),
        ]
        for name, views, want in cases:
            with self.subTest(name):
                site = make_site(views=views or {}, base=None)
                if views is None:
                    import shutil, os
                    shutil.rmtree(os.path.join(site, "views"))
                srv = Server(site)
                code = srv.wait_exit()
                out, err = srv.stdout(), srv.stderr()
                srv.stop()
                self.assertEqual(code, 2)
                self.assertEqual(out, b"")
                self.assertTrue(err.startswith(b"panic: "), err)
                self.assertIn(want.encode(), err.split(b"\n")[0])
                self.assertEqual(err.split(b"\n")[1], b"")

    def test_directory_named_like_a_template_is_a_read_error(self):
        import os
        site = make_site(views={"index.html": "{{define \"index\"}}x{{end}}"}, base=None)
        os.mkdir(os.path.join(site, "views", "x.html"))
        srv = Server(site)
        code = srv.wait_exit()
        err = srv.stderr()
        srv.stop()
        self.assertEqual(code, 2)
        self.assertIn(b"views/x.html", err.split(b"\n")[0])
        self.assertIn(b"is a directory", err.split(b"\n")[0])


if __name__ == "__main__":
    unittest.main()
