"""Three porch instances behind HAProxy, all restarted one after another
under load by deploy/rolling-restart, without a request lost.

Usage: rolling_restart_test.py PORCH_BINARY SOURCE_DIR

The set-up of the scale-out test (netns.Cluster), on a copy of the example
site with a 1 MiB file added. load.py's 16 keep-alive connections ask for
/css/site.css, / and /images/big.bin in turn. After a few seconds of load,
deploy/rolling-restart restarts the three instances over HAProxy's stats
socket, with a command that has the test end the instance with SIGTERM (as
systemd stops a service) and start it again; the load goes on for a few
seconds after the last one is back. Checks:
  - no request failed: every answer a 200 with the expected body, byte for
    byte, and every request HAProxy logged complete, none retried;
  - the request logs of the three instances hold exactly the responses
    HAProxy got from each, matched one by one by the request id HAProxy
    adds, and their counts are HAProxy's own counters (2xx responses per
    server);
  - each instance was restarted once and served before and after it;
  - afterwards, with the load stopped, rolling-restart refuses what would
    cost requests or leave the site without a server: an unknown server, a
    restart while no other server is ready, and a failed restart command
    (which leaves the server drained).
Prints the figures: requests, per-instance counts, how long each instance
was out of rotation and how long its process was gone.
Exits 77 (skipped) when network namespaces cannot be made or HAProxy is
missing.
"""

import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

from netns import Cluster, Complete, Main, ReadHaproxyLog, ReadPorchLog, Started, StatsCommand, WaitFor

BEFORE = 3.0  # seconds of load before the restarts
AFTER = 3.0  # seconds of load after the last instance is back
BIG = 1 << 20  # bytes of the large file

# The restart command given to rolling-restart: asks the test, over a UNIX
# socket, to restart instance N, and returns once the new process runs.
RESTART_CLIENT = """
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\\n")
sys.exit(0 if s.makefile().readline() == "started\\n" else 1)
"""


class Supervisor:
    """Restarts instances on request, like systemctl restart: SIGTERM, wait
    for the end, start again. Records when each process ended and when its
    successor listened."""

    def __init__(self, cluster, instances, path):
        self.cluster, self.instances = cluster, instances
        self.gone = {}  # instance index: (ended at, listening again at)
        self.server = socket.socket(socket.AF_UNIX)
        self.server.bind(path)
        self.server.listen()
        threading.Thread(target=self.Serve, daemon=True).start()

    def Serve(self):
        while True:
            conn, _ = self.server.accept()
            with conn:
                i = int(conn.makefile().readline()) - 1
                self.instances[i].send_signal(signal.SIGTERM)
                self.instances[i].wait()
                ended = time.time()
                lives = Started(self.cluster.logs[i])
                self.instances[i] = self.cluster.StartPorch(i)
                conn.sendall(b"started\n")
                WaitFor(f"{self.cluster.names[i]} to listen again",
                        lambda: Started(self.cluster.logs[i]) == lives + 1, 10)
                self.gone[i] = (ended, time.time())


def Check(run, porch, source, haproxy, tmp):
    site = os.path.join(tmp, "site")
    shutil.copytree(os.path.join(source, "example"), site)
    big = random.Random(17).randbytes(BIG)
    with open(os.path.join(site, "images", "big.bin"), "wb") as f:
        f.write(big)
    cluster = Cluster(run, porch, source, haproxy, tmp, site)
    names, logs = cluster.names, cluster.logs
    instances, balancer = cluster.Start()
    with open(os.path.join(site, "css", "site.css"), "rb") as f:
        expected = {"/css/site.css": f.read(), "/": cluster.HomePage(), "/images/big.bin": big}

    supervisor = Supervisor(cluster, instances, os.path.join(tmp, "restart.sock"))
    with open(os.path.join(tmp, "restart.py"), "w") as f:
        f.write(RESTART_CLIENT)
    command = f"{sys.executable} {tmp}/restart.py {tmp}/restart.sock {{n}}"

    start = time.time()
    load = cluster.Load(expected)
    time.sleep(BEFORE)
    restart = subprocess.run([os.path.join(source, "deploy", "rolling-restart"), "-s", f"{tmp}/stats.sock",
                              "-c", command], capture_output=True, text=True, timeout=120)
    print(restart.stdout, end="")
    time.sleep(AFTER)
    load.send_signal(signal.SIGUSR1)
    result = json.loads(load.communicate()[0])
    counted = {}
    lines = StatsCommand(tmp, "show stat").splitlines()
    fields = lines[0].lstrip("# ").split(",")
    for line in lines[1:]:
        row = dict(zip(fields, line.split(",")))
        if row.get("pxname") == "porch" and row.get("svname") in names:
            counted[row["svname"]] = int(row["hrsp_2xx"])
    info = dict(line.split(": ", 1) for line in StatsCommand(tmp, "show info").splitlines() if ": " in line)
    refused = Refusals(source, tmp)
    balancer.send_signal(signal.SIGUSR1)  # soft stop: finishes and logs every request first
    balancer.wait(timeout=10)

    if restart.returncode != 0:
        print(restart.stderr, end="")
        print(f"FAIL: rolling-restart exited with status {restart.returncode}")
        return 1
    return max(refused, Verify(result, restart.stdout, supervisor.gone, counted, int(info.get("DroppedLogs", "0")),
                               cluster, start))


def AdminState(tmp, server):
    """The server's srv_admin_state in `show servers state`: 0 when ready,
    with the bit 0x08 when drained by hand."""
    lines = StatsCommand(tmp, "show servers state porch").splitlines()
    header = next(line[2:].split() for line in lines if line.startswith("# "))
    for line in lines:
        row = dict(zip(header, line.split()))
        if row.get("srv_name") == server:
            return int(row["srv_admin_state"])
    raise SystemExit(f"HAProxy shows no server {server}")


def Refusals(source, tmp):
    """Cases in which rolling-restart must stop with status 1 and a message,
    without restarting anything (the command given would fail the test if it
    ran where it must not), and the state it must leave porch1 in."""
    script = os.path.join(source, "deploy", "rolling-restart")
    never = "echo ran >&2; exit 3"
    cases = [
        ("an unknown server", [], ["-c", never, "porch9"], "has no server porch9", 0),
        ("no other server ready", ["porch2", "porch3"], ["-c", never, "porch1"], "no other server", 0),
        ("a failed restart", [], ["-c", "exit 7", "porch1"], "exited with status 7; porch1 is left drained", 0x08),
    ]
    problems = 0
    for what, maint, args, message, admin in cases:
        for server in maint:
            StatsCommand(tmp, f"set server porch/{server} state maint")
        r = subprocess.run([script, "-s", f"{tmp}/stats.sock"] + args, capture_output=True, text=True, timeout=30)
        state = AdminState(tmp, "porch1")
        ok = r.returncode == 1 and message in r.stderr and "ran" not in r.stderr and state == admin
        print(f"{'ok:  ' if ok else 'FAIL:'} rolling-restart refuses {what}: status {r.returncode}, "
              f"porch1's admin state {state:#x}: {r.stderr.strip()}")
        problems += not ok
        for server in maint + ["porch1"]:
            StatsCommand(tmp, f"set server porch/{server} state ready")
    return 1 if problems else 0


def Verify(result, restartOutput, gone, counted, dropped, cluster, start):
    problems = []
    names, logs = cluster.names, cluster.logs
    logged, others = ReadHaproxyLog(cluster.hlog)
    failures = result["failures"]

    print(f"requests sent {result['sent']}, good {result['good']}, failed {len(failures)}")
    for f in failures[:20]:
        print(f"  failed at +{f['time'] - start:.3f}s: {f['path']}: {f['reason']}")
    if failures or result["good"] != result["sent"]:
        problems.append(f"{len(failures)} of {result['sent']} requests failed")
    if dropped:
        problems.append(f"HAProxy dropped {dropped} log lines")
    if [r["request"] for r in logged[:3]] != ["GET / HTTP/1.1"] * 3:
        problems.append("HAProxy's log does not begin with the three home pages")
    requests = logged[3:]
    notComplete = [r for r in logged if not Complete(r) or r["retries"]]
    for r in notComplete[:20]:
        print(f"  not complete or retried: {r['server']} status {r['status']} state {r['term']} "
              f"retries {r['retries']} {r['request']}")
    if notComplete:
        problems.append(f"{len(notComplete)} requests in HAProxy's log are not complete or were retried")
    if len(requests) != result["good"]:
        problems.append(f"HAProxy logged {len(requests)} requests of the load, the client got {result['good']}")

    out = {}
    for line in restartOutput.splitlines():
        server, _, rest = line.partition(": ")
        if "out of rotation for " in rest:
            out[server] = float(rest.rsplit(" ", 2)[1])

    total = 0
    for i, name in enumerate(names):
        ids, checks, torn = ReadPorchLog(logs[i])
        theirs = {r["id"] for r in logged if r["server"] == name}
        mine = [rid for rid, _ in ids]
        lives = [sum(1 for _, life in ids if life == n) for n in (1, 2)]
        total += len(mine)
        ended, listening = gone.get(i, (0, 0))
        print(f"{name}: {len(mine)} requests ({lives[0]} before its restart, {lives[1]} after), "
              f"HAProxy got {len(theirs)} responses from it and counted {counted.get(name)} 2xx; "
              f"out of rotation {out.get(name, 0):.3f} s, process gone {listening - ended:.3f} s; "
              f"{checks} health checks")
        if torn:
            problems.append(f"{name}: {torn} log lines are not JSON")
        if Started(logs[i]) != 2 or i not in gone:
            problems.append(f"{name} was not restarted exactly once")
        if name not in out:
            problems.append(f"rolling-restart gave no time out of rotation for {name}")
        if len(set(mine)) != len(mine) or set(mine) != theirs or counted.get(name) != len(mine):
            problems.append(f"{name}: its log and HAProxy's disagree: {len(set(mine) - theirs)} ids only in its log, "
                            f"{len(theirs - set(mine))} only in HAProxy's, {len(mine)} lines, "
                            f"{counted.get(name)} counted")
        if not all(lives):
            problems.append(f"{name} served nothing before or nothing after its restart")
    print(f"the three logs: {total} requests; HAProxy: {len(logged)} responses "
          f"({len(requests)} of the load and 3 home pages), {sum(counted.values())} counted")
    if total != len(logged):
        problems.append(f"the three logs hold {total} requests, HAProxy logged {len(logged)}")
    for line in others:
        if "Server porch/" not in line and "Proxy " not in line:
            print(f"  haproxy: {line}")

    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(Main(Check, "porch-rolling-"))
