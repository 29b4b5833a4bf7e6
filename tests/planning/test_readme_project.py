"""The README's example files, read from the README itself: the project loads and
plans from its `home`, the calibration and trajectory examples read back."""

import re
import shutil
from pathlib import Path

from tarvox import Motion, Planner, Trajectory

ROOT = Path(__file__).resolve().parents[2]
GOAL = [1.0, -1.2, 1.5, -1.8, -1.57, 0.0]

# A 10 cm cube, the part the example places with its mesh file.
PART = "\n".join(
    [f"v {x} {y} {z}" for x in (-0.05, 0.05) for y in (-0.05, 0.05) for z in (-0.05, 0.05)]
    + ["f 1 3 4 2", "f 5 6 8 7", "f 1 2 6 5", "f 3 7 8 4", "f 1 5 7 3", "f 2 4 8 6"]
)


def json_blocks(heading):
    """The JSON blocks of the README's section under `heading`, in order."""
    section = (ROOT / "README.md").read_text().split(f"### {heading}\n", 1)[1]
    return re.findall(r"```json\n(.*?)```", section.split("\n### ", 1)[0], re.S)


def test_the_readme_example_project_plans_from_home(tmp_path):
    project, calibration = json_blocks("Planner project files")
    (tmp_path / "models").mkdir()
    (tmp_path / "calibration").mkdir()
    urdf = ROOT / "tests" / "data" / "urdf" / "three_joint_arm.urdf"
    shutil.copy(urdf, tmp_path / "models" / "arm.urdf")
    (tmp_path / "models" / "part.obj").write_text(PART + "\n")
    (tmp_path / "calibration" / "side.json").write_text(calibration)
    (tmp_path / "cell.json").write_text(project)

    planner = Planner.load_from_project_file(tmp_path / "cell.json")
    env = planner.environment
    side = env.get_camera("side").intrinsics
    assert (side.focal_length_x, side.width, side.height) == (600.0, 640, 480)
    arm = env.get_robot("arm")
    home = env.get_waypoint("home")
    assert not env.check_collision(arm, home.position)
    assert not env.check_collision(arm, GOAL)
    planner.set_seed(1)
    trajectory = planner.plan(Motion(arm, home, GOAL))
    assert isinstance(trajectory, Trajectory), trajectory
    assert trajectory.positions[0] == home.position


def test_the_readme_example_trajectory_file_reads(tmp_path):
    (text,) = json_blocks("Trajectory files")
    (tmp_path / "trajectory.json").write_text(text)
    trajectory = Trajectory.from_json_file(tmp_path / "trajectory.json")
    assert trajectory.times == [0.0, 0.004] and trajectory.duration == 0.004
    assert trajectory.positions == [[0.0, 1.0], [0.001, 1.0]]
