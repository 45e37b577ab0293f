"""What the tests need to know of the sanitizer build.

The sanitizer build's module runs only in an interpreter that has the AddressSanitizer runtime
preloaded; whether it is there is asked of this process itself (is the runtime's entry point
linked in?), not of an environment variable that a run could set differently.
"""

import ctypes
import os
import stat

import pytest


def _asan_runtime_loaded():
    try:
        ctypes.CDLL(None)["__asan_init"]
    except (AttributeError, OSError):
        return False
    return True


UNDER_ASAN = _asan_runtime_loaded()

# AddressSanitizer reserves terabytes of address space for its shadow memory at start: a process
# that caps its own address space (RLIMIT_AS) cannot run on it at all.
address_limit = pytest.mark.skipif(
    UNDER_ASAN, reason="caps its own address space (RLIMIT_AS), which AddressSanitizer's shadow memory cannot live in")


def without_preload(executable, path):
    """Writes at `path` a launcher that runs an outside program without LD_PRELOAD: the sanitizer
    runtimes preloaded for our interpreter would otherwise be loaded into it too (chromium then
    never answers). Returns the launcher's path."""
    with open(path, "w") as script:
        script.write(f'#!/bin/sh\nunset LD_PRELOAD\nexec "{executable}" "$@"\n')
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return str(path)
