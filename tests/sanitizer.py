"""What the tests need to know of the sanitizer build.

The sanitizer build's module runs only in an interpreter that has the AddressSanitizer runtime
preloaded; whether it is there is asked of this process itself (is the runtime's entry point
linked in?), not of an environment variable that a run could set differently.
"""

import ctypes
import os
import re
import stat
import tempfile


def _asan_runtime_loaded():
    try:
        ctypes.CDLL(None)["__asan_init"]
    except (AttributeError, OSError):
        return False
    return True


UNDER_ASAN = _asan_runtime_loaded()


# The largest inputs, which cost minutes under the sanitizers, run there at a quarter of their size:
# the smaller input takes the same paths through the code, which is what the sanitizers watch, and
# the usual build checks the bounds at full size.
ASAN_SIZE_DIVISOR = 4


def sized(full):
    """An input's size: `full` on the usual build, a quarter of it under AddressSanitizer."""
    return full // ASAN_SIZE_DIVISOR if UNDER_ASAN else full


# A frame of our own code in a LeakSanitizer stack: a source file of core/, a unit of a build that
# compiles our binding files a few at a time (its frames name that unit alone), or our module
# itself (for the libraries linked into it).
_OUR_FRAME = re.compile(r"[ /]core/[^ :]+\.(?:cpp|h):\d+| unity_\d+_cxx\.cxx|/orvant/_core\.cpython")


# The exit status of a process whose tests all passed but whose leak check LeakSanitizer could not
# run (it then ends the process itself): scripts/sanitize-test says so and does not fail the run on
# it, since the C++ tests and the other groups are still checked.
LEAK_CHECK_COULD_NOT_RUN = 86


def leaks_of_ours(tests_passed=True):
    """Runs LeakSanitizer over the live process (when the run asked for leak detection) and gives
    the reports of the unreachable blocks that our code allocated (an empty list without leaks or
    without the sanitizer).

    The check runs while the interpreter is alive, not at exit, where finalisation drops CPython's
    own structures and leaves what they held behind. It needs PYTHONMALLOC=malloc, so that the
    objects holding our blocks are scanned. Blocks that CPython or another library allocated
    without our code on the stack are theirs: CPython keeps the locals of running frames in memory
    the scan does not cover, so objects held only there look unreachable.

    Should LeakSanitizer fail to stop the process's threads, it ends the process: what it said goes
    to the real descriptor 2 first, and the exit status is LEAK_CHECK_COULD_NOT_RUN when
    `tests_passed`, else 1."""
    if not UNDER_ASAN:
        return []
    try:
        check = ctypes.CDLL(None)["__lsan_do_recoverable_leak_check"]
    except AttributeError:
        return []
    # The report goes to file descriptor 2: catch it there to sort the leaks. Should the check itself
    # fail (LeakSanitizer then ends the process), what it wrote goes back to the real descriptor 2
    # first, or the run would end with no word of why.
    with tempfile.TemporaryFile() as report:
        saved = os.dup(2)

        def show_before_dying():
            os.dup2(saved, 2)
            report.seek(0)
            os.write(2, b"\nThe leak check could not run. What LeakSanitizer said:\n" + report.read()
                     + b"What the process was like:\n" + _process_facts().encode())
            os._exit(LEAK_CHECK_COULD_NOT_RUN if tests_passed else 1)

        on_death = ctypes.CFUNCTYPE(None)(show_before_dying)
        set_death_callback = ctypes.CDLL(None)["__sanitizer_set_death_callback"]
        set_death_callback(on_death)
        os.dup2(report.fileno(), 2)
        try:
            check()
        finally:
            os.dup2(saved, 2)
            set_death_callback(None)
            os.close(saved)
        report.seek(0)
        text = report.read().decode(errors="replace")
    blocks = re.split(r"\n(?=(?:Direct|Indirect) leak of )", text)[1:]
    return [b.split("\n\n")[0] for b in blocks if _OUR_FRAME.search(b.split("\n\n")[0])]


def _process_facts():
    """Lines of /proc about this process that tell why LeakSanitizer could not stop its threads
    (its thread count, tracer, privileges and limits), for the message of a failed leak check."""
    lines = []
    try:
        with open("/proc/self/status") as status:
            lines += [line for line in status
                      if line.split(":")[0] in ("Threads", "TracerPid", "NoNewPrivs", "Seccomp", "CapEff", "VmRSS")]
    except OSError as e:
        lines.append(f"/proc/self/status: {e}\n")
    try:
        with open("/proc/self/limits") as limits:
            lines += [line for line in limits if "processes" in line or "stack" in line]
    except OSError as e:
        lines.append(f"/proc/self/limits: {e}\n")
    for path in ("/sys/fs/cgroup/pids.current", "/sys/fs/cgroup/pids.max", "/proc/sys/kernel/yama/ptrace_scope"):
        try:
            with open(path) as f:
                lines.append(f"{path}: {f.read().strip()}\n")
        except OSError:
            pass
    return "".join(lines)


def __getattr__(name):
    # AddressSanitizer reserves terabytes of address space for its shadow memory at start: a
    # process that caps its own address space (RLIMIT_AS) cannot run on it at all. Made when asked
    # for: the hostile-input children use this module's leak check and need no pytest.
    if name == "address_limit":
        import pytest
        return pytest.mark.skipif(
            UNDER_ASAN,
            reason="caps its own address space (RLIMIT_AS), which AddressSanitizer's shadow memory cannot live in")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def without_preload(executable, path):
    """Writes at `path` a launcher that runs an outside program without LD_PRELOAD: the sanitizer
    runtimes preloaded for our interpreter would otherwise be loaded into it too (chromium then
    never answers). Returns the launcher's path."""
    with open(path, "w") as script:
        script.write(f'#!/bin/sh\nunset LD_PRELOAD\nexec "{executable}" "$@"\n')
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return str(path)
