"""Standard output as a pipe: long lines stay whole, and a reader that goes
away ends the process by the broken-pipe signal, while a client that goes
away does not."""

import json
import os
import signal
import subprocess
import threading
import time
import unittest

from harness import BIN, connect, keep_alive_clients, make_site, wait_port_free, exchange


class PipedOutput(unittest.TestCase):
    def start(self, files=None):
        wait_port_free()
        self.site = make_site(files=files)
        self.proc = subprocess.Popen([BIN], cwd=self.site, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop)
        head = b""
        while b"http server started on" not in head:
            b = os.read(self.proc.stdout.fileno(), 4096)
            self.assertTrue(b, "porch exited before listening")
            head += b

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self.proc.stdout.closed:
            self.proc.stdout.close()

    def test_long_lines_from_concurrent_requests_stay_whole(self):
        self.start()
        received = []

        def drain():  # a slow reader keeps the pipe full
            while True:
                b = os.read(self.proc.stdout.fileno(), 1024)
                if not b:
                    return
                received.append(b)
                time.sleep(0.0002)
        reader = threading.Thread(target=drain, daemon=True)
        reader.start()

        keep_alive_clients(8, 10, lambda k, i: b"GET /long/%d/%d/%s HTTP/1.1\r\nHost: x\r\n\r\n"
                           % (k, i, bytes([97 + k]) * 30000))
        deadline = time.time() + 10
        while b"".join(received).count(b"\n") < 80 and time.time() < deadline:
            time.sleep(0.05)
        lines = b"".join(received).split(b"\n")[:-1]
        self.assertEqual(len(lines), 80)
        for raw in lines:
            self.assertTrue(json.loads(raw)["uri"].startswith("/long/"))

    def test_gone_reader_ends_the_process_and_a_gone_client_does_not(self):
        self.start(files={"images/big.bin": b"\0" * (8 << 20)})
        s = connect()
        s.sendall(b"GET /images/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        s.recv(100)
        s.close()  # the rest of the file meets a closed socket
        status = exchange(b"GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").split(b"\r\n")[0]
        self.assertEqual(status, b"HTTP/1.1 404 Not Found")
        self.assertIsNone(self.proc.poll())

        self.proc.stdout.close()
        try:
            exchange(b"GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        except OSError:
            pass
        self.assertEqual(self.proc.wait(10), -signal.SIGPIPE)


if __name__ == "__main__":
    unittest.main()
