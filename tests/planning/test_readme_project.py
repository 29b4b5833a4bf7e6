"""The example project of the README, read from the README itself, loads and plans."""

import re
import shutil
from pathlib import Path

from tarvox import Intrinsics, Motion, Planner, Trajectory

ROOT = Path(__file__).resolve().parents[2]
GOAL = [1.0, -1.2, 1.5, -1.8, -1.57, 0.0]

# A 10 cm cube, the part the example places with its mesh file.
PART = "\n".join(
    [f"v {x} {y} {z}" for x in (-0.05, 0.05) for y in (-0.05, 0.05) for z in (-0.05, 0.05)]
    + ["f 1 3 4 2", "f 5 6 8 7", "f 1 2 6 5", "f 3 7 8 4", "f 1 5 7 3", "f 2 4 8 6"]
)


def example_project():
    """The JSON block of the README's section on project files."""
    section = (ROOT / "README.md").read_text().split("### Planner project files", 1)[1]
    return re.search(r"```json\n(.*?)```", section, re.S).group(1)


def test_the_readme_example_project_plans_from_home(tmp_path):
    (tmp_path / "models").mkdir()
    (tmp_path / "calibration").mkdir()
    shutil.copy(
        ROOT / "tests" / "data" / "urdf" / "three_joint_arm.urdf", tmp_path / "models" / "arm.urdf"
    )
    (tmp_path / "models" / "part.obj").write_text(PART + "\n")
    Intrinsics(610.0, 610.0, 424.0, 240.0, 848, 480).save(tmp_path / "calibration" / "side.json")
    (tmp_path / "cell.json").write_text(example_project())

    planner = Planner.load_from_project_file(tmp_path / "cell.json")
    env = planner.environment
    arm = env.get_robot("arm")
    home = env.get_waypoint("home")
    assert not env.check_collision(arm, home.position)
    assert not env.check_collision(arm, GOAL)
    planner.set_seed(1)
    trajectory = planner.plan(Motion(arm, home, GOAL))
    assert isinstance(trajectory, Trajectory), trajectory
    assert trajectory.positions[0] == home.position
