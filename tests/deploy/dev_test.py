"""deploy/porch-dev, the edit loop of a site author, with a real porch.

In a network namespace of the test's own where one can be made (so port
5000 is free), porch-dev serves a small site; the test edits its view as
editors do and checks the page and the lines porch-dev prints:

- a save as vim makes it (the old file renamed away, the new one written
  in two writes) shows the new page within a second, after one
  "restarted" line, the old porch gone;
- a view that does not parse, saved by rename: porch's own panic line and
  porch-dev's "exited with status 2" line, and nothing listening;
- the fix: the new page again;
- edits outside views/*.html (a style sheet, a note) and an editor's
  hidden lock file restart nothing;
- views/ replaced by another directory: still watched, the new page;
- SIGTERM, and in a second run Ctrl-C (SIGINT to the process group), end
  porch-dev, porch and inotifywait, and free the port.

Usage: dev_test.py PORCH SOURCE_DIR
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import netns  # noqa: E402

PORCH = os.path.abspath(sys.argv[1])
DEV = os.path.join(SOURCE, "deploy", "porch-dev")
SKIP = 77

if shutil.which("inotifywait") is None:
    print("SKIP: inotifywait is not installed (scripts/setup installs inotify-tools)")
    sys.exit(SKIP)
NETWORK = netns.Isolate(5000)

STARTED = re.compile(r"^porch-dev: serving (.+) on http://localhost:5000/; porch started \(pid (\d+)\)$")
RESTARTED = re.compile(r"^porch-dev: (\S+) changed; porch restarted \(pid (\d+)\)$")
EXITED = "porch-dev: porch exited with status 2; waiting for views/ to change"


def Fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def View(text):
    return '{{define "index"}}<!doctype html><title>t</title><p>%s</p>{{end}}\n' % text


def Page():
    """The body of GET /, or None when nothing listens."""
    try:
        with socket.create_connection(("127.0.0.1", 5000), timeout=5) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                b = s.recv(65536)
                if not b:
                    break
                data += b
    except OSError:
        return None
    return data.split(b"\r\n\r\n", 1)[-1].decode(errors="replace")


def Alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


def Descendants(pid):
    out = []
    try:
        children = open("/proc/%d/task/%d/children" % (pid, pid)).read().split()
    except OSError:
        return out
    for child in children:
        out.append(int(child))
        out += Descendants(int(child))
    return out


RUNNING = []  # every Dev started, ended at the end of the test however it ends


class Dev:
    """porch-dev in `site`, its standard error read line by line."""

    def __init__(self, site, log):
        RUNNING.append(self)
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([DEV, site], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.PIPE,
                                     env=dict(os.environ, PORCH=PORCH), start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stderr:
            with self.cond:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))
                self.cond.notify_all()

    def Wait(self, match, since, seconds=10):
        """The first line from index `since` on for which match(line) holds."""
        deadline = time.time() + seconds
        with self.cond:
            while True:
                for line in self.lines[since:]:
                    if match(line):
                        return line
                if time.time() > deadline:
                    Fail("porch-dev did not print the expected line; it printed:\n  " +
                         "\n  ".join(self.lines[since:]))
                self.cond.wait(0.05)

    def Count(self):
        with self.cond:
            return len(self.lines)

    def Since(self, n):
        with self.cond:
            return [l for l in self.lines[n:]]


def WaitPage(text, seconds):
    """Seconds until GET / shows `text`; fails after `seconds`."""
    start = time.time()
    while time.time() - start < seconds:
        page = Page()
        if page is not None and text in page:
            return time.time() - start
        time.sleep(0.01)
    Fail("GET / did not show %r within %s s; it shows %r" % (text, seconds, Page()))


def SaveInPlace(path, text):
    """As an editor that writes the file in place, in two writes."""
    with open(path, "w") as f:
        f.write(text[:10])
        f.flush()
        time.sleep(0.03)
        f.write(text[10:])


def SaveLikeVim(path, text):
    """As vim does by default: the old file renamed to a backup, the new one
    written in two writes, the backup removed."""
    os.rename(path, path + "~")
    time.sleep(0.03)
    SaveInPlace(path, text)
    os.unlink(path + "~")


def SaveByRename(path, text):
    """As an editor that writes a hidden file beside it and renames it."""
    tmp = os.path.join(os.path.dirname(path), ".%s.tmp" % os.path.basename(path))
    with open(tmp, "w") as f:
        f.write(text)
    os.rename(tmp, path)


def Restarted(dev, since, name, old):
    line = dev.Wait(lambda l: RESTARTED.match(l) is not None, since)
    m = RESTARTED.match(line)
    if m.group(1) != name:
        Fail("porch-dev named %r as changed, not %r" % (m.group(1), name))
    pid = int(m.group(2))
    if pid == old or Alive(old):
        Fail("the porch before the restart (pid %d) still runs beside pid %d" % (old, pid))
    return pid


def Ended(dev, how, status, started):
    dev.proc.wait(10)
    if dev.proc.returncode != status:
        Fail("porch-dev ended by %s with status %d, not %d" % (how, dev.proc.returncode, status))
    time.sleep(0.1)
    left = [p for p in started if Alive(p)]
    if left:
        Fail("after %s these processes of porch-dev still run: %r" % (how, left))
    if Page() is not None:
        Fail("after %s something still answers on port 5000" % how)


def main():
    work = tempfile.mkdtemp(prefix="porch-dev-test-")
    try:
        site = os.path.join(work, "my site")
        os.makedirs(os.path.join(site, "views"))
        os.makedirs(os.path.join(site, "css"))
        index = os.path.join(site, "views", "index.html")
        with open(index, "w") as f:
            f.write(View("one"))
        log = open(os.path.join(work, "porch.log"), "wb")

        dev = Dev(site, log)
        m = STARTED.match(dev.Wait(lambda l: STARTED.match(l) is not None, 0))
        if m.group(1) != site:
            Fail("porch-dev serves %r, not %r" % (m.group(1), site))
        pid = int(m.group(2))
        WaitPage("<p>one</p>", 5)

        n = dev.Count()
        SaveLikeVim(index, View("two"))
        took = WaitPage("<p>two</p>", 1.0)
        pid = Restarted(dev, n, "views/index.html", pid)
        time.sleep(0.3)
        if len(dev.Since(n)) != 1:
            Fail("one save printed %r, not one restart line" % dev.Since(n))
        print("new page %.3f s after the save; %s" % (took, dev.Since(n)[0]))

        n = dev.Count()
        SaveByRename(index, '{{define "index"}}<p>{{.Broken</p>{{end}}\n')
        dev.Wait(lambda l: l == EXITED, n)
        panic = [l for l in dev.Since(n) if l.startswith("panic: template: index.html:1: ")]
        if not panic:
            Fail("porch's panic line is not among %r" % dev.Since(n))
        if Alive(pid) or Page() is not None:
            Fail("with a broken view a porch still serves")
        print("broken view: %s / %s" % (panic[0], EXITED))

        n = dev.Count()
        SaveByRename(index, View("three"))
        took = WaitPage("<p>three</p>", 1.0)
        pid = Restarted(dev, n, "views/index.html", pid)
        print("fixed: new page %.3f s after the save" % took)

        n = dev.Count()
        with open(os.path.join(site, "css", "site.css"), "w") as f:
            f.write("p { color: red }\n")
        with open(os.path.join(site, "views", "notes.txt"), "w") as f:
            f.write("todo\n")
        lock = os.path.join(site, "views", ".#index.html")  # emacs's lock while a buffer is modified
        os.symlink("author@host.4242:1700000000", lock)
        time.sleep(0.3)
        os.unlink(lock)
        time.sleep(0.3)
        if dev.Since(n) or not Alive(pid):
            Fail("edits outside views/*.html restarted porch: %r" % dev.Since(n))

        n = dev.Count()
        os.rename(os.path.join(site, "views"), os.path.join(site, "views.old"))
        os.makedirs(os.path.join(site, "views"))
        with open(index, "w") as f:
            f.write(View("four"))
        WaitPage("<p>four</p>", 1.5)
        pid = Restarted(dev, n, "views/", pid)
        n = dev.Count()
        SaveInPlace(index, View("five"))
        WaitPage("<p>five</p>", 1.0)
        pid = Restarted(dev, n, "views/index.html", pid)
        print("views/ replaced: still watched")

        started = Descendants(dev.proc.pid)
        if pid not in started or len(started) < 2:
            Fail("porch-dev's processes %r lack porch %d or inotifywait" % (started, pid))
        n = dev.Count()
        dev.proc.send_signal(signal.SIGTERM)
        Ended(dev, "SIGTERM", 143, started)
        if dev.Since(n) != ["porch-dev: stopped"]:
            Fail("on SIGTERM porch-dev printed %r" % dev.Since(n))

        dev = Dev(site, log)
        dev.Wait(lambda l: STARTED.match(l) is not None, 0)
        WaitPage("<p>five</p>", 5)
        started = Descendants(dev.proc.pid)
        os.killpg(dev.proc.pid, signal.SIGINT)  # what Ctrl-C in its terminal sends
        Ended(dev, "Ctrl-C", 130, started)
        print("SIGTERM and Ctrl-C end porch-dev, porch and inotifywait")
        print("PASS")
    finally:
        for dev in RUNNING:
            if dev.proc.poll() is None:
                dev.proc.terminate()  # porch-dev ends porch and inotifywait
                try:
                    dev.proc.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(dev.proc.pid, signal.SIGKILL)
                    dev.proc.wait()
        shutil.rmtree(work, ignore_errors=True)


main()
