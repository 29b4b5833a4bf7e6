import json
import sys
from pathlib import Path

import pytest
from tarvox import Planner, Trajectory
from tarvox.exceptions import TarvoxLoadProjectError

sys.path.insert(0, str(Path(__file__).resolve().parent))
from trajectory_checker import check_trajectory, limits_of  # noqa: E402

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
