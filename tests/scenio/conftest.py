import json
import pathlib
import queue
import subprocess
import sys
import threading
import time

import pytest
import tarvox
from scenio_server import LAUNCHER, Server, free_port, server_env

STANDIN = pathlib.Path(__file__).with_name("standin.py")


@pytest.fixture
def start_server(tmp_path):
    """start_server(*args, port=..., **env) starts a server in a subprocess; every server
    is stopped when the test ends. Without args the pid directory is tmp_path."""
    servers = []

    def start(*args, port=None, host="127.0.0.1", wait=True, env=None, code=LAUNCHER, **settings):
        if not args:
            args = (str(tmp_path),)
        if port is None:
            port = free_port()
        full_env = server_env(port, **settings)
        if env:
            full_env.update(env)
        server = Server([str(a) for a in args], full_env, host=host, port=port, code=code)
        servers.append(server)
        if wait:
            server.wait_ready()
        return server

    yield start
    for server in servers:
        server.stop()


class StandIn:
    """The stand-in application (and, unless a relay is given, a stand-in relay) in a
    subprocess; see standin.py."""

    def __init__(self, relay=None):
        command = [sys.executable, str(STANDIN)]
        if relay is not None:
            command += ["--relay-port", str(relay.port), "--relay-pid", str(relay.pid)]
        self.process = subprocess.Popen(
            command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.port = self._answer()["port"]

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def _answer(self):
        line = self.lines.get(timeout=30)
        assert line is not None, "the stand-in ended"
        return json.loads(line)

    def command(self, cmd, **arguments):
        self.process.stdin.write(json.dumps({"cmd": cmd, **arguments}) + "\n")
        self.process.stdin.flush()
        return self._answer()

    def messages(self, count):
        """The next `count` messages that the application receives (waits up to 20 s)."""
        self.command("wait", count=count, timeout=20)
        return self.command("messages")["messages"]

    def reply(self, key, reply=None, raw=None, then=None):
        arguments = {"key": key}
        if raw is not None:
            arguments["raw"] = raw
        else:
            arguments["reply"] = reply
        if then is not None:
            arguments["then"] = then
        self.command("reply", **arguments)

    def stop(self):
        if self.process.poll() is None:
            try:
                self.command("quit")
                self.process.wait(timeout=20)
            except Exception:
                self.process.kill()
                self.process.wait(timeout=20)


@pytest.fixture
def relay(start_server):
    """The relay (start_scenio_daemon) in a subprocess, on a free loopback port."""
    return start_server()


@pytest.fixture
def scenio_side(relay):
    """The relay with the stand-in application connected to it."""
    side = StandIn(relay)
    side.command("connect")
    yield side
    side.stop()


@pytest.fixture
def client(scenio_side):
    scenio = tarvox.Scenio(auto_connect=False)
    scenio.port = scenio_side.port
    assert scenio.reconnect(10.0)
    yield scenio
    del scenio


def wait_until(condition, limit=20.0):
    """Polls `condition` until it holds or `limit` seconds have passed; returns it."""
    end = time.monotonic() + limit
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.01)
    return True
