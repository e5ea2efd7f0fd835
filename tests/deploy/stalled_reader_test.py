"""Three porch instances behind HAProxy, the log reader of one stopped under
load: HAProxy takes that instance out of the rotation within a bound, and no
request fails or is lost.

Usage: stalled_reader_test.py PORCH_BINARY SOURCE_DIR

The set-up of the scale-out test (netns.Cluster), except that each instance
writes its log into a pipe read by a process of its own (cat, appending to
the log file), as the journal reads a service's standard output. Beside
HAProxy run load.py's 16 keep-alive connections and a probe: a new
connection every 50 ms, each asking for /css/site.css once. A few seconds
into the load the reader of the middle instance is stopped (SIGSTOP): once
the pipe is full porch waits on its log line before each response, health
checks included. It is let go (SIGCONT) STALL seconds later, and the load
goes on for a few seconds after HAProxy has the instance UP again. Checks:
  - HAProxy marks the instance DOWN within MARK_DOWN seconds of the stop,
    and sends it no request from then until it is UP again;
  - no request failed: every answer, load and probes, a 200 with the
    expected body, and every request HAProxy logged complete;
  - nothing was lost: each instance's log holds exactly the responses
    HAProxy got from it, matched by request id, the stalled one's included;
  - the stalled instance served again once it was UP.
Prints the figures: time to mark down, the probes and load requests that
waited (how many, how long) and where they went.
Exits 77 (skipped) when network namespaces cannot be made or HAProxy is
missing.
"""

import json
import subprocess
import os
import signal
import sys
import time

from netns import Cluster, Complete, Main, ReadHaproxyLog, ReadPorchLog, ServerStates, WaitFor

BEFORE = 3.0  # seconds of load before the reader is stopped
STALL = 6.0  # seconds the reader stays stopped
AFTER = 3.0  # seconds of load once the instance is UP again
STALLED = 1  # index of the instance whose reader is stopped: the middle one
MARK_DOWN = 2.5  # seconds from the stop within which HAProxy must have it DOWN
SLOW = 0.5  # seconds: an answer that took longer waited on the stalled log

# One new connection every EVERY seconds, each asking for PATH once and
# closing; on SIGUSR1 it stops and prints, as JSON, each probe's start,
# duration and outcome ("ok", or why not).
PROBE = r"""
import json, signal, socket, sys, threading, time
host, port, every, path, expected = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5]
body = open(expected, "rb").read()
stop = threading.Event()
signal.signal(signal.SIGUSR1, lambda *_: stop.set())
results, lock, threads = [], threading.Lock(), []
def Probe():
    start = time.time()
    try:
        with socket.create_connection((host, port), timeout=60) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: probe\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        head, _, got = data.partition(b"\r\n\r\n")
        outcome = "ok" if head.startswith(b"HTTP/1.1 200 ") and got == body else f"answer {head[:40]!r}"
    except OSError as e:
        outcome = str(e) or type(e).__name__
    with lock:
        results.append({"start": start, "took": time.time() - start, "outcome": outcome})
while not stop.wait(every):
    threads.append(threading.Thread(target=Probe))
    threads[-1].start()
for t in threads:
    t.join()
json.dump(results, sys.stdout)
"""


def Check(run, porch, source, haproxy, tmp):
    site = os.path.join(source, "example")
    cluster = Cluster(run, porch, source, haproxy, tmp, site, piped=True)
    names = cluster.names
    stalled = names[STALLED]
    instances, balancer = cluster.Start()
    css = os.path.join(site, "css", "site.css")
    with open(css, "rb") as f:
        expected = {"/css/site.css": f.read(), "/": cluster.HomePage()}

    start = time.time()
    load = cluster.Load(expected)
    probe = run.StartIn(cluster.lb, [sys.executable, "-c", PROBE, "127.0.0.1", "80", "0.05", "/css/site.css", css],
                        stdout=subprocess.PIPE)
    time.sleep(max(0, start + BEFORE - time.time()))
    reader = cluster.readers[STALLED]
    reader.send_signal(signal.SIGSTOP)
    stoppedAt = time.time()
    downAt = None
    while time.time() < stoppedAt + STALL:
        if downAt is None and ServerStates(tmp)[stalled] == "DOWN":
            downAt = time.time()
        time.sleep(0.02)
    reader.send_signal(signal.SIGCONT)
    resumedAt = time.time()
    WaitFor(f"{stalled} UP again", lambda: ServerStates(tmp)[stalled] == "UP", 10)
    upAt = time.time()
    time.sleep(AFTER)
    for p in (probe, load):
        p.send_signal(signal.SIGUSR1)
    probes = json.loads(probe.communicate()[0])
    result = json.loads(load.communicate()[0])
    balancer.send_signal(signal.SIGUSR1)  # soft stop: finishes and logs every request first
    balancer.wait(timeout=10)
    if any(p.poll() is not None for p in instances):
        raise SystemExit("an instance ended during the test")

    logged, others = ReadHaproxyLog(cluster.hlog)
    return Verify(result, probes, logged, others, cluster.logs, names, start, stoppedAt, downAt, resumedAt, upAt)


def Verify(result, probes, logged, others, logs, names, start, stoppedAt, downAt, resumedAt, upAt):
    problems = []
    requests = logged[3:]  # the load's and the probes'; before them, the three home pages fetched once
    stalled = names[STALLED]
    at = lambda t: f"+{t - start:.2f}s"
    print(f"reader of {stalled} stopped at {at(stoppedAt)}, let go at {at(resumedAt)}; "
          f"{stalled} UP again at {at(upAt)}")
    if downAt is None:
        problems.append(f"HAProxy did not mark {stalled} DOWN within the {STALL:.0f} s its log was stalled")
    else:
        print(f"{stalled} marked DOWN {downAt - stoppedAt:.2f} s after its reader was stopped")
        if downAt - stoppedAt > MARK_DOWN:
            problems.append(f"{stalled} was marked DOWN {downAt - stoppedAt:.2f} s after the stop, "
                            f"more than {MARK_DOWN:.0f} s")

    complete = [r for r in requests if Complete(r)]
    failed = [p for p in probes if p["outcome"] != "ok"]
    slowProbes = [p for p in probes if p["took"] > SLOW]
    slowRequests = [r for r in complete if r["active"] > SLOW]
    print(f"load: sent {result['sent']}, good {result['good']}, failed {len(result['failures'])}; "
          f"probes: {len(probes)}, failed {len(failed)}")
    Waits("probes", slowProbes, lambda p: p["took"], lambda p: p["start"], at)
    Waits("requests (HAProxy's times)", slowRequests, lambda r: r["active"], lambda r: r["accept"], at)
    print("slow requests by server: " + ", ".join(
        f"{n} {sum(1 for r in slowRequests if r['server'] == n)}" for n in names))
    for f in result["failures"][:10]:
        print(f"  load failed at {at(f['time'])}: {f['path']}: {f['reason']}")
    for p in failed[:10]:
        print(f"  probe at {at(p['start'])} failed: {p['outcome']}")
    for r in requests:
        if not Complete(r):
            print(f"  not complete: {r['server']} status {r['status']} state {r['term']} {r['request']}")
    for line in others:
        print(f"  haproxy: {line}")
    if result["failures"] or failed:
        problems.append(f"{len(result['failures'])} load requests and {len(failed)} probes failed")
    if len(complete) != len(requests) or len(complete) != result["good"] + len(probes):
        problems.append(f"HAProxy logged {len(requests)} requests, {len(complete)} complete; the load got "
                        f"{result['good']} answers and the probes {len(probes)}")

    # Out of the rotation from the mark-down until UP again (a request
    # received just before may be dispatched just after).
    if downAt is not None:
        sent = [r for r in requests if r["server"] == stalled and downAt + 0.1 < r["accept"] < upAt - 0.1]
        if sent:
            problems.append(f"{len(sent)} requests went to {stalled} while it was DOWN")
    if not any(r["server"] == stalled and r["accept"] > upAt for r in complete):
        problems.append(f"{stalled} served nothing once UP again")

    # Nothing lost: each instance logged exactly the responses HAProxy got
    # from it.
    for i, name in enumerate(names):
        ids, checks, torn = ReadPorchLog(logs[i])
        got = {r["id"] for r in logged if r["server"] == name and Complete(r)}
        print(f"{name}: {len(ids)} request lines, HAProxy got {len(got)} responses from it, {checks} health checks")
        if torn or {rid for rid, _ in ids} != got or len(ids) != len(got):
            problems.append(f"{name}: its log ({len(ids)} lines, {torn} not JSON) is not the {len(got)} "
                            "responses HAProxy got from it")

    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


def Waits(what, slow, took, began, at):
    """Prints how many of `what` took longer than SLOW, how long, and when."""
    if not slow:
        print(f"slow {what} (over {SLOW} s): none")
        return
    waits = sorted(took(x) for x in slow)
    print(f"slow {what} (over {SLOW} s): {len(slow)}, waiting {waits[0]:.2f}-{waits[-1]:.2f} s, "
          f"sent {at(min(began(x) for x in slow))} to {at(max(began(x) for x in slow))}")


if __name__ == "__main__":
    sys.exit(Main(Check, "porch-stalled-"))
