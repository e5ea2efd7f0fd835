"""A network namespace of the test process's own, so that the porch it starts
on port 5000 meets nothing else listening there (a `make run` in another
terminal, another test run) and takes the port from nobody.

Isolate() moves the calling process, which must not have started a thread
yet, into a new network namespace whose loopback interface is up; every
program it starts afterwards inherits it. As root (or with CAP_SYS_ADMIN) that
is a plain new network namespace; otherwise it is made inside a new user
namespace that maps the user's own ids to themselves, so the programs started
keep the user's identity and gain no privilege on any file; once the
loopback interface is up the process gives up the capabilities the user
namespace granted it, and is an ordinary process again. Where neither can
be made (no privilege and user namespaces disabled, or a sandbox that forbids
them), the tests share the machine's network, and a port already taken there
stops the run at once with one line naming the port and what holds it.

The environment variable PORCH_TEST_NETNS=host skips the namespace and runs
the tests on the machine's network.
"""

import ctypes
import fcntl
import os
import socket
import struct
import sys

CLONE_NEWNET = 0x40000000
CLONE_NEWUSER = 0x10000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
IFREQ = "16sH22x"  # struct ifreq: the interface name, then the flags of its union

CAPABILITY_VERSION_3 = 0x20080522

_isolated = None  # what Isolate() found: "own" or "host"


def _check(result):
    if result != 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e))


def _unshare(flags):
    _check(ctypes.CDLL(None, use_errno=True).unshare(ctypes.c_int(flags)))


def _drop_capabilities():
    header = (ctypes.c_uint32 * 2)(CAPABILITY_VERSION_3, 0)  # version, this thread
    sets = (ctypes.c_uint32 * 6)()  # effective, permitted, inheritable, twice: all empty
    _check(ctypes.CDLL(None, use_errno=True).capset(header, sets))


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)


def _loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        got = fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack(IFREQ, b"lo", 0))
        flags = struct.unpack(IFREQ, got)[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack(IFREQ, b"lo", flags | IFF_UP))


def _own_namespace():
    """Enters a new network namespace; False when none can be made here."""
    try:
        _unshare(CLONE_NEWNET)
        _loopback_up()
        return True
    except OSError:
        pass
    uid, gid = os.getuid(), os.getgid()
    try:
        _unshare(CLONE_NEWUSER | CLONE_NEWNET)
    except OSError:
        return False
    # Without the maps the process and its files would belong to nobody there.
    _write("/proc/self/setgroups", "deny")
    _write("/proc/self/uid_map", "%d %d 1" % (uid, uid))
    _write("/proc/self/gid_map", "%d %d 1" % (gid, gid))
    _loopback_up()
    _drop_capabilities()
    return True


def port_holder(port):
    """Who holds TCP port `port` on this network: "pid N (name)", or a text
    saying that the owner cannot be seen."""
    inodes = set()
    for table in ("/proc/net/tcp6", "/proc/net/tcp"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            # local address "HEX:PORT", state, ..., inode; a socket in
            # TIME_WAIT has inode 0 and belongs to nobody.
            if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[9] != "0":
                inodes.add(fields[9])
    for pid in (p for p in os.listdir("/proc") if p.isdigit()):
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                link = os.readlink("/proc/%s/fd/%s" % (pid, fd))
            except OSError:
                continue
            if link.startswith("socket:[") and link[8:-1] in inodes:
                try:
                    with open("/proc/%s/comm" % pid) as f:
                        name = f.read().strip()
                except OSError:
                    name = "?"
                return "pid %s (%s)" % (pid, name)
    return "a process this user may not inspect (ss -ltnp as root names it)"


def port_taken(port):
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("::", port))
        return False
    except OSError:
        return True
    finally:
        s.close()


def Isolate(port):
    """Gives the process its own network, or, where that cannot be, makes
    sure `port` is free on the machine's: otherwise it writes one line to
    standard error and exits with status 1. Returns "own" or "host"; later
    calls return the first answer."""
    global _isolated
    if _isolated is None:
        asked = os.environ.get("PORCH_TEST_NETNS") == "host"
        if not asked and _own_namespace():
            _isolated = "own"
        else:
            _isolated = "host"
            if port_taken(port):
                why = ("PORCH_TEST_NETNS=host keeps the tests on this network" if asked else
                       "no network namespace of their own can be made here (root or user namespaces)")
                sys.stderr.write("porch tests: port %d is in use by %s, and %s; free the port and "
                                 "run them again\n" % (port, port_holder(port), why))
                sys.stderr.flush()
                os._exit(1)
    return _isolated
