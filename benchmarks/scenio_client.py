"""Speed of the Scenio client through the relay.

The relay (start_scenio_daemon) and a stand-in Scenio application
(tests/scenio/standin.py) run in other processes; this prints, for tarvox.Scenio and for a pure-Python client on
`websockets` (synchronous API) doing the same in the same run:

- the round-trip time of a joint-position request (`get_joint_position` of a
  7-DoF robot, answered by the application with seven values);
- the rate of streaming `set_joint_position` actions of a 7-DoF robot, and
  whether the application received every one of them.

Targets: the round trip no slower than the Python client's; streaming at least
5,000 actions/s; nothing lost.

Usage: PYTHONPATH=build/<dir>/python python benchmarks/scenio_client.py
           [--requests N] [--actions M]
"""

import argparse
import itertools
import json
import statistics
import sys
import tempfile
import time
from pathlib import Path

from tarvox import Scenio, robots
from websockets.sync.client import connect

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "scenio"))
from conftest import StandIn  # noqa: E402
from scenio_server import Server, free_port, server_env  # noqa: E402


def timed(function, count):
    """Seconds per call of `function()` over `count` calls (median of five runs)."""
    runs = []
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(count):
            function()
        runs.append((time.perf_counter() - start) / count)
    return statistics.median(runs)


def python_client(port):
    ws = connect(f"ws://127.0.0.1:{port}/library", max_size=None, compression=None)
    ws.ping().wait(5)
    return ws


def python_request(ws, ids):
    request_id = f"py-{next(ids)}"
    ws.send(
        json.dumps(
            {
                "key": "get-joint-position",
                "id": request_id,
                "commands": [{"data": "", "target": "arm"}],
            }
        )
    )
    while True:
        answer = json.loads(ws.recv(timeout=5))
        if answer.get("id") == request_id and answer.get("key") == "joint-position":
            return [float(v) for v in answer["reply"]["value"]]


def stream_rate(send, count, side):
    side.command("messages")
    start = time.perf_counter()
    sent = sum(1 for _ in range(count) if send())
    elapsed = time.perf_counter() - start
    received = side.command("wait", count=count, timeout=60)["count"]
    side.command("messages")
    return count / elapsed, sent, received


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--requests", type=int, default=300)
    parser.add_argument("--actions", type=int, default=20000)
    options = parser.parse_args()

    port = free_port()
    relay = Server([tempfile.mkdtemp()], server_env(port), port=port)
    relay.wait_ready()
    side = StandIn(relay)
    try:
        side.command("connect")
        side.reply("joint-position", {"value": [0.1 * i for i in range(7)]})
        arm = robots.FrankaPanda()
        arm.name = "arm"
        position = [0.1 * i for i in range(7)]

        client = Scenio(auto_connect=False)
        client.port = side.port
        assert client.reconnect(10.0), "cannot connect through the relay"
        ws = python_client(side.port)
        ids = itertools.count()

        assert client.get_joint_position(arm) == python_request(ws, ids)
        ours = timed(lambda: client.get_joint_position(arm), options.requests)
        theirs = timed(lambda: python_request(ws, ids), options.requests)
        print(
            f"round trip   tarvox {ours * 1e6:8.1f} us   websockets {theirs * 1e6:8.1f} us"
            f"   ratio {ours / theirs:5.2f} (target <= 1)"
        )

        message = json.dumps(
            {"key": "set-joint-position", "commands": [{"data": position, "target": "arm"}]}
        )
        side.command("messages")
        rate, sent, received = stream_rate(
            lambda: client.set_joint_position(position, arm), options.actions, side
        )
        py_rate, py_sent, py_received = stream_rate(
            lambda: ws.send(message) or True, options.actions, side
        )
        print(
            f"streaming    tarvox {rate:8.0f} /s   websockets {py_rate:8.0f} /s"
            f"   ratio {rate / py_rate:5.2f} (target >= 5000 /s)"
        )
        print(
            f"delivered    tarvox {received}/{sent} of {options.actions}"
            f"   websockets {py_received}/{py_sent} of {options.actions}"
        )
        ws.close()
        client = None  # the client closes before the relay stops
    finally:
        side.stop()
        relay.stop()


if __name__ == "__main__":
    main()
