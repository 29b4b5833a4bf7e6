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
        "robots": [{"name": "arm", "model": "UniversalUR5e", "origin": [0, 0, 0.1, 0, 0, 0],
                    "position": START}],
        "obstacles": [{"name": "box", "box": [0.15, 0.15, 0.15],
                       "origin": [-0.62, -0.13, 0.44, 3.07, 0.0, 1.57], "color": "ff0000"}],
        "waypoints": [{"name": "home", "position": START}],
        "settings": {"pre_eps_steering": 0.3, "max_break_steps": 30,
                     "max_calculation_duration": 5.0},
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
    for planner in (Planner.load_from_project_file(path),
                    Planner.load_from_project_file(str(path)),
                    Planner.load_from_project_file(bytes(path)),
                    Planner.load_from_json_file(path, folder)):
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
    document = project(obstacles=[{"name": "part", "mesh": "models/cube.obj",
                                   "origin": [2, 2, 2]}], waypoints=[])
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


@pytest.mark.parametrize("document,reason", [
    ("{not json", "not valid JSON"),
    ([1, 2], "must be a JSON object"),
    (project(robots=[]), "\"robots\" must be a non-empty list"),
    (project(robots=[{"model": "NoSuchRobot"}]), "unknown robot model \"NoSuchRobot\""),
    (project(robots=[{"name": "x"}]), "needs a \"model\" or a \"urdf\""),
    (project(robots=[{"urdf": "../outside.urdf"}]), "leads outside"),
    (project(robots=[{"urdf": "missing.urdf"}]), "does not exist"),
    (project(obstacles=[{"name": "b", "box": [1, 2]}]), "\"box\" must have 3 numbers"),
    (project(obstacles=[{"name": "m", "mesh": "../../x.obj"}]), "leads outside"),
    (project(delta_time=0), "delta time"),
    (project(settings={"max_break_steps": -1}), "non-negative integer"),
    (project(robots=[{"model": "UniversalUR5e", "origin": [1, 2]}]), "3 or 6 numbers"),
])
def test_failures_name_the_file_and_reason(folder, document, reason):
    path = write(folder, document)
    with pytest.raises(TarvoxLoadProjectError) as raised:
        Planner.load_from_project_file(path)
    assert str(path) in str(raised.value)
    assert reason in str(raised.value)


def test_missing_file(folder):
    with pytest.raises(TarvoxLoadProjectError, match="cannot be opened"):
        Planner.load_from_project_file(folder / "nothing.json")


def test_scenio_store_is_not_available():
    with pytest.raises(TarvoxLoadProjectError, match="not available"):
        Planner.load_from_scenio("cell")
