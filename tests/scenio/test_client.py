"""The client end to end: a relay in another process, the stand-in application
connected to it, and tarvox.Scenio driven from here."""

import pytest
import tarvox
from conftest import StandIn, free_port, wait_until
from tarvox import Camera, CameraStream, Frame, Intrinsics, Scenio, robots

CAMERA = Camera("D435", "wrist", Frame(), Intrinsics(600.0, 605.5, 320.0, 240.0, 640, 480))


def test_construction_with_auto_connect(scenio_side, monkeypatch):
    monkeypatch.setenv("TARVOX_SCENIO_PORT", str(scenio_side.port))
    client = Scenio()
    assert client.port == scenio_side.port
    assert client.is_connected
    assert client.reset()
    assert scenio_side.messages(1) == [{"key": "reset", "commands": [{"data": ""}]}]


def test_construction_without_auto_connect(scenio_side, monkeypatch):
    monkeypatch.setenv("TARVOX_SCENIO_PORT", str(scenio_side.port))
    client = Scenio(auto_sync=False, auto_connect=False, timeout=5.0)
    assert not client.is_connected
    assert client.set_joint_position([1.0]) is False
    assert client.reconnect()
    assert client.is_connected
    assert client.set_joint_position([1.0]) is True
    assert scenio_side.messages(1)[0]["key"] == "set-joint-position"


def test_properties():
    client = Scenio(auto_connect=False)
    for port in (-(2**31), 0, 8768, 2**31 - 1):
        client.port = port
        assert client.port == port
    with pytest.raises(TypeError):
        client.port = 2**31
    for factor in (0.25, -1.0, 1e300):
        client.speedup = factor
        assert client.speedup == factor
    with pytest.raises(AttributeError):
        client.is_connected = True


def test_no_relay_at_all(monkeypatch):
    monkeypatch.setenv("TARVOX_SCENIO_PORT", str(free_port()))
    client = Scenio(timeout=0.5)  # returns within the time-out, disconnected
    assert not client.is_connected
    assert client.reconnect(0.2) is False
    assert client.add_camera(CAMERA) is False
    assert client.run_events(Scenio.Events()) is False
    with pytest.raises(tarvox.TarvoxError, match=r"\[tarvox.exception.scenio\]"):
        client.get_joint_position()


def test_relay_without_application(relay):
    side = StandIn(relay)  # the application has not connected yet
    try:
        client = Scenio(auto_connect=False)
        client.port = side.port
        assert client.reconnect(5.0) is False  # the relay closes library clients at once
        assert not client.is_connected
        side.command("connect")
        assert client.reconnect(5.0)
        assert client.remove_by_name("x")
        assert side.messages(1)[0]["key"] == "remove-by-name"
    finally:
        side.stop()


def test_application_going_away_and_coming_back(scenio_side, client):
    scenio_side.command("disconnect")
    assert wait_until(lambda: not client.is_connected)
    assert client.set_material("Steel") is False
    with pytest.raises(tarvox.TarvoxError, match="Not connected"):
        client.get_joint_position()
    scenio_side.command("connect")
    # the relay's notice that an application is back makes the open connection usable
    assert wait_until(lambda: client.is_connected)
    assert client.reconnect(5.0)
    assert client.set_material("Steel")
    assert scenio_side.messages(1)[0]["commands"] == [{"data": "SteelMaterial"}]


def test_host_named_by_the_environment(scenio_side, monkeypatch):
    monkeypatch.setenv("TARVOX_SCENIO_HOST", "localhost")  # a name: resolved first
    client = Scenio(auto_connect=False)
    client.port = scenio_side.port
    assert client.reconnect(5.0)
    assert client.reset()
    assert scenio_side.messages(1)[0]["key"] == "reset"


@pytest.mark.parametrize("port", [-1, 0, 65536, 65536 + 8768])
def test_ports_outside_the_tcp_range_do_not_connect(scenio_side, client, port):
    client.port = port
    assert client.reconnect(5.0) is False
    assert not client.is_connected
    client.port = scenio_side.port
    assert client.reconnect(5.0)


def test_relay_going_away(scenio_side, client):
    scenio_side.command("stop-relay")
    assert wait_until(lambda: not client.is_connected)
    assert client.reset() is False
    assert client.reconnect(0.5) is False


def test_get_joint_position(scenio_side, client):
    arm = robots.UniversalUR5e()
    arm.name = "arm"
    scenio_side.reply("joint-position", {"value": [1, 2.5, -3]})
    assert client.get_joint_position() == [1.0, 2.5, -3.0]
    assert client.get_joint_position(arm) == [1.0, 2.5, -3.0]
    assert client.get_joint_position(robot=None) == [1.0, 2.5, -3.0]
    requests = scenio_side.messages(3)
    assert [(r["key"], r["commands"]) for r in requests] == [
        ("get-joint-position", [{"data": ""}]),
        ("get-joint-position", [{"data": "", "target": "arm"}]),
        ("get-joint-position", [{"data": ""}]),
    ]
    assert len({r["id"] for r in requests}) == 3


JSON_ERRORS = [
    ({"value": [True]}, "[json.exception.type_error.302] type must be number, but is boolean"),
    ({"value": [1, "2"]}, "[json.exception.type_error.302] type must be number, but is string"),
    ({"value": 1.5}, "[json.exception.type_error.302] type must be array, but is number"),
    ({"value": None}, "[json.exception.type_error.302] type must be array, but is null"),
    (
        None,
        "[json.exception.type_error.305] cannot use operator[] with a string argument with null",
    ),
    (
        [1, 2],
        "[json.exception.type_error.305] cannot use operator[] with a string argument with array",
    ),
]


@pytest.mark.parametrize("reply, text", JSON_ERRORS)
def test_get_joint_position_bad_replies(scenio_side, client, reply, text):
    scenio_side.reply("joint-position", reply)
    with pytest.raises(RuntimeError) as error:
        client.get_joint_position()
    assert type(error.value) is RuntimeError
    assert str(error.value) == text
    assert client.is_connected


@pytest.mark.parametrize(
    "reply, match",
    [
        ({"values": [1.0]}, 'no member "value"'),
    ],
)
def test_reply_without_value(scenio_side, client, reply, match):
    scenio_side.reply("joint-position", reply)
    with pytest.raises(tarvox.TarvoxError, match=match):
        client.get_joint_position()
    # an answer without the "reply" member
    scenio_side.reply("joint-position", raw='{"key": "joint-position", "id": "ID"}')
    with pytest.raises(tarvox.TarvoxError, match='no member "reply"'):
        client.get_joint_position()


def test_get_camera_image_encoded(scenio_side, client):
    scenio_side.reply("camera-color-image", {"value": "Y29sb3Vy"})
    scenio_side.reply("camera-depth-image", {"value": "ZGVwdGg=\u00e9"})
    assert client.get_camera_image_encoded(CameraStream.Color, CAMERA) == "Y29sb3Vy"
    assert client.get_camera_image_encoded(tarvox.Depth) == "ZGVwdGg=\u00e9"
    requests = scenio_side.messages(2)
    assert [(r["key"], r["commands"]) for r in requests] == [
        ("get-camera-color-image", [{"data": "", "target": "wrist"}]),
        ("get-camera-depth-image", [{"data": ""}]),
    ]
    scenio_side.reply("camera-color-image", {"value": 12})
    with pytest.raises(
        RuntimeError,
        match=r"^\[json.exception.type_error.302\] type must be "
        r"string, but is number$",
    ):
        client.get_camera_image_encoded(CameraStream.Color)
    with pytest.raises(TypeError):
        client.get_camera_image_encoded(None)


def test_replies_to_other_requests_are_ignored(scenio_side, client):
    # an answer with a wrong id or key does not count: the request times out
    scenio_side.reply(
        "joint-position", raw='{"key": "joint-position", "id": "other", "reply": {"value": [1]}}'
    )
    assert client.reconnect(0.5)
    with pytest.raises(tarvox.TarvoxError, match="No answer"):
        client.get_joint_position()
    scenio_side.reply(
        "joint-position", raw='{"key": "camera-color-image", "id": "ID", "reply": {"value": [1]}}'
    )
    with pytest.raises(tarvox.TarvoxError, match="No answer"):
        client.get_joint_position()
    assert client.is_connected


def test_request_time_out(scenio_side, client):
    assert client.reconnect(0.3)
    with pytest.raises(
        tarvox.TarvoxError,
        match=r'No answer from Scenio for "joint-position" '
        r"within 0.3 s",
    ):
        client.get_joint_position()
    assert client.is_connected
    assert client.reset()


@pytest.mark.parametrize("then", ["disconnect", "stop-relay"])
def test_connection_dropping_during_a_wait(scenio_side, then):
    client = Scenio(auto_connect=False)
    client.port = scenio_side.port
    # a long time-out: the wait must end when the connection drops, not then
    assert client.reconnect(600.0)
    scenio_side.reply("joint-position", {"value": [1]}, then=then)
    with pytest.raises(tarvox.TarvoxError, match="lost while waiting"):
        client.get_joint_position()
    assert not client.is_connected


def test_reset(scenio_side, client):
    assert client.reset() is True
    assert scenio_side.messages(1) == [{"key": "reset", "commands": [{"data": ""}]}]


def test_run_events_carries_the_events_in_order(scenio_side, client):
    events = Scenio.Events()
    events[2.0] = Scenio.Events.remove_by_name("late")
    events[0.5] = Scenio.Events.set_material("", None)
    client.speedup = 2.5
    assert client.run_events(events)
    [message] = scenio_side.messages(1)
    assert message == {
        "key": "run-events",
        "commands": [
            {
                "data": {
                    "speedup": 2.5,
                    "events": [
                        {
                            "time": 0.5,
                            "action": {"key": "set-material", "commands": [{"data": "material"}]},
                        },
                        {
                            "time": 2.0,
                            "action": {"key": "remove-by-name", "commands": [{"data": "late"}]},
                        },
                    ],
                }
            }
        ],
    }


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.run_action(None),
        lambda c: c.run_events(None),
        lambda c: c.add_robot(None),
        lambda c: c.add_camera(None),
        lambda c: c.update_camera(None),
        lambda c: c.remove_camera(None),
        lambda c: c.add_obstacle(None),
        lambda c: c.add_waypoint(None),
        lambda c: c.set_camera_image_encoded("x"),
        lambda c: c.get_camera_image_encoded(None),
    ],
)
def test_none_sends_nothing(scenio_side, client, call):
    with pytest.raises(TypeError):
        call(client)
    assert client.reset()
    # the next message the application sees is the reset: nothing was sent before it
    assert scenio_side.messages(1) == [{"key": "reset", "commands": [{"data": ""}]}]


def test_sending_while_disconnected_is_false_then_reconnect_works(scenio_side, client):
    scenio_side.command("disconnect")
    assert wait_until(lambda: not client.is_connected)
    for _ in range(100):
        assert client.set_joint_position([1.0, 2.0]) is False
    scenio_side.command("connect")
    assert client.reconnect(5.0)
    assert client.set_joint_position([1.0, 2.0])
    assert scenio_side.messages(1)[0]["commands"] == [{"data": [1.0, 2.0]}]


def test_two_clients_share_the_relay(scenio_side, client):
    other = Scenio(auto_connect=False)
    other.port = scenio_side.port
    assert other.reconnect(5.0)
    scenio_side.reply("joint-position", {"value": [7]})
    # each gets its own answer although the relay hands every answer to both
    assert other.get_joint_position() == [7.0]
    assert client.get_joint_position() == [7.0]
    assert len({m["id"] for m in scenio_side.messages(2)}) == 2


def native_threads():
    import os

    return len(os.listdir("/proc/self/task"))


def test_destroying_clients_stops_their_threads(scenio_side):
    before = native_threads()
    for _ in range(5):
        client = Scenio(auto_connect=False)
        client.port = scenio_side.port
        assert client.reconnect(5.0)
        assert native_threads() == before + 1  # the client's I/O thread
        del client
    assert native_threads() == before


EXIT_SCRIPT = """
import sys, tarvox
clients = [tarvox.Scenio(timeout=10.0) for _ in range(2)]
assert all(c.is_connected for c in clients), "not connected"
clients.append(clients)  # a cycle: never freed before the interpreter ends
assert clients[0].set_joint_position([1.0])
print("sent", flush=True)
"""


def test_interpreter_exit_while_connected(scenio_side, run_python):
    result = run_python(EXIT_SCRIPT, env={"TARVOX_SCENIO_PORT": str(scenio_side.port)}, timeout=60)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode() == "sent\n"
    assert scenio_side.messages(1)[0]["key"] == "set-joint-position"


def test_class_surface():
    assert Scenio.__doc__ == ""
    members = [name for name in vars(Scenio) if not name.startswith("_")]
    assert members[:5] == ["Action", "Events", "reconnect", "port", "speedup"] or members[:5] == [
        "Events",
        "Action",
        "reconnect",
        "port",
        "speedup",
    ]
    assert Scenio.__init__.__doc__.startswith(
        "__init__(self: tarvox.Scenio, auto_sync: bool = True, auto_connect: bool = True, "
        "timeout: typing.SupportsFloat"
    )
    assert Scenio.is_connected.__doc__ == (
        "//! Whether the library is connected to Scenio Live !\n\nReturns:\n"
        "    Whether the library is connected to Scenio Live."
    )
    assert Scenio.reset.__doc__.endswith(
        "//! Resets the environment to the state before a trajectory or events\nwere run. In "
        "particular, it removes all obstacles there were added\ndynamically.\n"
    )
    assert "Parameter ``arrow_size``:\n    Optional size of arrow for end of path" in (
        Scenio.add_robot_path.__doc__
    )
    names = list(vars(tarvox))
    assert names.index("CameraStream") < names.index("Scenio")


def make_trajectory(dofs=2, samples=4):
    from tarvox import Trajectory

    t = Trajectory.__new__(Trajectory)
    times = [0.1 * i for i in range(samples)]
    positions = [[0.1 * i + j for j in range(dofs)] for i in range(samples)]
    zeros = [[0.0] * dofs for _ in range(samples)]
    t.__setstate__((dofs, "id", "motion", times[-1], times, positions, zeros, zeros))
    return t


def test_run_trajectory(scenio_side, client):
    import json

    trajectory = make_trajectory()
    arm = robots.UniversalUR5e()
    arm.name = "arm"
    events = Scenio.Events()
    events[0.2] = Scenio.Events.set_material("Steel")
    assert client.run_trajectory(trajectory)
    assert client.run_trajectory(trajectory, events, True, arm)
    plain, full = scenio_side.messages(2)
    expected = json.loads(trajectory.to_json())
    assert plain == {
        "key": "run-trajectory",
        "commands": [
            {"data": {"trajectory": expected, "events": [], "loop_forever": False, "speedup": 1.0}}
        ],
    }
    assert full["commands"] == [
        {
            "target": "arm",
            "data": {
                "trajectory": expected,
                "loop_forever": True,
                "speedup": 1.0,
                "events": [
                    {
                        "time": 0.2,
                        "action": {"key": "set-material", "commands": [{"data": "SteelMaterial"}]},
                    }
                ],
            },
        }
    ]
    with pytest.raises(TypeError):
        client.run_trajectory(None)
    assert "events: tarvox.Scenio.Events = Scenio.Events(), loop_forever: bool = False" in (
        Scenio.run_trajectory.__doc__
    )


def test_run_path_command(scenio_side, client):
    from tarvox import PathCommand

    command = PathCommand.from_trajectory(make_trajectory(), [1e-9, 1e-9])
    assert client.run_path_command(command, 2.5)
    [message] = scenio_side.messages(1)
    assert message["key"] == "run-path-command"
    [only] = message["commands"]
    assert "target" not in only
    data = only["data"]
    assert (data["duration"], data["events"], data["loop_forever"]) == (2.5, [], False)
    assert data["path_command"]["start"] == command.start
    assert [s["goal"] for s in data["path_command"]["segments"]] == [
        s.goal for s in command.segments
    ]
    assert [s["max_speed"] for s in data["path_command"]["segments"]] == [
        s.max_speed for s in command.segments
    ]


def test_run_trajectories(scenio_side, client):
    import json

    first, second = make_trajectory(2), make_trajectory(3, 5)
    arm = robots.UniversalUR5e()
    arm.name = "arm"
    assert client.run_trajectories([])
    assert client.run_trajectories([(first, None), (second, arm)], loop_forever=True)
    empty, pair = scenio_side.messages(2)
    assert empty["commands"] == [
        {"data": {"trajectories": [], "events": [], "loop_forever": False, "speedup": 1.0}}
    ]
    assert pair["commands"][0]["data"]["trajectories"] == [
        {"trajectory": json.loads(first.to_json()), "robot": None},
        {"trajectory": json.loads(second.to_json()), "robot": "arm"},
    ]
    with pytest.raises(TypeError):
        client.run_trajectories([first])
    with pytest.raises(TypeError):
        client.run_trajectories([(arm, first)])
