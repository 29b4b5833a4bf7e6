import json
import sys
from pathlib import Path

import pytest
from tarvox import Intrinsics, Motion, Planner, Trajectory
from tarvox.exceptions import TarvoxError, TarvoxLoadProjectError

sys.path.insert(0, str(Path(__file__).resolve().parent))
from trajectory_checker import check_trajectory, limits_of  # noqa: E402

DATA = Path(__file__).resolve().parents[1] / "data"
START = [-1.0, -1.2, 1.5, -1.8, -1.57, 0.0]
GOAL = [1.0, -1.2, 1.5, -1.8, -1.57, 0.0]


def project(**changes):
    document = {
        "delta_time": 0.005,
        "safety_margin": 0.01,
        "robots": [
            {
                "name": "arm",
                "model": "UniversalUR5e",
                "origin": [0, 0, 0.1, 0, 0, 0],
                "position": START,
            }
        ],
        "obstacles": [
            {
                "name": "box",
                "box": [0.15, 0.15, 0.15],
                "origin": [-0.62, -0.13, 0.44, 3.07, 0.0, 1.57],
                "color": "ff0000",
            }
        ],
        "waypoints": [{"name": "home", "position": START}],
        "settings": {
            "pre_eps_steering": 0.3,
            "max_break_steps": 30,
            "max_calculation_duration": 5.0,
        },
    }
    document.update(changes)
    return document


@pytest.fixture
def folder(tmp_path):
    (tmp_path / "cell").mkdir()
    return tmp_path / "cell"


def write(folder, document, name="project.json"):
    path = folder / name
    path.write_text(document if isinstance(document, str) else json.dumps(document))
    return path


def test_round_trip_plans_in_the_loaded_cell(folder):
    path = write(folder, project())
    for planner in (
        Planner.load_from_project_file(path),
        Planner.load_from_project_file(str(path)),
        Planner.load_from_project_file(bytes(path)),
        Planner.load_from_json_file(path, folder),
    ):
        assert planner.delta_time == 0.005
        assert planner.pre_eps_steering == 0.3 and planner.max_break_steps == 30
        assert planner.max_calculation_duration == 5.0
        env = planner.environment
        assert env.safety_margin == pytest.approx(0.01)
        robot = env.get_robot("arm")
        assert robot.model == "UniversalUR5e"
        assert robot.base.translation == pytest.approx([0, 0, 0.1])
        assert env.get_obstacle("box").origin.translation == pytest.approx([-0.62, -0.13, 0.44])
        assert env.get_waypoint("home").position == START
    planner.set_seed(1)
    trajectory = planner.plan(START, GOAL)
    assert isinstance(trajectory, Trajectory), trajectory
    check_trajectory(trajectory, 0.005, START, GOAL, limits_of([robot]), env)


def test_relative_urdf_and_mesh_paths_resolve_against_the_base(folder):
    data = Path(__file__).resolve().parents[1] / "data"
    (folder / "models").mkdir()
    for source in (data / "urdf" / "three_joint_arm.urdf", data / "cube.obj"):
        (folder / "models" / source.name).write_bytes(source.read_bytes())
    document = project(
        obstacles=[{"name": "part", "mesh": "models/cube.obj", "origin": [2, 2, 2]}], waypoints=[]
    )
    document["robots"] = [{"name": "custom", "urdf": "models/three_joint_arm.urdf"}]
    planner = Planner.load_from_json_file(write(folder, document, "a.json"), folder)
    assert planner.environment.get_obstacle("part")
    robot = planner.environment.get_robot("custom")
    assert robot.degrees_of_freedom == 3
    # The same file read with the models folder as its base path.
    document["robots"] = [{"name": "custom", "urdf": "three_joint_arm.urdf"}]
    document["obstacles"] = [{"name": "part", "mesh": "cube.obj"}]
    path = write(folder, document, "b.json")
    assert Planner.load_from_json_file(path, folder / "models").environment.get_robot("custom")


@pytest.mark.parametrize(
    "document,reason",
    [
        ("{not json", "not valid JSON"),
        ([1, 2], "must be a JSON object"),
        (project(robots=[]), '"robots" must be a non-empty list'),
        (project(robots=[{"model": "NoSuchRobot"}]), 'unknown robot model "NoSuchRobot"'),
        (project(robots=[{"name": "x"}]), 'needs a "model" or a "urdf"'),
        (project(robots=[{"urdf": "../outside.urdf"}]), "leads outside"),
        (project(robots=[{"urdf": "missing.urdf"}]), "does not exist"),
        (project(obstacles=[{"name": "b", "box": [1, 2]}]), '"box" must have 3 numbers'),
        (project(obstacles=[{"name": "m", "mesh": "../../x.obj"}]), "leads outside"),
        (project(delta_time=0), "delta time"),
        (project(settings={"max_break_steps": -1}), "non-negative integer"),
        (project(robots=[{"model": "UniversalUR5e", "origin": [1, 2]}]), "3 or 6 numbers"),
    ],
)
def test_failures_name_the_file_and_reason(folder, document, reason):
    path = write(folder, document)
    with pytest.raises(TarvoxLoadProjectError) as raised:
        Planner.load_from_project_file(path)
    assert str(path) in str(raised.value)
    assert reason in str(raised.value)


def test_missing_file(folder):
    with pytest.raises(TarvoxLoadProjectError, match="the file does not exist"):
        Planner.load_from_project_file(folder / "nothing.json")


# The Scenio project store, against a stand-in on the loopback address.

TOKEN = "secret-token-4711"


STORE = r"""
import http.server, json, sys
TOKEN = sys.argv[1]
projects = json.loads(sys.stdin.readline())
projects["huge"] = " " * (17 << 20) + "{}"

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.headers.get("Authorization") != "Bearer " + TOKEN:
            self.send_response(401); self.end_headers(); return
        name = self.path.rsplit("/", 1)[-1]
        if not self.path.startswith("/projects/") or name not in projects:
            self.send_response(404); self.end_headers(); return
        body = projects[name].encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.timeout = 1
while sys.stdin.readline() == "":
    break
import threading
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()  # runs until the test closes stdin
"""


class Store:
    """The project store stand-in in a child process on the loopback address (the
    loaders keep the interpreter lock, so it cannot be a thread of this process).
    It serves project documents by name and answers 401 without the bearer token."""

    def __init__(self, projects):
        import subprocess

        self.process = subprocess.Popen(
            [sys.executable, "-c", STORE, TOKEN],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        self.process.stdin.write(json.dumps(projects) + "\n")
        self.process.stdin.flush()
        port = int(self.process.stdout.readline())
        self.process.stdin.write("go\n")
        self.process.stdin.flush()
        self.url = f"http://127.0.0.1:{port}/projects"

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(10)
        except Exception:
            self.process.kill()
            self.process.wait(10)


@pytest.fixture
def store(monkeypatch):
    store = Store({"cell": json.dumps(project()), "broken": "{nope"})
    monkeypatch.setenv("TARVOX_SCENIO_PROJECTS_URL", store.url)
    monkeypatch.setenv("TARVOX_SCENIO_TOKEN", TOKEN)
    yield store
    store.close()


def test_scenio_project_is_loaded_from_the_store(store):
    planner = Planner.load_from_scenio("cell")
    assert planner.delta_time == 0.005
    assert planner.environment.get_robot("arm").model == "UniversalUR5e"


@pytest.mark.parametrize(
    "name,environment,reason",
    [
        ("cell", {"TARVOX_SCENIO_TOKEN": "wrong"}, "refused the access token (401)"),
        ("nothing", {}, "no such project (404)"),
        ("huge", {}, "larger than"),
        ("broken", {}, "not valid JSON"),
        ("../cell", {}, "a project name may hold only"),
        (
            "cell",
            {"TARVOX_SCENIO_PROJECTS_URL": "http://127.0.0.1:1/projects"},
            "cannot be reached",
        ),
        (
            "cell",
            {"TARVOX_SCENIO_PROJECTS_URL": "http://store.invalid/projects"},
            "only for a loopback host",
        ),
        ("cell", {"TARVOX_SCENIO_PROJECTS_URL": "ftp://127.0.0.1/"}, "must start with https://"),
        ("cell", {"TARVOX_SCENIO_TOKEN": ""}, "TARVOX_SCENIO_TOKEN is not set"),
    ],
)
def test_scenio_store_failures(store, monkeypatch, name, environment, reason):
    for key, value in environment.items():
        monkeypatch.setenv(key, value)
    with pytest.raises(TarvoxLoadProjectError) as raised:
        Planner.load_from_scenio(name)
    message = str(raised.value)
    assert reason in message
    assert TOKEN not in message


# Everything that a plan would refuse is refused when the file loads, naming the
# file, the key and the reason.

OUTSIDE = [7.0] + START[1:]
CAMERA = {
    "name": "top",
    "model": "D435",
    "origin": [0.5, 0, 1.5, 3.14159, 0, 0],
    "tags": ["overview", "depth"],
    "intrinsics": {
        "focal_length_x": 600.0,
        "focal_length_y": 605.5,
        "optical_center_x": 320.0,
        "optical_center_y": 240.0,
        "width": 640,
        "height": 480,
    },
}


def robot(**changes):
    entry = {"name": "arm", "model": "UniversalUR5e", "position": START}
    entry.update(changes)
    return entry


def obstacle(**changes):
    entry = {"name": "box", "box": [0.1, 0.1, 0.1], "origin": [2, 2, 2]}
    entry.update(changes)
    return {k: v for k, v in entry.items() if v is not None}


def camera(**changes):
    entry = json.loads(json.dumps(CAMERA))
    entry.update(changes)
    return entry


def intrinsics(**changes):
    entry = dict(CAMERA["intrinsics"])
    entry.update(changes)
    return {k: v for k, v in entry.items() if v is not None}


@pytest.mark.parametrize(
    "document,key,reason",
    [
        (
            project(settings={"max_calculation_duration": -5}),
            "settings.max_calculation_duration",
            "must not be negative",
        ),
        (
            project(settings={"min_calculation_duration": 1e300}),
            "settings.min_calculation_duration",
            "too large for a 32-bit float",
        ),
        (
            project(settings={"pre_eps_steering": 0}),
            "settings.pre_eps_steering",
            "must be positive",
        ),
        (
            project(settings={"pre_eps_collision": -1}),
            "settings.pre_eps_collision",
            "must be positive",
        ),
        (project(settings={"pre_max_steps": -1}), "settings.pre_max_steps", "must not be negative"),
        (
            project(settings={"max_break_steps": 1.5}),
            "settings.max_break_steps",
            "non-negative integer",
        ),
        (project(settings={"delta_time": 0.01}), "settings.delta_time", 'no setting "delta_time"'),
        (project(settings=[1]), "settings", "must be an object"),
        (project(settings={"": 1}), "settings.", 'there is no setting ""'),
        (project(delta_time=1e-9), "delta_time", "at least 1e-06 s, not 1e-09"),
        (project(safety_margin=-0.1), "safety_margin", "must not be negative"),
        (project(safety_margin=1e30), "safety_margin", "at most 10 m, not 1e+30 m"),
        (
            project(settings={"pre_eps_collision": 1e-300}),
            "settings.pre_eps_collision",
            "pre_eps_collision must lie in [0.0001, 1] rad, not 1e-300",
        ),
        (
            project(settings={"pre_eps_collision": 2}),
            "settings.pre_eps_collision",
            "pre_eps_collision must lie in [0.0001, 1] rad, not 2",
        ),
        (
            project(settings={"max_calculation_duration": 0.3, "min_calculation_duration": 0.31}),
            "settings.min_calculation_duration",
            "min_calculation_duration (0.31 s) must not be above max_calculation_duration (0.3 s)",
        ),
        (
            project(robots=[robot(position=OUTSIDE)]),
            "robots[0].position",
            "joint 1 is at 7, outside its position limits",
        ),
        (
            project(robots=[robot(position=START[:5])]),
            "robots[0].position",
            'robot "arm" has 6 joints, but its "position" has 5 numbers',
        ),
        (
            project(robots=[robot(position=[*START[:5], "x"])]),
            "robots[0].position[5]",
            "must be a number",
        ),
        (
            project(robots=[robot(), robot(position=GOAL)]),
            "robots[1].name",
            'two robots are named "arm"',
        ),
        (project(robots=[robot(origin=[0, 0, "up"])]), "robots[0].origin[2]", "must be a number"),
        (
            project(waypoints=[{"name": "w", "position": START[:4]}]),
            "waypoints[0].position",
            "has 4 numbers, but the robots have 6 joints",
        ),
        (
            project(waypoints=[{"name": "w", "position": OUTSIDE}]),
            "waypoints[0].position",
            'waypoint "w" lies outside the position limits of robot "arm": joint 1 is at 7',
        ),
        (project(waypoints=[{"name": "w"}]), "waypoints[0]", 'every waypoint needs a "position"'),
        (
            project(obstacles=[obstacle(color="red")]),
            "obstacles[0].color",
            'must be six hexadecimal digits (such as "ff5733"), not "red"',
        ),
        (project(obstacles=[obstacle(color="#ff0000")]), "obstacles[0].color", 'not "#ff0000"'),
        (project(obstacles=[obstacle(color="ff00zz")]), "obstacles[0].color", "six hexadecimal"),
        (
            project(obstacles=[obstacle(safety_margin=-1)]),
            "obstacles[0].safety_margin",
            "must not be negative",
        ),
        (
            project(obstacles=[obstacle(box=[0.1, 1e300, 0.1])]),
            "obstacles[0].box",
            "positive lengths that a 32-bit float holds, not 1e+300",
        ),
        (project(obstacles=[obstacle(box=[0.1, 0, 0.1])]), "obstacles[0].box", "not 0"),
        (project(obstacles=[{"name": "s", "sphere": -1}]), "obstacles[0].sphere", "not -1"),
        (project(obstacles=[obstacle(), 5]), "obstacles[1]", "every obstacle must be an object"),
        (project(cameras={}), "cameras", '"cameras" must be a list'),
        (project(cameras=[5]), "cameras[0]", "every camera must be an object"),
        (project(cameras=[camera(name=None)]), "cameras[0].name", '"name" must be a string'),
        (
            project(cameras=[{"intrinsics": CAMERA["intrinsics"]}]),
            "cameras[0]",
            'every camera needs a "name"',
        ),
        (project(cameras=[camera(), camera()]), "cameras[1].name", 'two cameras are named "top"'),
        (
            project(cameras=[camera(intrinsics=None)]),
            "cameras[0].intrinsics",
            '"intrinsics" must be an object or the name of a calibration file',
        ),
        (
            project(cameras=[camera(intrinsics=intrinsics(focal_length_x=None))]),
            "cameras[0].intrinsics",
            '"focal_length_x" is missing',
        ),
        (
            project(cameras=[camera(intrinsics=intrinsics(width=-640))]),
            "cameras[0].intrinsics.width",
            '"width" must be a non-negative integer',
        ),
        (
            project(cameras=[camera(intrinsics=intrinsics(height=480.5))]),
            "cameras[0].intrinsics.height",
            '"height" must be a non-negative integer',
        ),
        (
            project(cameras=[camera(intrinsics=intrinsics(optical_center_y="middle"))]),
            "cameras[0].intrinsics.optical_center_y",
            "must be a number",
        ),
        (
            project(cameras=[camera(intrinsics="missing.json")]),
            "cameras[0].intrinsics",
            "does not exist",
        ),
        (
            project(cameras=[camera(intrinsics="../calibration.json")]),
            "cameras[0].intrinsics",
            "leads outside",
        ),
        (
            project(cameras=[camera(tags="overview")]),
            "cameras[0].tags",
            "must be a list of strings",
        ),
        (
            project(cameras=[camera(tags=["a", 1])]),
            "cameras[0].tags[1]",
            "every tag must be a string",
        ),
    ],
)
def test_what_a_plan_would_refuse_is_refused_at_load(folder, document, key, reason):
    path = write(folder, document)
    with pytest.raises(TarvoxLoadProjectError) as raised:
        Planner.load_from_project_file(path)
    message = str(raised.value)
    assert str(path) in message
    assert reason in message
    assert f"(at {key})" in message


@pytest.mark.parametrize(
    "text,key,reason",
    [
        # Numbers beyond the range of a double.
        (
            '{"robots": [], "settings": {"max_calculation_duration": 1e400}}',
            "settings.max_calculation_duration",
            "number overflow",
        ),
        ('{"robots": [{"position": [1, -1e999]}]}', "robots[0].position[1]", "number overflow"),
        # Invalid UTF-8 just before the text goes wrong: the message quotes it escaped.
        (b'{"robots": [{"name": "\xff\xfe', "robots[0].name", "\\xff"),
        (b'{"robots": [\xc3\x28]}', "robots[0]", "\\xc3"),
    ],
)
def test_unreadable_text_names_the_file_and_the_place(folder, text, key, reason):
    path = folder / "project.json"
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    with pytest.raises(TarvoxLoadProjectError) as raised:
        Planner.load_from_project_file(path)
    message = str(raised.value)
    assert str(path) in message and "not valid JSON" in message
    assert reason in message and f"(at {key})" in message


def test_a_urdf_arm_with_limits_beyond_the_planning_range_is_refused_at_load(folder):
    """Once loaded, its first plan raised (or came back as PlanningError.Internal)."""
    text = (DATA / "urdf" / "three_joint_arm.urdf").read_text()
    (folder / "fast.urdf").write_text(text.replace('velocity="1.5"', 'velocity="1e7"'))
    path = write(folder, project(robots=[{"name": "fast", "urdf": "fast.urdf"}], waypoints=[]))
    with pytest.raises(TarvoxLoadProjectError) as raised:
        Planner.load_from_project_file(path)
    message = str(raised.value)
    assert str(path) in message and "(at robots[0])" in message
    assert 'robot "fast": the velocity limit of joint 2 is 1e+07' in message


def test_a_mesh_path_in_a_symlink_loop_is_refused_with_the_file(folder):
    (folder / "a").symlink_to(folder / "b")
    (folder / "b").symlink_to(folder / "a")
    for mesh in ("a/part.obj", str(folder / "a")):
        path = write(folder, project(obstacles=[obstacle(box=None, mesh=mesh)]))
        with pytest.raises(TarvoxLoadProjectError) as raised:
            Planner.load_from_project_file(path)
        message = str(raised.value)
        assert str(path) in message and "(at obstacles[0].mesh)" in message
        assert "symbolic links" in message


def test_a_setting_near_the_float_range_is_kept_finite(folder):
    planner = Planner.load_from_project_file(
        write(folder, project(settings={"max_calculation_duration": 3e38}))
    )
    assert planner.max_calculation_duration == pytest.approx(3e38, rel=1e-6)


def test_cameras_load_into_the_environment(folder):
    (folder / "calibration").mkdir()
    Intrinsics(500.0, 501.0, 300.0, 200.0, 600, 400).save(folder / "calibration" / "side.json")
    side = camera(name="side", model="", tags=["overview"], intrinsics="calibration/side.json")
    del side["origin"]
    planner = Planner.load_from_project_file(write(folder, project(cameras=[CAMERA, side])))
    env = planner.environment
    top = env.get_camera("top")
    assert top.model == "D435" and top.tags == ["overview", "depth"]
    assert top.origin.translation == pytest.approx([0.5, 0, 1.5])
    assert top.intrinsics.as_matrix().tolist() == [[600, 0, 320], [0, 605.5, 240], [0, 0, 1]]
    assert (top.intrinsics.width, top.intrinsics.height) == (640, 480)
    assert env.get_camera().name == "top"
    assert env.get_camera_by_tag("depth").name == "top"
    assert [c.name for c in env.get_cameras_by_tag("overview")] == ["top", "side"]
    assert env.get_camera("side").intrinsics.focal_length_y == 501.0
    assert env.get_camera("side").origin.translation == pytest.approx([0, 0, 0])


def test_a_loaded_project_plans(folder):
    """The checks refuse nothing that plans: waypoints of one robot or of all robots."""
    document = project(
        robots=[robot(), robot(name="second", origin=[1.5, 0, 0], position=GOAL)],
        waypoints=[
            {"name": "one", "position": GOAL},
            {"name": "both", "position": START + GOAL},
        ],
    )
    planner = Planner.load_from_project_file(write(folder, document))
    planner.set_seed(3)
    arm = planner.environment.get_robot("arm")
    assert isinstance(planner.plan(Motion(arm, START, GOAL)), Trajectory)


def test_a_scenio_project_may_not_reach_local_files(monkeypatch):
    """A downloaded project brings no files, so it may name none: not by an absolute path,
    and not by a path relative to the working directory (which once resolved there)."""
    monkeypatch.chdir(DATA.parent)
    urdf = {"name": "arm", "urdf": str(DATA / "urdf" / "three_joint_arm.urdf")}
    cases = {
        "absolute-urdf": (project(robots=[urdf]), "robots[0].urdf"),
        "relative-urdf": (
            project(robots=[dict(urdf, urdf="data/urdf/three_joint_arm.urdf")]),
            "robots[0].urdf",
        ),
        "absolute-mesh": (
            project(obstacles=[{"name": "m", "mesh": str(DATA / "cube.obj")}]),
            "obstacles[0].mesh",
        ),
        "relative-mesh": (
            project(obstacles=[{"name": "m", "mesh": "data/cube.obj"}]),
            "obstacles[0].mesh",
        ),
        "calibration": (
            project(cameras=[camera(intrinsics="data/calibration.json")]),
            "cameras[0].intrinsics",
        ),
    }
    store = Store({name: json.dumps(document) for name, (document, _) in cases.items()})
    try:
        monkeypatch.setenv("TARVOX_SCENIO_PROJECTS_URL", store.url)
        monkeypatch.setenv("TARVOX_SCENIO_TOKEN", TOKEN)
        for name, (_, key) in cases.items():
            with pytest.raises(TarvoxLoadProjectError) as raised:
                Planner.load_from_scenio(name)
            message = str(raised.value)
            assert f'Scenio store "{name}"' in message
            assert "brings no files of its own" in message and f"(at {key})" in message
    finally:
        store.close()


def test_a_scenio_project_brings_its_cameras(store, monkeypatch):
    cell = Store({"cell": json.dumps(project(cameras=[CAMERA]))})
    try:
        monkeypatch.setenv("TARVOX_SCENIO_PROJECTS_URL", cell.url)
        camera = Planner.load_from_scenio("cell").environment.get_camera_by_tag("depth")
        assert camera.name == "top" and camera.intrinsics.width == 640
    finally:
        cell.close()


# Every object of the format is strict: a misspelt key is refused, naming the
# nearest known key, where it once left the cell as if the key were absent.


@pytest.mark.parametrize(
    "document,key,nearest",
    [
        (project(setings={"max_break_steps": 5}), "setings", "settings"),
        (project(safety_margn=0.02), "safety_margn", "safety_margin"),
        (project(delta_tme=0.01), "delta_tme", "delta_time"),
        (project(robots=[robot(orgin=[1, 0, 0])]), "robots[0].orgin", "origin"),
        (project(robots=[robot(postion=GOAL)]), "robots[0].postion", "position"),
        (project(obstacles=[obstacle(orgin=[0, 0, 0])]), "obstacles[0].orgin", "origin"),
        (project(obstacles=[obstacle(sphere_radius=0.1)]), "obstacles[0].sphere_radius", "sphere"),
        (
            project(waypoints=[{"name": "w", "position": START, "tag": ["a"]}]),
            "waypoints[0].tag",
            "tags",
        ),
        (project(cameras=[camera(modle="D435")]), "cameras[0].modle", "model"),
        (
            project(cameras=[camera(intrinsics=intrinsics(widht=640))]),
            "cameras[0].intrinsics.widht",
            "width",
        ),
        (project(settings={"pre_max_step": 5}), "settings.pre_max_step", "pre_max_steps"),
    ],
)
def test_an_unknown_key_is_refused_naming_the_nearest(folder, document, key, nearest):
    path = write(folder, document)
    with pytest.raises(TarvoxLoadProjectError) as raised:
        Planner.load_from_project_file(path)
    message = str(raised.value)
    assert str(path) in message and f"(at {key})" in message
    assert f'"{key.rsplit(".", 1)[-1]}" (the nearest known one is "{nearest}")' in message


# Conflicting or missing parts are refused, where one of them was once taken
# without a word; and numbers that cannot be meant.


@pytest.mark.parametrize(
    "document,key,reason",
    [
        (
            project(obstacles=[obstacle(sphere=0.1)]),
            "obstacles[0]",
            'obstacle "box" has one shape, but "box" and "sphere" are both given',
        ),
        (
            project(robots=[robot(urdf="arm.urdf")]),
            "robots[0]",
            'either a catalogue "model" or a "urdf", not both',
        ),
        (
            project(robots=[robot(base_link="base")]),
            "robots[0].base_link",
            '"base_link" belongs to a robot read from a "urdf"',
        ),
        (
            project(obstacles=[obstacle(), obstacle(origin=[3, 3, 3])]),
            "obstacles[1].name",
            'two obstacles are named "box"',
        ),
        (
            project(waypoints=[{"name": "w", "position": START}, {"name": "w", "position": GOAL}]),
            "waypoints[1].name",
            'two waypoints are named "w"',
        ),
        (
            project(robots=[{"model": "UniversalUR5e", "position": START}]),
            "robots[0]",
            'every robot needs a "name"',
        ),
        (project(obstacles=[obstacle(name=None)]), "obstacles[0]", 'every obstacle needs a "name"'),
        (project(waypoints=[{"position": START}]), "waypoints[0]", 'every waypoint needs a "name"'),
        (project(robots=[robot(name="")]), "robots[0].name", "must not be empty"),
        (project(robots=[robot(tags="a")]), "robots[0].tags", "must be a list of strings"),
        (project(obstacles=[obstacle(tags=[1])]), "obstacles[0].tags[0]", "must be a string"),
        (
            project(settings={"pre_max_steps": 20000.5}),
            "settings.pre_max_steps",
            "it must be a whole number, not 20000.5",
        ),
        (
            project(cameras=[camera(intrinsics=intrinsics(focal_length_x=0))]),
            "cameras[0].intrinsics.focal_length_x",
            '"focal_length_x" must be positive, not 0',
        ),
        (
            project(cameras=[camera(intrinsics=intrinsics(focal_length_y=-600.0))]),
            "cameras[0].intrinsics.focal_length_y",
            "must be positive, not -600",
        ),
        (
            project(cameras=[camera(intrinsics=intrinsics(width=2**64 - 1))]),
            "cameras[0].intrinsics.width",
            '"width" must be a non-negative integer of at most 1048576 (pixels), not '
            "18446744073709551615",
        ),
    ],
)
def test_conflicts_and_numbers_that_cannot_be_meant_are_refused(folder, document, key, reason):
    path = write(folder, document)
    with pytest.raises(TarvoxLoadProjectError) as raised:
        Planner.load_from_project_file(path)
    message = str(raised.value)
    assert str(path) in message and reason in message
    assert f"(at {key})" in message


@pytest.mark.parametrize("member,value", [("focal_length_x", 0.0), ("width", 2**64 - 1)])
def test_a_calibration_file_with_numbers_that_cannot_be_meant_is_refused(folder, member, value):
    calibration = intrinsics(**{member: value})
    (folder / "side.json").write_text(json.dumps(calibration))
    with pytest.raises(TarvoxError) as raised:
        Intrinsics.load_from_file(folder / "side.json")
    assert str(folder / "side.json") in str(raised.value) and f'"{member}"' in str(raised.value)
    path = write(folder, project(cameras=[camera(intrinsics="side.json")]))
    with pytest.raises(TarvoxLoadProjectError) as raised:
        Planner.load_from_project_file(path)
    assert "(at cameras[0].intrinsics)" in str(raised.value)
    assert f'"{member}"' in str(raised.value)


def test_whole_numbers_written_with_a_point_are_taken_as_integers(folder):
    whole = intrinsics(width=640.0, height=480.0)
    (folder / "side.json").write_text(json.dumps(whole))
    assert Intrinsics.load_from_file(folder / "side.json").width == 640
    document = project(
        cameras=[camera(intrinsics=whole), camera(name="side", intrinsics="side.json")],
        settings={"pre_max_steps": 20000.0, "max_break_steps": 40.0},
    )
    planner = Planner.load_from_project_file(write(folder, document))
    for name in ("top", "side"):
        sizes = planner.environment.get_camera(name).intrinsics
        assert (sizes.width, sizes.height) == (640, 480)
    assert (planner.pre_max_steps, planner.max_break_steps) == (20000.0, 40)


def test_robots_obstacles_and_waypoints_take_tags(folder):
    document = project(
        robots=[robot(tags=["main", "welder"])],
        obstacles=[obstacle(tags=["fixture"]), obstacle(name="untagged", origin=[3, 3, 3])],
        waypoints=[{"name": "home", "position": START, "tags": ["rest"]}],
    )
    env = Planner.load_from_project_file(write(folder, document)).environment
    assert env.get_robot("arm").tags == ["main", "welder"]
    assert env.get_robot_by_tag("welder").name == "arm"
    assert [o.name for o in env.get_obstacles_by_tag("fixture")] == ["box"]
    assert env.get_obstacle("untagged").tags == []
    assert env.get_waypoint_by_tag("rest").name == "home"
    assert env.get_waypoint("home").tags == ["rest"]


# A key given twice in one object is refused at its key path (the last one was
# once taken without a word).
ROBOT_TEXT = json.dumps(robot())


@pytest.mark.parametrize(
    "text,key",
    [
        ('{"robots": [%s], "robots": [%s]}' % (ROBOT_TEXT, ROBOT_TEXT), "robots"),
        ('{"robots": [{"name": "a", "name": "b", "model": "UniversalUR5e"}]}', "robots[0].name"),
        (
            '{"robots": [%s], "settings": {"pre_max_steps": 5, "pre_max_steps": 6}}' % ROBOT_TEXT,
            "settings.pre_max_steps",
        ),
        (
            '{"robots": [%s], "obstacles": [{"name": "a", "sphere": 0.1}, '
            '{"name": "b", "sphere": 0.1, "origin": [1, 1, 1], "origin": [2, 2, 2]}]}' % ROBOT_TEXT,
            "obstacles[1].origin",
        ),
        (
            '{"robots": [%s], "cameras": [{"name": "c", "intrinsics": {"focal_length_x": 1, '
            '"focal_length_x": 2}}]}' % ROBOT_TEXT,
            "cameras[0].intrinsics.focal_length_x",
        ),
    ],
)
def test_a_key_given_twice_is_refused_at_its_path(folder, text, key):
    path = write(folder, text)
    with pytest.raises(TarvoxLoadProjectError) as raised:
        Planner.load_from_project_file(path)
    message = str(raised.value)
    name = key.rsplit(".", 1)[-1].split("[")[0]
    assert f'the key "{name}" is given twice in one object (at {key})' in message


@pytest.mark.parametrize(
    "document,key,reason",
    [
        (project(cameras=[camera(name="")]), "cameras[0].name", "must not be empty"),
        (
            project(robots=[robot(origin=[1e300, 0, 0])]),
            "robots[0].origin[0]",
            "at most 1e6 m from the world's origin along each axis, not 1e+300 m",
        ),
        (
            project(obstacles=[obstacle(origin=[0, -2e6, 0, 0, 0, 0])]),
            "obstacles[0].origin[1]",
            "not -2e+06 m",
        ),
        (project(cameras=[camera(origin=[0, 0, 1e7])]), "cameras[0].origin[2]", "not 1e+07 m"),
        (
            project(settings={"max_break_steps": 2**64}),
            "settings.max_break_steps",
            "max_break_steps must be a non-negative integer of at most 18446744073709551615, "
            "not 1.8446744073709552e+19",
        ),
        (
            project(settings={"pre_optimization_steps": -1}),
            "settings.pre_optimization_steps",
            "of at most 18446744073709551615, not -1",
        ),
        (
            project(settings={"max_optimization_steps": 2.5}),
            "settings.max_optimization_steps",
            "of at most 18446744073709551615, not 2.5",
        ),
    ],
)
def test_names_origins_and_counts_beyond_their_range_are_refused(folder, document, key, reason):
    path = write(folder, document)
    with pytest.raises(TarvoxLoadProjectError) as raised:
        Planner.load_from_project_file(path)
    message = str(raised.value)
    assert reason in message and f"(at {key})" in message


def test_a_step_count_takes_the_range_the_setter_takes(folder):
    """Any unsigned 64-bit integer, as a Python setter takes it (1e18 was the limit)."""
    settings = {"max_break_steps": 2**63 - 1, "pre_optimization_steps": 2**64 - 1}
    planner = Planner.load_from_project_file(write(folder, project(settings=settings)))
    assert (planner.max_break_steps, planner.pre_optimization_steps) == (2**63 - 1, 2**64 - 1)
    planner.pre_optimization_steps = 2**64 - 1
    assert planner.pre_optimization_steps == 2**64 - 1


@pytest.mark.parametrize(
    "text,key,reason",
    [
        ("[" * 1_000_000, "[0]" * 10, "more than 64 levels deep"),
        ('{"robots": ' + "[" * 100 + "]" * 100 + "}", "robots[0][0]", "more than 64 levels deep"),
        ('{"' + "k" * 1_000_000 + '": 1}', "kkk...kkk", 'there is no top-level key "kkk'),
        ('{"robots": [{"name": "' + "x" * 1_000_000, "robots[0].name", "not valid JSON"),
    ],
)
def test_messages_stay_short_for_any_document(folder, text, key, reason):
    path = write(folder, text)
    with pytest.raises(TarvoxLoadProjectError) as raised:
        Planner.load_from_project_file(path)
    message = str(raised.value)
    assert len(message) < 1000 + len(str(path))
    assert reason in message and key in message
