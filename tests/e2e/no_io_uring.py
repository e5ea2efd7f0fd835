"""Refuses io_uring to the process about to start, as a container profile
that does not offer it would: io_uring_setup and io_uring_register fail with
EPERM (a seccomp filter, set in the child before it runs porch). The suite
runs once so (PORCH_E2E_NO_IO_URING=1), to show that porch serves the same
without its ring and says nothing of it."""

import ctypes
import os
import struct

ENABLED = os.environ.get("PORCH_E2E_NO_IO_URING") == "1"

_PR_SET_NO_NEW_PRIVS = 38
_PR_SET_SECCOMP = 22
_SECCOMP_MODE_FILTER = 2
_AUDIT_ARCH_X86_64 = 0xC000003E
_NR_IO_URING_SETUP = 425
_NR_IO_URING_REGISTER = 427
_LD_ABS_W = 0x20
_JEQ_K = 0x15
_RET_K = 0x06
_ALLOW = 0x7FFF0000
_ERRNO_EPERM = 0x00050000 | 1

_PROGRAM = [
    (_LD_ABS_W, 0, 0, 4),  # the architecture
    (_JEQ_K, 0, 3, _AUDIT_ARCH_X86_64),
    (_LD_ABS_W, 0, 0, 0),  # the call's number
    (_JEQ_K, 2, 0, _NR_IO_URING_SETUP),
    (_JEQ_K, 1, 0, _NR_IO_URING_REGISTER),
    (_RET_K, 0, 0, _ALLOW),
    (_RET_K, 0, 0, _ERRNO_EPERM),
]


class _Fprog(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]


_code = ctypes.create_string_buffer(b"".join(struct.pack("HBBI", *i) for i in _PROGRAM))
_fprog = _Fprog(len(_PROGRAM), ctypes.cast(_code, ctypes.c_void_p))
_libc = ctypes.CDLL(None, use_errno=True)


def refuse():
    """Installs the filter on the calling process (a preexec_fn)."""
    if _libc.prctl(_PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 or \
            _libc.prctl(_PR_SET_SECCOMP, _SECCOMP_MODE_FILTER, ctypes.byref(_fprog), 0, 0) != 0:
        os.write(2, b"no_io_uring: the filter could not be installed\n")
        os._exit(126)
