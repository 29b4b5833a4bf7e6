"""Throughput and forward latency of the Scenio relay against a minimal Python relay.

One application connection ("/") and N library clients ("/library") on loopback; the
application sends binary messages that the relay forwards to every library client.
For 1 KiB and 1 MiB messages and N = 1, 10, 50, both relays get the same traffic from
a native load generator (`scenio_relay_load`, built with TARVOX_BUILD_TESTS), so that
the clients are not what limits them:

- throughput: messages/s delivered to all N clients, with at most 64 KiB of messages
  on their way to the slowest client (the relay's backpressure limit: no message may
  be lost below it, and every lost delivery is counted);
- latency: p50/p99 time from send to delivery, one message at a time.

The reference is a minimal relay on the `websockets` package (asyncio server, same
routes, `broadcast` to the other side), run in the same run on the same machine.
Target: the relay's throughput at least 10x the reference's, with no message lost.

Usage: python benchmarks/scenio_relay.py [--seconds S] [--load PATH]
"""

import argparse
import asyncio
import glob
import http.client
import os
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SIZES = [("1 KiB", 1024), ("1 MiB", 1024 * 1024)]
CLIENTS = [1, 10, 50]
BACKPRESSURE = 65536

SERVER = """
import ctypes, sys
ctypes.CDLL(None).prctl(15, ctypes.c_char_p(b"scenio-bench"), 0, 0, 0)
import tarvox
sys.exit(tarvox.start_scenio_daemon())
"""


def python_relay(port):
    """The reference: a minimal relay on the websockets package."""
    from websockets.asyncio.server import broadcast, serve
    from websockets.exceptions import ConnectionClosed

    apps, libraries = set(), set()

    async def handler(ws):
        library = ws.request.path == "/library"
        if library and not apps:
            return
        mine, others = (libraries, apps) if library else (apps, libraries)
        mine.add(ws)
        try:
            async for message in ws:
                broadcast(others, message)
        except ConnectionClosed:  # the load generator leaves without closing
            pass
        finally:
            mine.discard(ws)

    async def main():
        async with serve(handler, "127.0.0.1", port, max_size=None, compression=None):
            await asyncio.Future()

    asyncio.run(main())


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_listening(port, process, limit=30):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise SystemExit(f"relay on port {port} ended with {process.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"relay on port {port} did not listen in time")


def find_load(given):
    if given:
        return given
    found = sorted(glob.glob(str(ROOT / "build" / "*" / "core" / "scenio_relay_load")))
    if not found:
        raise SystemExit(
            "scenio_relay_load not found: build with TARVOX_BUILD_TESTS "
            "(scripts/bootstrap does) or pass --load PATH"
        )
    return found[0]


def load(binary, port, clients, size, count, window):
    done = subprocess.run(
        [binary, str(port), str(clients), str(size), str(count), str(window)],
        capture_output=True,
        text=True,
        timeout=600,
    )
    if done.returncode != 0:
        raise SystemExit(f"load generator failed: {done.stderr}")
    words = done.stdout.split()
    return {words[i]: float(words[i + 1]) for i in range(0, len(words), 2)}


def cpu_seconds(pid):
    """User plus system CPU time of a process so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(binary, port, pid, clients, size, seconds):
    window = max(1, BACKPRESSURE // size)
    # A short pilot gives the rate, from which the count for the wanted duration follows.
    pilot = load(binary, port, clients, size, max(20, 2 * window), window)
    count = int(min(max(pilot["rate"] * seconds, 50), 500_000))
    cpu = cpu_seconds(pid)
    throughput = load(binary, port, clients, size, count, window)
    cpu = cpu_seconds(pid) - cpu
    single = load(binary, port, clients, size, 1, 1)  # warm single-message path
    paced_count = int(min(max(single["rate"] * seconds / 2, 20), 20_000))
    paced = load(binary, port, clients, size, paced_count, 1)
    return {
        "rate": throughput["rate"],
        "lost": throughput["lost"] + paced["lost"],
        "p50": paced["p50_us"],
        "p99": paced["p99_us"],
        "count": count,
        "cpu": cpu / count * 1e6,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--seconds", type=float, default=2.0, help="about how long each throughput measurement runs"
    )
    parser.add_argument("--load", help="path of the scenio_relay_load program")
    parser.add_argument("--python-relay", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.python_relay:
        python_relay(args.python_relay)
        return

    binary = find_load(args.load)
    ours_port, reference_port = free_port(), free_port()
    pid_dir = tempfile.mkdtemp(prefix="scenio-bench-")
    env = dict(os.environ, TARVOX_SCENIO_PORT=str(ours_port))
    ours = subprocess.Popen(
        [sys.executable, "-c", SERVER, pid_dir], env=env, stdout=subprocess.DEVNULL
    )
    reference = subprocess.Popen(
        [sys.executable, __file__, "--python-relay", str(reference_port)], stderr=subprocess.DEVNULL
    )
    try:
        wait_listening(ours_port, ours)
        wait_listening(reference_port, reference)
        connection = http.client.HTTPConnection("127.0.0.1", ours_port, timeout=5)
        connection.request("HEAD", "/ping")
        assert connection.getresponse().status == 200
        connection.close()

        print(
            "msg/s: messages delivered to all N clients per second; p50/p99: forward latency "
            "in us, one message at a time;\ncpu: relay CPU time per message in us during "
            "the throughput run; ratio: tarvox msg/s over python msg/s (and cpu)"
        )
        print(
            f"{'size':>6} {'N':>3} | {'tarvox msg/s':>12} {'p50':>7} {'p99':>7} {'cpu':>7} | "
            f"{'python msg/s':>12} {'p50':>7} {'p99':>7} {'cpu':>7} | {'ratio':>6} "
            f"{'cpu ratio':>9} {'lost':>5}"
        )
        ratios, cpu_ratios, lost = [], [], 0
        for label, size in SIZES:
            for clients in CLIENTS:
                a = measure(binary, ours_port, ours.pid, clients, size, args.seconds)
                b = measure(binary, reference_port, reference.pid, clients, size, args.seconds)
                ratio = a["rate"] / b["rate"]
                cpu_ratio = b["cpu"] / a["cpu"] if a["cpu"] > 0 else float("inf")
                ratios.append(ratio)
                cpu_ratios.append(cpu_ratio)
                lost += int(a["lost"])
                print(
                    f"{label:>6} {clients:>3} | {a['rate']:>12.0f} {a['p50']:>7.0f} "
                    f"{a['p99']:>7.0f} {a['cpu']:>7.1f} | {b['rate']:>12.0f} {b['p50']:>7.0f} "
                    f"{b['p99']:>7.0f} {b['cpu']:>7.1f} | {ratio:>5.1f}x {cpu_ratio:>8.1f}x "
                    f"{int(a['lost']):>5}",
                    flush=True,
                )
        below = sum(r < 10 for r in ratios)
        print(
            f"summary: throughput {min(ratios):.1f}x to {max(ratios):.1f}x the Python relay "
            f"(target >= 10x: below it in {below} of {len(ratios)} configurations); CPU per "
            f"message {min(cpu_ratios):.1f}x to {max(cpu_ratios):.1f}x less; messages lost "
            f"below the backpressure limit: {lost}"
        )
    finally:
        for process in (ours, reference):
            process.kill()
            process.wait()


if __name__ == "__main__":
    main()
