"""Load through a balancer: keep-alive GET requests on many connections.

Usage: load.py HOST PORT SECONDS PROCESSES THREADS EXPECTED.json

EXPECTED.json maps each path to ask for to the body it must answer with.
Each thread holds one connection and asks for the paths in turn until the
time is up or SIGUSR1 arrives; a request counts as sent once it is written, as good when a 200
with exactly the expected body came back, and as failed otherwise (the
connection is then dropped and made again). Prints one JSON object: sent,
good, and the failures with their time and reason.
"""

import json
import multiprocessing
import signal
import socket
import sys
import threading
import time


class Failure(Exception):
    pass


def ReadHead(sock, buf):
    """Returns (status, headers dict, rest of buf) once a response head is in."""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise Failure("closed before a response" if not buf else "closed in the head")
        buf += chunk
    head, _, rest = buf.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ", 2)[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, rest


def ReadExactly(sock, buf, n):
    while len(buf) < n:
        chunk = sock.recv(65536)
        if not chunk:
            raise Failure("closed in the body")
        buf += chunk
    return buf[:n], buf[n:]


def ReadLine(sock, buf):
    while b"\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise Failure("closed in the body")
        buf += chunk
    line, _, rest = buf.partition(b"\r\n")
    return line, rest


def ReadBody(sock, headers, buf):
    if "content-length" in headers:
        return ReadExactly(sock, buf, int(headers["content-length"]))
    if headers.get("transfer-encoding", "").lower() != "chunked":
        raise Failure("response without framing")
    body = b""
    while True:
        line, buf = ReadLine(sock, buf)
        size = int(line.split(b";")[0], 16)
        if size == 0:
            _, buf = ReadLine(sock, buf)  # no trailers are sent
            return body, buf
        data, buf = ReadExactly(sock, buf, size + 2)
        body += data[:size]


def Worker(host, port, deadline, stop, expected, out, lock):
    paths = list(expected)
    requests = [f"GET {p} HTTP/1.1\r\nHost: {host}\r\nUser-Agent: porch-load\r\n\r\n".encode() for p in paths]
    sent = good = 0
    failures = []
    sock = None
    buf = b""
    i = 0
    while time.time() < deadline and not stop.is_set():
        k = i % len(paths)
        i += 1
        try:
            if sock is None:
                sock = socket.create_connection((host, port), timeout=10)
                buf = b""
            sock.sendall(requests[k])
            sent += 1
            status, headers, buf = ReadHead(sock, buf)
            body, buf = ReadBody(sock, headers, buf)
            if status != 200:
                raise Failure(f"status {status}")
            if body != expected[paths[k]]:
                raise Failure(f"body of {len(body)} bytes differs")
            good += 1
        except (Failure, OSError, ValueError) as e:
            failures.append({"time": time.time(), "path": paths[k], "reason": str(e) or type(e).__name__})
            if sock is not None:
                sock.close()
            sock = None
    if sock is not None:
        sock.close()
    with lock:
        out["sent"] += sent
        out["good"] += good
        out["failures"].extend(failures)


def Process(host, port, deadline, stop, expected, threads, queue):
    signal.signal(signal.SIGUSR1, signal.SIG_IGN)  # the parent's to handle
    out = {"sent": 0, "good": 0, "failures": []}
    lock = threading.Lock()
    pool = [threading.Thread(target=Worker, args=(host, port, deadline, stop, expected, out, lock))
            for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    queue.put(out)


def main():
    host, port, seconds, processes, threads, expected_file = sys.argv[1:7]
    with open(expected_file) as f:
        expected = {p: body.encode("latin-1") for p, body in json.load(f).items()}
    deadline = time.time() + float(seconds)
    stop = multiprocessing.Event()
    signal.signal(signal.SIGUSR1, lambda *_: stop.set())
    queue = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=Process, args=(host, int(port), deadline, stop, expected, int(threads),
                                                           queue))
             for _ in range(int(processes))]
    for p in procs:
        p.start()
    total = {"sent": 0, "good": 0, "failures": []}
    for _ in procs:
        part = queue.get()
        total["sent"] += part["sent"]
        total["good"] += part["good"]
        total["failures"].extend(part["failures"])
    for p in procs:
        p.join()
    json.dump(total, sys.stdout)


if __name__ == "__main__":
    main()
