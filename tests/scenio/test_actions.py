"""Every action: the wire key, the JSON payload and the targets of its commands,
as the Events builders return it and as the client sends it."""

import json
import math

import pytest
import tarvox
from tarvox import (
    Box,
    Camera,
    CartesianWaypoint,
    Frame,
    Intrinsics,
    Obstacle,
    Scenio,
    Waypoint,
    robots,
)

native = pytest.importorskip("_tarvox_scenio_testing")

Events = Scenio.Events

ARM = robots.UniversalUR5e()
ARM.name = "arm"
LEFT, RIGHT = robots.UniversalUR5e(), robots.FrankaPanda()
LEFT.name, RIGHT.name = "left", "right"
DUAL = robots.DualArm(LEFT, RIGHT)
DUAL.name = "dual"
OBSTACLE = Obstacle("box1", Box(0.1, 0.2, 0.3), Frame.from_translation(1.0, 0.0, 0.0))
CAMERA = Camera("D435", "wrist", Frame(), Intrinsics(600.0, 605.5, 320.0, 240.0, 640, 480))

ROBOT_JSON = json.loads(native.robot_json(ARM))
OBSTACLE_JSON = json.loads(native.obstacle_json(OBSTACLE))
CAMERA_JSON = json.loads(native.camera_json(CAMERA))
F32_0_1 = 0.10000000149011612  # 0.1 in single precision, widened

WAYPOINT = Waypoint([0.5, 1.0], [0.0, 0.1], [0.0, 0.0])
WAYPOINT.name = "w"
CARTESIAN = CartesianWaypoint(Frame.from_translation(1.0, 2.0, 3.0))
IDENTITY = {"position": [0.0, 0.0, 0.0], "quaternion": [1.0, 0.0, 0.0, 0.0]}


def cmd(data, target=None):
    command = {"data": data}
    if target is not None:
        command["target"] = target
    return command


# (method, positional arguments, keyword arguments, key, commands); the client-only
# methods are marked with a builder of None.
CASES = [
    ("set_joint_position", ([1, 2, 3],), {}, "set-joint-position", [cmd([1.0, 2.0, 3.0])]),
    ("set_joint_position", ([],), {}, "set-joint-position", [cmd([])]),
    ("set_joint_position", ([0.5] * 6, ARM), {}, "set-joint-position", [cmd([0.5] * 6, "arm")]),
    (
        "set_joint_position",
        (list(range(14)), DUAL),
        {},
        "set-joint-position",
        [cmd([float(v) for v in range(6)], "left"), cmd([float(v) for v in range(6, 13)], "right")],
    ),
    ("set_end_effector", (None,), {}, "set-end-effector", [cmd(None)]),
    ("set_end_effector", (OBSTACLE, ARM), {}, "set-end-effector", [cmd(OBSTACLE_JSON, "arm")]),
    ("set_item", (None,), {"robot": ARM}, "set-item", [cmd(None, "arm")]),
    ("set_item", (OBSTACLE,), {}, "set-item", [cmd(OBSTACLE_JSON)]),
    ("set_material", ("",), {}, "set-material", [cmd("material")]),
    ("set_material", ("Steel", ARM), {}, "set-material", [cmd("SteelMaterial", "arm")]),
    ("add_robot", (ARM,), {}, "add-robot", [cmd(ROBOT_JSON)]),
    (
        "add_robot_path",
        ([[0, 0, 0], [1, 0, 0]],),
        {},
        "add-robot-path",
        [cmd({"arrow_size": 1.0, "points": [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0]]})],
    ),
    (
        "add_robot_path",
        ([[1, 2], [3]], ARM, "p", "ff0000", 2.5, 0.5),
        {},
        "add-robot-path",
        [
            cmd(
                {
                    "arrow_size": 0.5,
                    "color": "ff0000",
                    "name": "p",
                    "points": [[1.0, 2.0], [3.0]],
                    "stroke": 2.5,
                },
                "arm",
            )
        ],
    ),
    (
        "add_robot_path",
        ([[1]],),
        {"stroke": 0.0, "arrow_size": -2.0},
        "add-robot-path",
        [cmd({"arrow_size": 0.0, "points": [[1.0]]})],
    ),
    (
        "add_robot_path",
        ([],),
        {"stroke": math.nan, "arrow_size": math.nan},
        "add-robot-path",
        [cmd({"arrow_size": 0.0, "points": []})],
    ),
    (
        "add_robot_path",
        ([[1]],),
        {"stroke": 0.1, "arrow_size": -0.0},
        "add-robot-path",
        [cmd({"arrow_size": -0.0, "points": [[1.0]], "stroke": F32_0_1})],
    ),
    ("remove_robot_path", (None, "p"), {}, "remove-robot-path", [cmd("p")]),
    ("remove_robot_path", (ARM, "p"), {}, "remove-robot-path", [cmd("p", "arm")]),
    ("add_obstacle", (OBSTACLE,), {}, "add-obstacle", [cmd(OBSTACLE_JSON)]),
    (
        "add_waypoint",
        ([1, 2],),
        {},
        "add-waypoint",
        [cmd({"type": "joint", "position": [1.0, 2.0]})],
    ),
    (
        "add_waypoint",
        (WAYPOINT,),
        {},
        "add-waypoint",
        [
            cmd(
                {
                    "type": "waypoint",
                    "name": "w",
                    "tags": [],
                    "position": [0.5, 1.0],
                    "velocity": [0.0, 0.1],
                    "acceleration": [0.0, 0.0],
                }
            )
        ],
    ),
    (
        "add_waypoint",
        (CARTESIAN,),
        {},
        "add-waypoint",
        [
            cmd(
                {
                    "type": "cartesian_waypoint",
                    "name": "",
                    "tags": [],
                    "position": {"position": [1.0, 2.0, 3.0], "quaternion": [1.0, 0.0, 0.0, 0.0]},
                    "velocity": IDENTITY,
                    "acceleration": IDENTITY,
                    "reference_config": None,
                }
            )
        ],
    ),
    (
        "add_waypoint",
        ({ARM: [0.0] * 6},),
        {},
        "add-waypoint",
        [
            cmd(
                {
                    "type": "multi_robot_point",
                    "points": {"arm": {"type": "joint", "position": [0.0] * 6}},
                }
            )
        ],
    ),
    ("update_obstacle", (OBSTACLE,), {}, "update-obstacle", [cmd(OBSTACLE_JSON)]),
    ("remove_obstacle", (OBSTACLE,), {}, "remove-obstacle", [cmd("box1")]),
    ("remove_obstacles_by_tag", ("a",), {}, "remove-by-tag", [cmd("a")]),
    ("remove_by_tag", ("a",), {}, "remove-by-tag", [cmd("a")]),
    ("remove_by_name", ("n",), {}, "remove-by-name", [cmd("n")]),
    ("set_io_signal", ("s", 3), {}, "set-io-signal", [cmd({"name": "s", "value": 3})]),
    ("set_io_signal", ("s", True), {}, "set-io-signal", [cmd({"name": "s", "value": 1})]),
    (
        "set_io_signal",
        ("s", 3.0, ARM),
        {},
        "set-io-signal",
        [cmd({"name": "s", "value": 3.0}, "arm")],
    ),
    ("set_io_signal", ("s", 0.1), {}, "set-io-signal", [cmd({"name": "s", "value": F32_0_1})]),
    ("set_io_signal", ("s", 2**31), {}, "set-io-signal", [cmd({"name": "s", "value": 2.0**31})]),
    ("set_io_signal", ("s", 2**40), {}, "set-io-signal", [cmd({"name": "s", "value": 2.0**40})]),
    (
        "set_camera_image_encoded",
        ("aGVsbG8=", CAMERA),
        {},
        "set-camera-image",
        [cmd("aGVsbG8=", "wrist")],
    ),
    ("set_camera_image_encoded", ("aGVsbG8=", None), {}, "set-camera-image", [cmd("aGVsbG8=")]),
    (
        "set_camera_depth_map",
        ([[1, 2], [3.5]], 0.1, 2),
        {"camera": CAMERA},
        "set-camera-depth-map",
        [cmd({"depths": [[1.0, 2.0], [3.5]], "x": F32_0_1, "y": 2.0}, "wrist")],
    ),
    (
        "set_camera_depth_map",
        ([], 1.0, 1.0),
        {},
        "set-camera-depth-map",
        [cmd({"depths": [], "x": 1.0, "y": 1.0})],
    ),
    ("add_camera", (CAMERA,), {}, "add-camera", [cmd(CAMERA_JSON)]),
    ("update_camera", (CAMERA,), {}, "update-camera", [cmd(CAMERA_JSON, "wrist")]),
    ("remove_camera", (CAMERA,), {}, "remove-camera", [cmd(CAMERA_JSON, "wrist")]),
]

CLIENT_ONLY = [
    (
        "set_camera_point_cloud",
        ([1, 2.5, 3],),
        {"camera": CAMERA},
        "set-camera-point-cloud",
        [cmd({"points": [1.0, 2.5, 3.0]}, "wrist")],
    ),
    ("set_camera_point_cloud", ([],), {}, "set-camera-point-cloud", [cmd({"points": []})]),
    ("reset", (), {}, "reset", [cmd("")]),
]


def strictly_equal(a, b):
    """Equality that tells integers from floats and keeps the sign of zero."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(strictly_equal(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(strictly_equal(x, y) for x, y in zip(a, b))
    if isinstance(a, float):
        return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)
    return a == b


def case_id(case):
    return case[0]


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_builder(case):
    name, args, kwargs, key, commands = case
    action = getattr(Events, name)(*args, **kwargs)
    assert type(action) is Scenio.Action
    message = json.loads(native.action_message(action))
    assert strictly_equal(message, {"key": key, "commands": commands}), message


def test_client_sends_what_the_builders_return(scenio_side, client):
    for name, args, kwargs, key, commands in CASES + CLIENT_ONLY:
        assert getattr(client, name)(*args, **kwargs) is True, name
    received = scenio_side.messages(len(CASES + CLIENT_ONLY))
    assert len(received) == len(CASES + CLIENT_ONLY)
    for (name, args, kwargs, key, commands), message in zip(CASES + CLIENT_ONLY, received):
        assert strictly_equal(message, {"key": key, "commands": commands}), (name, message)


def test_run_action_sends_the_action_once(scenio_side, client):
    action = Events.remove_by_name("n")
    assert client.run_action(action)
    assert client.run_action(action)
    assert scenio_side.messages(2) == [{"key": "remove-by-name", "commands": [cmd("n")]}] * 2


def test_too_few_values_for_the_sub_robots():
    with pytest.raises(tarvox.TarvoxError, match="too few"):
        Events.set_joint_position([0.0] * 12, DUAL)


@pytest.mark.parametrize(
    "call",
    [
        lambda: Events.add_robot(None),
        lambda: Events.add_camera(None),
        lambda: Events.update_camera(None),
        lambda: Events.remove_camera(None),
        lambda: Events.add_obstacle(None),
        lambda: Events.update_obstacle(None),
        lambda: Events.remove_obstacle(None),
        lambda: Events.set_camera_image_encoded("x"),
        lambda: Events.set_material(None),
        lambda: Events.set_joint_position(None),
        lambda: Events.set_joint_position("abc"),
        lambda: Events.add_robot_path([[1]], name=None),
        lambda: Events.set_io_signal("s", "1"),
        lambda: Events.set_io_signal("s", None),
        lambda: Events.add_robot(CAMERA),
        lambda: Events.add_waypoint(None),
        lambda: Events.add_waypoint("abc"),
        lambda: Events.add_camera(ARM),
    ],
)
def test_builders_refuse_wrong_arguments(call):
    with pytest.raises(TypeError):
        call()


def test_events_keep_timing_order():
    a, b, c = Events.remove_by_name("a"), Events.remove_by_name("b"), Events.remove_by_name("c")
    events = Events()
    events[1.0] = a
    events[1] = b
    events[0.5] = c
    events[2.0] = a  # the same action twice: two independent copies
    listed = json.loads(native.events_message(events))
    assert [(e["time"], e["action"]["commands"][0]["data"]) for e in listed] == [
        (0.5, "c"),
        (1.0, "a"),
        (1.0, "b"),
        (2.0, "a"),
    ]
    with pytest.raises(TypeError):
        events[3.0] = None
    with pytest.raises(TypeError):
        events["soon"] = a
    with pytest.raises(TypeError):
        events[1.0]  # noqa: B018
    with pytest.raises(TypeError):
        len(events)
    with pytest.raises(TypeError):
        iter(events)
    assert len(json.loads(native.events_message(events))) == 4


def test_action_has_no_constructor():
    with pytest.raises(TypeError, match="Action: No constructor defined!$"):
        Scenio.Action()
    assert Scenio.Action.__qualname__ == "Scenio.Action"
    assert Scenio.Action.__doc__.startswith("//! An action that can be performed in Tarvox Scenio.")


BUILDERS = [
    "set_joint_position",
    "set_end_effector",
    "set_item",
    "set_material",
    "add_robot",
    "add_robot_path",
    "remove_robot_path",
    "add_obstacle",
    "add_waypoint",
    "update_obstacle",
    "remove_obstacle",
    "remove_obstacles_by_tag",
    "remove_by_name",
    "remove_by_tag",
    "set_io_signal",
    "set_camera_image_encoded",
    "set_camera_depth_map",
    "add_camera",
    "update_camera",
    "remove_camera",
]


def test_events_surface():
    members = [name for name in vars(Events) if not name.startswith("_")]
    assert members == BUILDERS
    assert Events.__doc__.startswith("//! A container that maps a specific timing to one or")
    assert Events.__init__.__doc__.endswith(Events.__doc__ + "\n")
    assert Events.add_robot_path.__doc__.startswith(
        "add_robot_path(points: collections.abc.Sequence[collections.abc.Sequence["
    )
    assert (
        "name: str = '', color: str = '', stroke: typing.SupportsFloat"
        in Events.add_robot_path.__doc__
    )
    assert "obstacle: tarvox.Obstacle | None, robot: tarvox.Robot = None" in (
        Events.set_end_effector.__doc__
    )
    assert Events.add_obstacle.__doc__.split("\n\n")[1] == (
        "//! Returns an action that adds the given obstacle to the environment.\n!"
    )
