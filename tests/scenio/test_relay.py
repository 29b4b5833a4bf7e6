"""The Scenio relay end to end: the `websockets` package plays the Scenio application on
"/" (or any path but "/library") and the library clients on "/library"."""

import http.client
import socket
import time

import pytest
from websockets.exceptions import ConnectionClosed
from websockets.sync.client import connect

MiB = 1024 * 1024
LIMIT = 10 * MiB


def notice(key, connections):
    return f'{{"key": "{key}", "connections": {connections}}}'


class Relay:
    def __init__(self, server):
        self.server = server
        self.clients = []

    def connect(self, path, **options):
        options.setdefault("max_size", None)
        options.setdefault("open_timeout", 10)
        options.setdefault("close_timeout", 2)
        client = connect(f"ws://127.0.0.1:{self.server.port}{path}", **options)
        self.clients.append(client)
        return client

    def app(self, path="/", **options):
        return self.connect(path, **options)

    def library(self, **options):
        return self.connect("/library", **options)

    def close(self):
        for client in self.clients:
            client.close()


@pytest.fixture
def relay(start_server):
    relay = Relay(start_server())
    yield relay
    relay.close()


def expect_closed(client, timeout=10):
    with pytest.raises(ConnectionClosed):
        while True:
            client.recv(timeout=timeout)


def assert_serving(relay):
    """The server still relays in both directions between a fresh app and library."""
    assert relay.server.ping() == 200
    app = relay.app("/check")
    lib = relay.library()
    app.send("from app")
    assert lib.recv(timeout=10) == "from app"
    lib.send(b"from library")
    assert app.recv(timeout=10) == b"from library"
    app.close()
    lib.close()


def http_request(port, method, path, headers=()):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.putrequest(method, path)
    for name, value in headers:
        connection.putheader(name, value)
    connection.endheaders()
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response, body


# ---------------------------------------------------------------------- HTTP routes


@pytest.mark.parametrize(
    "method, path, status",
    [
        ("HEAD", "/ping", 200),
        ("HEAD", "/ping?x=1", 200),
        ("GET", "/ping", 404),
        ("POST", "/ping", 404),
        ("GET", "/library", 404),
        ("GET", "/", 404),
        ("HEAD", "/other", 404),
    ],
)
def test_http_routes(relay, method, path, status):
    response, body = http_request(relay.server.port, method, path)
    assert response.status == status
    if status == 200:
        assert response.getheader("Content-Type") == "text/html; charset=utf-8"
        assert body == b""
    else:
        assert response.reason == "File Not Found"
        assert body == (
            b""
            if method == "HEAD"
            else b"<html><body><h1>404 File Not Found</h1><hr>"
            b"<i>tarvox Scenio server</i></body></html>"
        )


# ------------------------------------------------------------- connections, notices


def test_library_client_refused_while_no_app_is_connected(relay):
    lib = relay.library()
    expect_closed(lib)
    app = relay.app()
    lib = relay.library()
    app.send("hello")
    assert lib.recv(timeout=10) == "hello"


def test_open_and_close_notices_count_app_connections(relay):
    first = relay.app("/")
    lib = relay.library()
    second = relay.app("/any/other/path?query")
    assert lib.recv(timeout=10) == notice("scenio-open", 2)
    second.close()
    assert lib.recv(timeout=10) == notice("scenio-close", 1)
    first.close()
    assert lib.recv(timeout=10) == notice("scenio-close", 0)
    # The library client stays connected with no app, and sees the next one open.
    relay.app()
    assert lib.recv(timeout=10) == notice("scenio-open", 1)


def test_no_compression_is_negotiated(relay):
    app = relay.app(compression="deflate")
    assert app.response.headers.get("Sec-WebSocket-Extensions") is None


@pytest.mark.parametrize("size", [0, 1, 16383, 16384, 65537, MiB, LIMIT])
def test_messages_forwarded_byte_for_byte_both_ways(relay, size):
    apps = [relay.app("/")]
    libs = [relay.library(), relay.library()]
    apps.append(relay.app("/second"))
    pattern = bytes(range(256)) * (size // 256 + 1)
    binary = pattern[:size]
    text = ("é" * size)[: size // 2]
    for lib in libs:
        assert lib.recv(timeout=10) == notice("scenio-open", 2)
    libs[0].send(binary)
    for app in apps:
        assert app.recv(timeout=30) == binary
    apps[1].send(text)
    for lib in libs:
        received = lib.recv(timeout=30)
        assert isinstance(received, str) and received == text
    libs[1].send(text)
    apps[0].send(binary)
    for app in apps:
        received = app.recv(timeout=30)
        assert isinstance(received, str) and received == text
    for lib in libs:
        received = lib.recv(timeout=30)
        assert isinstance(received, bytes) and received == binary


@pytest.mark.parametrize("side", ["library", "app"])
def test_message_over_the_limit_closes_only_its_connection(relay, side):
    app = relay.app()
    lib = relay.library()
    other_app = relay.app("/other")
    assert lib.recv(timeout=10) == notice("scenio-open", 2)
    sender = lib if side == "library" else other_app
    try:
        sender.send(b"x" * (LIMIT + 1))
    except ConnectionClosed:
        pass
    expect_closed(sender, timeout=30)
    # 1009 (message too big) when the close frame arrives before the reset that the
    # unread rest of the message causes; a closed connection either way.
    assert sender.close_code in (1009, 1006)
    if side == "app":
        assert lib.recv(timeout=10) == notice("scenio-close", 1)
        lib.send("still here")
        assert app.recv(timeout=10) == "still here"
    else:
        app.send("still here")
        assert_serving(relay)
    assert_serving(relay)


# ------------------------------------------------------------------------ bad input


def raw_connection(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    return sock


def read_until_closed(sock, limit=10):
    sock.settimeout(limit)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data
            data += chunk
    except ConnectionResetError:
        return data


UPGRADE = (
    b"GET /library HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
    b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    b"Sec-WebSocket-Version: 13\r\n\r\n"
)
APP_UPGRADE = UPGRADE.replace(b"/library", b"/")


@pytest.mark.parametrize(
    "payload",
    [
        b"\x00\xff garbage \x16\x03\x01\r\n\r\n",
        b"GET / HTTP/9.9\r\n\r\n",
        b"GET /ping HTTP/1.1\r\nContent-Length: x\r\n\r\n",
        UPGRADE[:40],
        UPGRADE.replace(b"Sec-WebSocket-Version: 13", b"Sec-WebSocket-Version: 7"),
    ],
)
def test_malformed_requests_close_only_their_connection(relay, payload):
    app = relay.app()
    lib = relay.library()
    sock = raw_connection(relay.server.port)
    sock.sendall(payload)
    if payload == UPGRADE[:40]:
        sock.shutdown(socket.SHUT_WR)  # a truncated upgrade: the client gives up
    reply = read_until_closed(sock)
    sock.close()
    assert not reply.startswith(b"HTTP/1.1 101")
    app.send("after")
    assert lib.recv(timeout=10) == "after"
    assert_serving(relay)


def frame(payload, opcode=0x1, masked=True, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    length = len(payload)
    mask_bit = 0x80 if masked else 0
    if length < 126:
        head += bytes([mask_bit | length])
    else:
        head += bytes([mask_bit | 126]) + length.to_bytes(2, "big")
    if not masked:
        return head + payload
    key = b"\x01\x02\x03\x04"
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


@pytest.mark.parametrize(
    "violation",
    [
        frame(b"unmasked", masked=False),
        frame(b"reserved opcode", opcode=0x3),
        bytes([0x80 | 0x40 | 0x1, 0x80 | 4]) + b"\x00\x00\x00\x00abcd",  # RSV1 without deflate
        frame(b"\xff\xfe not utf-8"),
        frame(b"continuation without a start", opcode=0x0),
    ],
)
@pytest.mark.parametrize("upgrade", [UPGRADE, APP_UPGRADE], ids=["library", "app"])
def test_frame_violations_close_only_their_connection(relay, violation, upgrade):
    app = relay.app()
    lib = relay.library()
    sock = raw_connection(relay.server.port)
    sock.sendall(upgrade)
    handshake = b""
    while b"\r\n\r\n" not in handshake:
        chunk = sock.recv(4096)
        assert chunk, handshake
        handshake += chunk
    assert handshake.startswith(b"HTTP/1.1 101")
    if upgrade is APP_UPGRADE:
        assert lib.recv(timeout=10) == notice("scenio-open", 2)
    sock.sendall(violation)
    read_until_closed(sock)
    sock.close()
    if upgrade is APP_UPGRADE:
        assert lib.recv(timeout=10) == notice("scenio-close", 1)
    app.send("after")
    assert lib.recv(timeout=10) == "after"
    assert_serving(relay)


@pytest.mark.parametrize(
    "limit, size, status",
    [
        (None, 3000, 200),
        (None, 5000, 431),
        ("", 5000, 431),
        ("abc", 5000, 431),
        ("-5", 5000, 431),
        ("0", 5000, 431),
        ("1024", 900, 200),
        ("1024", 1200, 431),
        ("20000", 15000, 200),
        ("20000", 30000, 431),
    ],
)
def test_request_header_limit(start_server, limit, size, status):
    server = start_server(UWS_HTTP_MAX_HEADERS_SIZE=limit)
    filler = "a" * (size - 60)
    response, body = http_request(server.port, "HEAD", "/ping", [("X-Filler", filler)])
    assert response.status == status
    if status == 431:
        assert server.ping() == 200  # the server goes on serving others


def test_client_that_never_reads_loses_messages_others_receive_all(relay):
    app = relay.app()
    # The client keeps at most two messages of its own; then it stops reading its
    # socket until the test reads from it at the end.
    stalled = relay.library(max_queue=2)
    reader = relay.library()
    message = b"m" * MiB
    count = 48  # far more than the stalled client's socket buffers hold
    for i in range(count):
        app.send(message[:-4] + i.to_bytes(4, "big"))
        received = reader.recv(timeout=30)  # one at a time: the reader keeps up
        assert received[-4:] == i.to_bytes(4, "big")
    # The stalled client got the messages that fitted, in order; others were dropped
    # while its queue was over the limit. After each message it reads, the app sends a
    # small probe: the first probe that is not dropped comes after everything that was
    # queued for the client.
    got = []
    while True:
        item = stalled.recv(timeout=30)
        if isinstance(item, str):
            break
        got.append(int.from_bytes(item[-4:], "big"))
        app.send("probe")
    assert got == sorted(got) and 0 < len(got) < count
    app.send("final")
    for client in (stalled, reader):
        assert set(iter(lambda: client.recv(timeout=10), "final")) <= {"probe"}
    assert_serving(relay)


# --------------------------------------------------------------------- idle shutdown


def test_idle_shutdown_ends_the_server_while_the_app_keeps_sending(start_server, tmp_path):
    server = start_server(str(tmp_path), "--close-automatically", TARVOX_SCENIO_IDLE_SECONDS=2)
    relay = Relay(server)
    app = relay.app()
    try:
        for _ in range(2000):
            if not server.running() or server.process.poll() is not None:
                break
            try:
                app.send("tick")
            except ConnectionClosed:
                break
            time.sleep(0.01)
        result, _ = server.finish()
        assert result == 0
    finally:
        relay.close()


def test_library_traffic_keeps_the_server_alive(start_server, tmp_path):
    server = start_server(str(tmp_path), "--close-automatically", TARVOX_SCENIO_IDLE_SECONDS=1)
    relay = Relay(server)
    app = relay.app()
    lib = relay.library()
    try:
        # Library messages for three times the idle time: the server stays up.
        start = time.monotonic()
        while time.monotonic() - start < 3:
            lib.send("busy")
            assert app.recv(timeout=10) == "busy"
            time.sleep(0.1)
        assert server.process.poll() is None
        # Then silence: it ends by itself, closing both connections.
        result, _ = server.finish()
        assert result == 0
        expect_closed(app)
        expect_closed(lib)
    finally:
        relay.close()


@pytest.mark.parametrize("option", ["--close-automaticallyx", "--Close-Automatically", None])
def test_idle_shutdown_needs_the_exact_option(start_server, tmp_path, option):
    args = [str(tmp_path)] + ([option] if option else [])
    if option is None:  # the option as a third argument is ignored
        args += ["extra", "--close-automatically"]
    server = start_server(*args, TARVOX_SCENIO_IDLE_SECONDS=1)
    time.sleep(2.5)
    assert server.ping() == 200
    assert server.process.poll() is None


def test_idle_shutdown_without_any_client(start_server, tmp_path):
    server = start_server(str(tmp_path), "--close-automatically", TARVOX_SCENIO_IDLE_SECONDS=1)
    assert server.finish()[0] == 0
    assert server.ping() is None
