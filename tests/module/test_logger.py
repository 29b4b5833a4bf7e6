"""The process-wide logger: level chosen at load, exact line bytes, the one worker thread."""

import os
import re
import signal
import subprocess
import sys
import threading

import pytest
import tarvox

if os.environ.get("TARVOX_TESTING_PATH"):
    import _tarvox_testing as testing
else:
    testing = pytest.importorskip("_tarvox_testing")

RED, YELLOW, WHITE, RESET = b"\x1b[1;31m", b"\x1b[1;33m", b"\x1b[37m", b"\x1b[0m"
COLOUR = {"debug": WHITE, "warn": YELLOW, "error": RED}
SENTINEL = RED + b"[tarvox.end] " + RESET + b"\n"

# The child sees the same tarvox and the test extension as this process.
CHILD_PATH = os.pathsep.join(
    [os.path.dirname(tarvox.__file__), os.path.dirname(testing.__file__)]
    + ([os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else [])
)


def child_env(level):
    env = dict(os.environ, PYTHONPATH=CHILD_PATH)
    env.pop("TARVOX_LOG_LEVEL", None)
    if level is not None:
        env["TARVOX_LOG_LEVEL"] = level
    return env


def line(level, category, message):
    return COLOUR[level] + f"[tarvox.{category}] {message}".encode() + RESET + b"\n"


def logged_lines(code, level=None, ends_itself=False):
    """Runs `code` in a fresh interpreter, then logs a last error record there.

    Records are printed by the logger's thread in queue order, so once the last
    record's line has arrived every record queued before it has been printed: what
    came before it is exactly what the code's records gave. The child waits on its
    standard input until then, so that nothing is dropped at its exit. With
    `ends_itself`, the code logs that last record and waits by itself.
    """
    script = (
        code
        if ends_itself
        else (
            code + "\nimport _tarvox_testing\n_tarvox_testing.log_error('end', '')\n"
            "import sys\nsys.stdin.read()\n"
        )
    )
    child = subprocess.Popen(
        [sys.executable, "-c", script],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=child_env(level),
        start_new_session=True,
    )

    def kill_all():  # the child and any process it forked, which share its pipes
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    lines = []
    guard = threading.Timer(60, kill_all)  # a child that never logs the last line
    guard.start()
    try:
        for raw in child.stdout:
            if raw == SENTINEL:
                break
            lines.append(raw)
        child.stdin.close()
        rest, err = child.stdout.read(), child.stderr.read()
        assert child.wait(timeout=60) == 0, err.decode()
    finally:
        guard.cancel()
        if child.poll() is None:
            kill_all()
            child.wait()
    if ends_itself:  # other processes of the code may still print after the last line
        return lines + rest.splitlines(keepends=True)
    assert rest == b""
    return lines


EMIT_ALL = """
import tarvox, _tarvox_testing as t
t.log_debug("planner", "debug message")
t.log_warn("planner", "warn message")
t.log_error("planner", "error message")
"""


@pytest.mark.parametrize(
    "value, printed",
    [
        (None, ["warn", "error"]),
        ("", ["warn", "error"]),
        ("debug", ["debug", "warn", "error"]),
        ("DEBUG", ["debug", "warn", "error"]),
        ("DeBuG", ["debug", "warn", "error"]),
        ("debug ", ["warn", "error"]),
        (" debug", ["warn", "error"]),
        ("info", ["warn", "error"]),
        ("INFO", ["warn", "error"]),
        ("warn", ["warn", "error"]),
        ("Warn", ["warn", "error"]),
        ("warning", ["warn", "error"]),
        ("error", ["error"]),
        ("ERROR", ["error"]),
        ("verbose", ["warn", "error"]),
        ("3", ["warn", "error"]),
        ("0", ["warn", "error"]),
    ],
)
def test_level_from_environment_at_load(value, printed):
    assert logged_lines(EMIT_ALL, value) == [
        line(level, "planner", f"{level} message") for level in printed
    ]


def test_exact_bytes_of_lines():
    code = """
import tarvox, _tarvox_testing as t
t.log_error("scenio", "Could not open port for server. Is it already running?")
t.log_warn("", "empty category")
t.log_debug("robot", "tabs\\tand \\u00fcnicode")
t.log_warn("robot", "")
"""
    assert b"".join(logged_lines(code, "debug")) == (
        b"\x1b[1;31m[tarvox.scenio] Could not open port for server. Is it already running?"
        b"\x1b[0m\n"
        b"\x1b[1;33m[tarvox.] empty category\x1b[0m\n"
        b"\x1b[37m[tarvox.robot] tabs\tand \xc3\xbcnicode\x1b[0m\n"
        b"\x1b[1;33m[tarvox.robot] \x1b[0m\n"
    )


def test_level_is_read_once_when_the_module_loads():
    code = """
import os
os.environ["TARVOX_LOG_LEVEL"] = "debug"
import tarvox, _tarvox_testing as t
os.environ["TARVOX_LOG_LEVEL"] = "error"
t.log_debug("a", "after load")
t.log_warn("a", "after load")
"""
    assert logged_lines(code, "error") == [
        line("debug", "a", "after load"),
        line("warn", "a", "after load"),
    ]


def test_lines_bypass_python_stdout():
    code = """
import io, sys
import tarvox, _tarvox_testing as t
captured = io.StringIO()
sys.stdout = captured
t.log_warn("a", "native")
sys.stdout = sys.__stdout__
assert captured.getvalue() == "", captured.getvalue()
"""
    assert logged_lines(code) == [line("warn", "a", "native")]


def test_many_native_producers_give_whole_lines():
    threads, per_thread = 8, 500
    code = f"""
import tarvox, _tarvox_testing as t
t.log_from_threads({threads}, {per_thread})
"""
    lines = logged_lines(code)
    assert len(lines) == threads * per_thread
    seen = {t: [] for t in range(threads)}
    pattern = re.compile(rb"(\x1b\[1;33m|\x1b\[1;31m)\[tarvox\.producer(\d+)\] (\d+)\x1b\[0m\n")
    for raw in lines:
        match = pattern.fullmatch(raw)
        assert match, raw
        producer, index = int(match[2]), int(match[3])
        assert match[1] == (YELLOW if index % 2 == 0 else RED)
        seen[producer].append(index)
    # Each producer's records come out in the order it queued them.
    assert all(indices == list(range(per_thread)) for indices in seen.values())


def test_exit_with_records_still_queued():
    threads, per_thread = 4, 25000
    code = f"""
import tarvox, _tarvox_testing as t
t.log_from_threads({threads}, {per_thread})
"""
    done = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, env=child_env(None), timeout=60
    )
    assert done.returncode == 0
    assert done.stderr == b""
    assert done.stdout == b"" or done.stdout.endswith(b"\n")
    last = {}
    for raw in done.stdout.splitlines():
        match = re.fullmatch(rb"\x1b\[1;3[13]m\[tarvox\.producer(\d)\] (\d+)\x1b\[0m", raw)
        assert match, raw
        producer, index = int(match[1]), int(match[2])
        assert index == last.get(producer, -1) + 1
        last[producer] = index


def test_forked_child_logs_through_a_worker_of_its_own():
    # The child logs and then waits, like the parent would, until its lines have
    # arrived; it leaves through os._exit, as multiprocessing's forked workers do.
    code = """
import os, sys
import tarvox, _tarvox_testing as t
t.log_warn("parent", "before fork")
pid = os.fork()
if pid == 0:
    before = len(os.listdir("/proc/self/task"))
    t.log_warn("child", "after fork")
    after = len(os.listdir("/proc/self/task"))
    t.log_error("child", f"threads {before} {after}")
    t.log_error("end", "")
    sys.stdin.read()
    os._exit(0)
_, status = os.waitpid(pid, 0)
assert status == 0, status
"""
    lines = logged_lines(code, ends_itself=True)
    # The parent's record is printed once, by the parent, anywhere among the child's
    # lines; the child's own queue starts empty.
    parent = line("warn", "parent", "before fork")
    assert lines.count(parent) == 1
    lines.remove(parent)
    assert lines == [line("warn", "child", "after fork"), line("error", "child", "threads 1 2")]


THREAD_COUNT = """
import os
before = len(os.listdir("/proc/self/task"))
import tarvox
after = len(os.listdir("/proc/self/task"))
import tarvox.drivers
print(before, after, len(os.listdir("/proc/self/task")))
"""


@pytest.mark.parametrize("level", [None, "debug", "error"])
def test_import_starts_exactly_one_thread(level):
    done = subprocess.run(
        [sys.executable, "-c", THREAD_COUNT], capture_output=True, env=child_env(level), timeout=60
    )
    assert done.returncode == 0, done.stderr.decode()
    before, after, later = map(int, done.stdout.split())
    assert after == before + 1
    assert later == after


@pytest.mark.parametrize("run", range(10))
def test_exit_while_a_native_thread_keeps_logging(run):
    # The thread goes on queueing while exit stops and destroys the logger; the
    # records it queues from then on are dropped, and the process exits cleanly.
    code = (
        """
import time
import tarvox, _tarvox_testing as t
t.log_until_exit()
time.sleep(0.02 * (1 + %d %% 3))
"""
        % run
    )
    done = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, env=child_env(None), timeout=60
    )
    assert done.returncode == 0, done.stderr.decode()
    assert done.stderr == b""
    lines = done.stdout.splitlines(keepends=True)
    assert lines == [
        YELLOW + f"[tarvox.background] {i}".encode() + RESET + b"\n" for i in range(len(lines))
    ]


# glibc's malloc_stats, registered with __cxa_atexit once before the logger exists (so it
# runs after the logger has stopped at exit) and once after (so it runs before that).
BACKLOG_AT_EXIT = """
import ctypes
libc = ctypes.CDLL(None)
stats = ctypes.cast(libc.malloc_stats, ctypes.c_void_p)
libc.__cxa_atexit(stats, None, None)
import tarvox, _tarvox_testing as t
libc.__cxa_atexit(stats, None, None)
t.log_from_threads(4, 100000)
"""


def test_exit_leaves_a_large_backlog_alone():
    # Exit stops the logger without freeing the queued records one by one: with
    # hundreds of thousands queued that took long enough for CPython 3.10's daemon
    # threads, which may wake while the interpreter is already gone, to crash the
    # process. The heap in use is about the same before and after the logger stops.
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("AddressSanitizer's allocator prints statistics of its own")
    done = subprocess.run(
        [sys.executable, "-c", BACKLOG_AT_EXIT],
        capture_output=True,
        env=child_env(None),
        timeout=60,
    )
    assert done.returncode == 0, done.stderr.decode()
    totals = re.findall(
        rb"Total \(incl\. mmap\):\nsystem bytes += +\d+\nin use bytes += +(\d+)", done.stderr
    )
    assert len(totals) == 2, done.stderr.decode()
    before_stop, after_stop = map(int, totals)
    assert before_stop - after_stop < 1024 * 1024
