"""Three porch instances behind HAProxy, one killed and restarted under load.

Usage: scaleout_test.py PORCH_BINARY SOURCE_DIR

Each instance runs in a network namespace of its own, on its fixed port 5000
at its own address, joined by a veth pair to the balancer's namespace, where
HAProxy runs with deploy/haproxy.cfg (its global section replaced so that it
logs to a file and runs in the foreground, and its server addresses set to
the instances'). The load generator (load.py: 16 keep-alive connections
asking for /css/site.css and / in turn) runs beside HAProxy. One instance is
killed with SIGKILL 7 s into the load and started again at 14 s; the load
stops 6 s after HAProxy has it UP again. Checks:
  - the client's good answers are exactly HAProxy's complete responses, and
    no request failed apart from a handful near the kill (cut off
    mid-response on the killed instance, which HAProxy cannot repeat);
  - the request logs of the three instances add up exactly to the responses
    HAProxy got from each, matched one by one by the request id HAProxy adds;
    the only other lines allowed are the killed instance's last ones, for
    requests it logged and then died with (cut off, or retried elsewhere);
  - while it was down the others served everything, and it served again
    after its restart.
Exits 77 (skipped) when network namespaces cannot be made or HAProxy is
missing. Namespaces are held by processes, never named, and every process
the test starts dies with it.
"""

import json
import os
import signal
import sys
import time

from netns import Cluster, Complete, Main, ReadHaproxyLog, ReadPorchLog, Started, StatsCommand, ServerStates, WaitFor

KILL_AT = 7.0  # seconds into the load
RESTART_AT = 14.0
AFTER_UP = 6.0  # seconds of load once the restarted instance is UP again
KILLED = 1  # index of the instance that is killed: the middle one
HANDFUL = 5  # client-visible failures allowed, all mid-response on the killed one


def Check(run, porch, source, haproxy, tmp):
    site = os.path.join(source, "example")
    cluster = Cluster(run, porch, source, haproxy, tmp, site)
    names, logs = cluster.names, cluster.logs
    instances, balancer = cluster.Start()
    with open(os.path.join(site, "css", "site.css"), "rb") as f:
        expected = {"/css/site.css": f.read(), "/": cluster.HomePage()}

    start = time.time()
    load = cluster.Load(expected)
    time.sleep(max(0, start + KILL_AT - time.time()))
    instances[KILLED].send_signal(signal.SIGKILL)
    instances[KILLED].wait()
    killedAt = time.time()
    time.sleep(max(0, start + RESTART_AT - time.time()))
    instances[KILLED] = cluster.StartPorch(KILLED)
    restartedAt = time.time()
    WaitFor(f"{names[KILLED]} to listen again", lambda: Started(logs[KILLED]) == 2, 10)
    WaitFor(f"{names[KILLED]} UP again", lambda: ServerStates(tmp)[names[KILLED]] == "UP", 10)
    upAgainAt = time.time()
    time.sleep(AFTER_UP)
    load.send_signal(signal.SIGUSR1)
    result = json.loads(load.communicate()[0])
    info = dict(line.split(": ", 1) for line in StatsCommand(tmp, "show info").splitlines() if ": " in line)
    balancer.send_signal(signal.SIGUSR1)  # soft stop: finishes and logs every request first
    balancer.wait(timeout=10)

    logged, others = ReadHaproxyLog(cluster.hlog)
    if [r["request"] for r in logged[:3]] != ["GET / HTTP/1.1"] * 3:
        raise SystemExit("HAProxy's log does not begin with the three home pages")
    return Verify(result, logged, others, int(info.get("DroppedLogs", "0")), logs, names, killedAt, restartedAt,
                  upAgainAt, start)


def Verify(result, logged, others, dropped, logs, names, killedAt, restartedAt, upAgainAt, start):
    problems = []
    failures = result["failures"]
    requests = logged[3:]  # the load's; before them, the three home pages fetched once
    complete = [r for r in requests if Complete(r)]
    cut = [r for r in requests if not Complete(r)]

    print(f"requests sent {result['sent']}, good {result['good']}, failed {len(failures)}")
    for f in failures:
        print(f"  failed at +{f['time'] - start:.3f}s: {f['path']}: {f['reason']}")
    print(f"HAProxy: {len(requests)} request lines, {len(complete)} complete, "
          f"{sum(1 for r in requests if r['retries'])} retried ({sum(r['retries'] for r in requests)} retries, "
          f"{sum(1 for r in requests if r['redispatched'])} redispatched)")
    for r in cut:
        print(f"  not complete: {r['server']} status {r['status']} state {r['term']} {r['request']}")
    for line in others:
        print(f"  haproxy: {line}")

    # The client's view and HAProxy's agree. (HAProxy may close a client's
    # connection without a log line when a reused server connection dies
    # and the request is not retried, so only complete ones must match.)
    if dropped:
        problems.append(f"HAProxy dropped {dropped} log lines")
    if len(complete) != result["good"] or len(requests) > result["sent"]:
        problems.append(f"the client sent {result['sent']} requests and got {result['good']} answers; "
                        f"HAProxy logged {len(requests)}, {len(complete)} of them complete")
    if len(failures) > HANDFUL:
        problems.append(f"{len(failures)} requests failed")
    for f in failures:
        if abs(f["time"] - killedAt) > 2:
            problems.append(f"a request failed away from the kill: {f}")
    for r in cut:
        if r["server"] != names[KILLED] or abs(r["accept"] - killedAt) > 2:
            problems.append(f"a request failed away from the kill: {r}")

    # Each porch line is a response HAProxy got from that instance, matched
    # by id, or a request the killed instance logged and then died with (a
    # memory answer's line is written before the response leaves): cut off
    # mid-response, or retried elsewhere because nothing had come back. A
    # file answer's line is written once its body has left, so the killed
    # instance may also have sent a few whole responses it never logged, or
    # logged the last of them only in part.
    final = {r["id"]: r for r in logged}
    for i, name in enumerate(names):
        ids, checks, torn = ReadPorchLog(logs[i])
        fromIt = sum(1 for r in final.values() if r["server"] == name and Complete(r))
        loggedIds = set(rid for rid, _ in ids)
        unlogged = [r for r in final.values()
                    if r["server"] == name and Complete(r) and r["id"] not in loggedIds]
        if i == KILLED:
            late = [r for r in unlogged if abs(r["accept"] - killedAt) <= 2]
            if len(late) == len(unlogged) and len(late) <= HANDFUL and torn <= 1:
                fromIt -= len(late)
            if late:
                print(f"{name}: {len(late)} responses sent whole but not logged before the kill")
        if torn and (i != KILLED or torn > 1):
            problems.append(f"{name}: {torn} log lines are not JSON")
        matched, inflight, lives = 0, 0, [0, 0, 0]
        for rid, life in ids:
            lives[life] += 1
            r = final.get(rid)
            if r is not None and r["server"] == name and Complete(r):
                matched += 1
            elif i == KILLED and life == 1 and r is not None and (r["server"] == name or r["retries"]):
                inflight += 1
        stray = len(ids) - matched - inflight
        split = f" ({lives[1]} before the kill, {lives[2]} after the restart)" if i == KILLED else ""
        print(f"{name}: {len(ids)} request lines{split}, HAProxy got {fromIt} responses from it, "
              f"{inflight} lines in flight at the kill, {checks} health checks")
        if matched != fromIt or stray:
            problems.append(f"{name}: its log has {matched} of the {fromIt} responses HAProxy got from it"
                            f" and {stray} lines HAProxy has no response for")
        if len(set(rid for rid, _ in ids)) != len(ids):
            problems.append(f"{name} logged one request id twice")

    down = [r for r in complete if killedAt < r["accept"] < restartedAt]
    after = [r for r in complete if r["accept"] > upAgainAt]
    for i, name in enumerate(names):
        inDown = sum(1 for r in down if r["server"] == name)
        inAfter = sum(1 for r in after if r["server"] == name)
        print(f"{name}: {inDown} responses while {names[KILLED]} was down, {inAfter} after it was UP again")
        if i == KILLED and inDown:
            problems.append(f"{name} answered while it was down")
        if i != KILLED and not inDown:
            problems.append(f"{name} took none of the traffic while {names[KILLED]} was down")
        if not inAfter:
            problems.append(f"{name} served nothing after {names[KILLED]} was UP again")

    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(Main(Check, "porch-scaleout-"))
