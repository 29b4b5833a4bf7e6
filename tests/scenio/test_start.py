"""start_scenio_daemon: command line, pid file and its running check, port and host, the
exit codes. Every server runs in a subprocess named "scenio-test" and is stopped by the
test that started it."""

import fcntl
import os
import socket
import subprocess
import sys
import time

import pytest
import tarvox
from scenio_server import ERROR_LINE, TESTING_PATH, free_port, server_env


def run_call(code, timeout=60):
    return subprocess.run(
        [sys.executable, "-c", "import sys, tarvox\n" + code],
        capture_output=True,
        env=server_env(free_port()),
        timeout=timeout,
    )


def test_registered_last_without_docstring():
    assert list(vars(tarvox))[-1] == "start_scenio_daemon"
    assert tarvox.start_scenio_daemon.__doc__ == "start_scenio_daemon() -> int\n"


@pytest.mark.parametrize(
    "argv, expected",
    [
        ([], "-1"),
        (["script"], "-1"),
        (["script", 5], "RuntimeError: Unable to cast Python instance of type "),
        ("script dir", "RuntimeError: Unable to cast Python instance of type "),
        (None, "RuntimeError: Unable to cast Python instance of type "),
    ],
)
def test_command_line_shapes(argv, expected):
    done = run_call(f"sys.argv = {argv!r}\nprint(tarvox.start_scenio_daemon())")
    if expected == "-1":
        assert done.returncode == 0, done.stderr.decode()
        assert done.stdout == b"-1\n"
    else:
        assert done.returncode == 1
        assert expected.encode() in done.stderr


def test_missing_directory_gives_1_and_creates_nothing(start_server, tmp_path):
    missing = tmp_path / "missing"
    server = start_server(str(missing), wait=False)
    assert server.finish()[0] == 1
    assert not missing.exists()


def spawn_zombie(name):
    """A child that names itself `name` and exits without being reaped."""
    child = subprocess.Popen(
        [
            sys.executable,
            "-c",
            "import ctypes; ctypes.CDLL(None).prctl(15, ctypes.c_char_p("
            f"{name.encode()!r}), 0, 0, 0)",
        ]
    )
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        with open(f"/proc/{child.pid}/status") as status:
            if any(line.startswith("State:") and "Z" in line for line in status):
                return child
        time.sleep(0.01)
    child.kill()
    raise AssertionError("child did not become a zombie")


@pytest.mark.parametrize(
    "content", ["", "   \n", "abc", "0", "-5", "99999999999", "own", "zombie", "stale"]
)
def test_pid_file_that_names_no_running_server(start_server, tmp_path, content):
    pid_file = tmp_path / "scenio.pid"
    zombie = None
    if content == "own":  # a live process whose name lacks "scenio": the test itself
        content = str(os.getpid())
    elif content == "zombie":  # a process named scenio that has ended, not yet reaped
        zombie = spawn_zombie("scenio-zombie")
        content = str(zombie.pid)
    elif content == "stale":  # a process that no longer exists
        ended = subprocess.run(
            [sys.executable, "-c", "import os; print(os.getpid())"], capture_output=True, check=True
        )
        content = ended.stdout.decode().strip()
    pid_file.write_text(content)
    try:
        server = start_server(str(tmp_path))
        assert pid_file.read_bytes() == str(server.pid).encode()  # no line end
        assert server.running()
    finally:
        if zombie:
            zombie.wait()


def test_pid_file_naming_the_running_server_gives_1_untouched(start_server, tmp_path):
    first = start_server(str(tmp_path))
    pid_file = tmp_path / "scenio.pid"
    before = os.stat(pid_file)
    second = start_server(str(tmp_path), wait=False)
    assert second.finish()[0] == 1
    assert pid_file.read_bytes() == str(first.pid).encode()
    assert os.stat(pid_file).st_mtime_ns == before.st_mtime_ns
    assert first.ping() == 200


def test_new_pid_file_mode_is_0644(start_server, tmp_path):
    old = os.umask(0o022)
    try:
        start_server(str(tmp_path))
    finally:
        os.umask(old)
    assert os.stat(tmp_path / "scenio.pid").st_mode & 0o777 == 0o644


@pytest.mark.parametrize("kind", ["symlink", "dangling symlink", "fifo", "directory"])
def test_pid_file_that_is_no_regular_file_gives_1(start_server, tmp_path, kind):
    pid_file = tmp_path / "scenio.pid"
    victim = tmp_path / "victim.txt"
    victim.write_text("keep me")
    if kind == "symlink":
        pid_file.symlink_to(victim)
    elif kind == "dangling symlink":
        pid_file.symlink_to(tmp_path / "created-through-link")
    elif kind == "fifo":
        os.mkfifo(pid_file)
    else:
        pid_file.mkdir()
    server = start_server(str(tmp_path), wait=False)
    assert server.finish()[0] == 1
    assert victim.read_text() == "keep me"
    assert not (tmp_path / "created-through-link").exists()


def test_pid_file_locked_by_a_starting_server_gives_1(start_server, tmp_path):
    # Another server holds the lock (it passed the running check at the same moment):
    # this one does not start, and leaves the file as it is.
    pid_file = tmp_path / "scenio.pid"
    pid_file.write_text(str(os.getpid()))
    with open(pid_file, "r+") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        server = start_server(str(tmp_path), wait=False)
        assert server.finish()[0] == 1
    assert pid_file.read_text() == str(os.getpid())


def test_lock_is_held_for_the_whole_run(start_server, tmp_path):
    start_server(str(tmp_path))
    with open(tmp_path / "scenio.pid") as pid_file:
        with pytest.raises(BlockingIOError):
            fcntl.flock(pid_file, fcntl.LOCK_EX | fcntl.LOCK_NB)


def test_two_calls_in_one_scenio_process(start_server, tmp_path):
    # The first call ends by its idle shutdown; the second finds the pid file naming
    # the calling process itself, whose name contains "scenio".
    code = """
import ctypes, sys
ctypes.CDLL(None).prctl(15, ctypes.c_char_p(b"scenio-test"), 0, 0, 0)
import tarvox
first = tarvox.start_scenio_daemon()
second = tarvox.start_scenio_daemon()
sys.stderr.write(f"result {first * 10 + second}\\n")
sys.stdin.read()
"""
    server = start_server(
        str(tmp_path), "--close-automatically", code=code, TARVOX_SCENIO_IDLE_SECONDS=1
    )
    assert server.finish()[0] == 1  # 0 then 1


# --------------------------------------------------------------------- port and host


@pytest.mark.parametrize("form", ["{}", "{}abc", "  {}", "+{}", "{} 1"])
def test_port_forms(start_server, form):
    port = free_port()
    server = start_server(port=port, env={"TARVOX_SCENIO_PORT": form.format(port)})
    assert server.ping() == 200


def expect_listen_failure(server):
    result, printed = server.finish(logged=True)
    assert result == 1
    if TESTING_PATH:
        assert printed == ERROR_LINE


@pytest.mark.parametrize("value", ["-1", "0", "65536", "70000"])
def test_port_outside_the_range_fails_to_listen(start_server, value):
    # Asio's 16-bit port would take 70000 as 4464 and -1 as 65535.
    wrapped = int(value) % 65536
    server = start_server(wait=False, env={"TARVOX_SCENIO_PORT": value})
    expect_listen_failure(server)
    if wrapped:
        with pytest.raises(OSError):
            socket.create_connection(("127.0.0.1", wrapped), timeout=1).close()


def test_port_in_use_fails_to_listen(start_server, tmp_path):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    first = start_server(str(tmp_path / "a"))
    second = start_server(str(tmp_path / "b"), port=first.port, wait=False)
    expect_listen_failure(second)
    assert first.ping() == 200


def test_port_held_by_another_listener_fails(start_server):
    with socket.socket() as holder:
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        # A listener that allows port sharing does not let the server in: the server
        # itself never sets SO_REUSEPORT.
        server = start_server(port=holder.getsockname()[1], wait=False)
        expect_listen_failure(server)


def connects(host, port):
    try:
        socket.create_connection((host, port), timeout=2).close()
        return True
    except OSError:
        return False


@pytest.mark.parametrize(
    "setting, listening, refusing",
    [
        (None, "127.0.0.1", "127.0.0.2"),
        ("127.0.0.2", "127.0.0.2", "127.0.0.1"),
    ],
)
def test_listens_on_loopback_unless_told(start_server, setting, listening, refusing):
    server = start_server(host=listening, TARVOX_SCENIO_HOST=setting)
    assert connects(listening, server.port)
    assert not connects(refusing, server.port)


@pytest.mark.parametrize("host", ["not-an-address", "", "256.0.0.1"])
def test_bad_host_fails_to_listen(start_server, host):
    server = start_server(wait=False, env={"TARVOX_SCENIO_HOST": host})
    expect_listen_failure(server)
