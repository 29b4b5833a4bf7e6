"""Runs Scenio servers for the tests: each in a subprocess of its own, on a free loopback
port, stopped by the test that started it (see the start_server fixture)."""

import http.client
import os
import select
import signal
import socket
import subprocess
import sys
import time

import tarvox

TESTING_PATH = os.environ.get("TARVOX_TESTING_PATH", "")
SENTINEL = b"\x1b[1;31m[tarvox.end] \x1b[0m\n"
ERROR_LINE = (
    b"\x1b[1;31m[tarvox.scenio] Could not open port for server. Is it already running?\x1b[0m\n"
)

# The server process names itself "scenio-test" (the running check looks for "scenio"
# in the name), calls start_scenio_daemon with the arguments after the code, writes
# "result <code>" on its standard error, logs a last line through the logger once the
# test extension is at hand (so the parent knows every earlier line is printed), and
# waits for its standard input to close before it exits.
LAUNCHER = """
import ctypes, os, sys
if os.environ.get("SCENIO_TEST_NAME", "1") == "1":
    ctypes.CDLL(None).prctl(15, ctypes.c_char_p(b"scenio-test"), 0, 0, 0)
import tarvox
result = tarvox.start_scenio_daemon()
sys.stderr.write(f"result {result}\\n")
sys.stderr.flush()
try:
    import _tarvox_testing
    _tarvox_testing.log_error("end", "")
except ImportError:
    pass
sys.stdin.read()
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def server_env(port=None, **extra):
    env = dict(os.environ)
    for name in (
        "TARVOX_SCENIO_PORT",
        "TARVOX_SCENIO_HOST",
        "UWS_HTTP_MAX_HEADERS_SIZE",
        "TARVOX_SCENIO_IDLE_SECONDS",
        "TARVOX_LOG_LEVEL",
    ):
        env.pop(name, None)
    paths = [
        os.path.dirname(os.path.dirname(tarvox.__file__)),
        TESTING_PATH,
        env.get("PYTHONPATH", ""),
    ]
    env["PYTHONPATH"] = os.pathsep.join(p for p in paths if p)
    if port is not None:
        env["TARVOX_SCENIO_PORT"] = str(port)
    env.update({k: str(v) for k, v in extra.items() if v is not None})
    return env


class Server:
    """One start_scenio_daemon call in a subprocess."""

    def __init__(self, args, env, host="127.0.0.1", port=None, code=LAUNCHER):
        self.host, self.port = host, port
        self.process = subprocess.Popen(
            [sys.executable, "-c", code, *args],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env,
            start_new_session=True,
        )
        self.result = None
        self.stdout = b""

    @property
    def pid(self):
        return self.process.pid

    def ping(self, timeout=2):
        """HEAD /ping: the status, or None when nothing answers."""
        try:
            connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
            connection.request("HEAD", "/ping")
            response = connection.getresponse()
            connection.close()
            return response.status
        except OSError:
            return None

    def wait_ready(self, limit=30):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.ping(timeout=1) == 200:
                return self
            if self.process.poll() is not None:
                raise AssertionError(f"server ended: {self.finish()}")
            time.sleep(0.02)
        raise AssertionError("server did not answer /ping in time")

    def finish(self, limit=60, logged=False):
        """Waits for the call to return; gives its result and, with `logged`, what the
        logger printed until then. Kills the process when it does not end in time."""
        if self.result is not None:
            return self.result, self.stdout
        deadline = time.monotonic() + limit
        lines = []
        try:
            err = b""
            while not err.startswith(b"result ") and time.monotonic() < deadline:
                err = self._read_line(self.process.stderr, deadline)
                if err is None:
                    break
            if err and err.startswith(b"result "):
                self.result = int(err.split()[1])
                if logged and TESTING_PATH:
                    while time.monotonic() < deadline:
                        line = self._read_line(self.process.stdout, deadline)
                        if line is None or line == SENTINEL:
                            break
                        lines.append(line)
        finally:
            self.stop()
        self.stdout = b"".join(lines)
        if self.result is None:
            raise AssertionError("start_scenio_daemon did not return in time")
        return self.result, self.stdout

    def running(self):
        return self.process.poll() is None and self.result is None

    @staticmethod
    def _read_line(stream, deadline):
        fd = stream.fileno()
        data = b""
        while not data.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
                return None
            chunk = os.read(fd, 1)
            if not chunk:
                return data or None
            data += chunk
        return data

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(timeout=2 if self.result is not None else 0.01)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(self.process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.process.wait(timeout=30)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except OSError:
                pass
