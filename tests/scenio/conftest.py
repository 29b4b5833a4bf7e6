import pytest

from scenio_server import LAUNCHER, Server, free_port, server_env


@pytest.fixture
def start_server(tmp_path):
    """start_server(*args, port=..., **env) starts a server in a subprocess; every server
    is stopped when the test ends. Without args the pid directory is tmp_path."""
    servers = []

    def start(*args, port=None, host="127.0.0.1", wait=True, env=None, code=LAUNCHER,
              **settings):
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
