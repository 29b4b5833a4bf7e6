"""Stand-ins for the Scenio side of the client tests, run as a subprocess.

The stand-in application connects to a relay on "/" the way the Scenio
application does, records every message it receives and answers requests from
a table of canned replies. With --relay-port (and --relay-pid, which
"stop-relay" kills) it uses that relay; without, the process first starts a
stand-in relay (routes "/library" and any other path, forwarding and notices as
the relay does) on a free loopback port.

The test drives it through stdin and reads its answers from stdout, one JSON
object per line. It runs in its own process because the client holds the
interpreter lock while it waits for a reply.

Commands: {"cmd": "connect"}, {"cmd": "disconnect"}, {"cmd": "messages"} (and
forget them), {"cmd": "wait", "count": N, "timeout": S} (until N messages are
recorded), {"cmd": "reply", "key": RESULT_KEY, "reply": JSON} (answer requests
of that result key with it), {"cmd": "reply", "key": RESULT_KEY, "raw": TEXT}
(answer with this exact message text, ID replaced by the request's id), optionally
with "then": "disconnect" or "stop-relay" (do that instead of answering), {"cmd": "silence", "key": RESULT_KEY}
(do not answer), {"cmd": "stop-relay"}, {"cmd": "quit"}. Each command is
answered with {"ok": true, ...}.
"""

import argparse
import asyncio
import json
import os
import signal
import sys

from websockets.asyncio.client import connect
from websockets.asyncio.server import serve
from websockets.exceptions import ConnectionClosed


class Relay:
    def __init__(self):
        self.apps = set()
        self.libraries = set()
        self.server = None

    async def handle(self, ws):
        if ws.request.path == "/library":
            if not self.apps:
                ws.transport.abort()  # closed at once, without a close frame
                return
            self.libraries.add(ws)
            try:
                async for message in ws:
                    for app in list(self.apps):
                        await self._send(app, message)
            except ConnectionClosed:
                pass
            finally:
                self.libraries.discard(ws)
        else:
            self.apps.add(ws)
            await self._notify("scenio-open")
            try:
                async for message in ws:
                    for library in list(self.libraries):
                        await self._send(library, message)
            except ConnectionClosed:
                pass
            finally:
                self.apps.discard(ws)
                await self._notify("scenio-close")

    async def _notify(self, key):
        text = '{"key": "%s", "connections": %d}' % (key, len(self.apps))
        for library in list(self.libraries):
            await self._send(library, text)

    @staticmethod
    async def _send(ws, message):
        try:
            await ws.send(message)
        except ConnectionClosed:
            pass


async def stop_relay(relay):
    if isinstance(relay, int):  # the real relay, by its process id
        os.kill(relay, signal.SIGKILL)
        return
    relay.server.close()
    for ws in list(relay.apps | relay.libraries):
        ws.transport.abort()
    await relay.server.wait_closed()


class App:
    def __init__(self, port, relay):
        self.port = port
        self.relay = relay
        self.ws = None
        self.reader = None
        self.messages = []
        self.replies = {}
        self.received = asyncio.Condition()

    async def connect(self):
        self.ws = await connect(f"ws://127.0.0.1:{self.port}/", max_size=None)
        self.reader = asyncio.create_task(self.read(self.ws))

    async def disconnect(self):
        if self.ws is not None:
            await self.ws.close()
            await self.reader
            self.ws = None

    async def read(self, ws):
        try:
            async for text in ws:
                message = json.loads(text)
                async with self.received:
                    self.messages.append(message)
                    self.received.notify_all()
                await self.answer(ws, message)
        except ConnectionClosed:
            pass

    async def answer(self, ws, message):
        if "id" not in message:
            return
        result_key = message["key"][len("get-") :]
        canned = self.replies.get(result_key)
        if canned is None:
            return
        if canned.get("then") == "disconnect":  # leave instead of answering
            await ws.close()
            return
        if canned.get("then") == "stop-relay":
            await stop_relay(self.relay)
            return
        if "raw" in canned:
            await ws.send(canned["raw"].replace("ID", message["id"]))
        else:
            await ws.send(
                json.dumps({"key": result_key, "id": message["id"], "reply": canned["reply"]})
            )


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay-port", type=int)
    parser.add_argument("--relay-pid", type=int)
    options = parser.parse_args()

    relay = options.relay_pid
    port = options.relay_port
    if port is None:
        relay = Relay()
        relay.server = await serve(relay.handle, "127.0.0.1", 0, max_size=None)
        port = relay.server.sockets[0].getsockname()[1]
    app = App(port, relay)

    loop = asyncio.get_running_loop()
    stdin = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(stdin), sys.stdin)

    def say(**answer):
        sys.stdout.write(json.dumps({"ok": True, **answer}) + "\n")
        sys.stdout.flush()

    say(port=port)
    while True:
        line = await stdin.readline()
        if not line:
            break
        command = json.loads(line)
        cmd = command["cmd"]
        if cmd == "connect":
            await app.connect()
            say()
        elif cmd == "disconnect":
            await app.disconnect()
            say()
        elif cmd == "messages":
            messages, app.messages = app.messages, []
            say(messages=messages)
        elif cmd == "wait":
            async with app.received:
                try:
                    await asyncio.wait_for(
                        app.received.wait_for(lambda: len(app.messages) >= command["count"]),
                        command["timeout"],
                    )
                except asyncio.TimeoutError:
                    pass
            say(count=len(app.messages))
        elif cmd == "reply":
            app.replies[command["key"]] = command
            say()
        elif cmd == "silence":
            app.replies.pop(command["key"], None)
            say()
        elif cmd == "stop-relay":
            await stop_relay(relay)
            say()
        elif cmd == "quit":
            break
    if app.ws is not None:
        await app.ws.close()
    if isinstance(relay, Relay):
        relay.server.close()
        await relay.server.wait_closed()
    say()


if __name__ == "__main__":
    asyncio.run(main())
