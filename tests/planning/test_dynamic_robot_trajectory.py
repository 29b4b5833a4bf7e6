import gc

import pytest
import tarvox
from tarvox import DynamicRobotTrajectory, Trajectory, robots


def make(n, id="t", scale=1.0):
    t = Trajectory.__new__(Trajectory)
    times = [0.5 * i * scale for i in range(n)]
    rows = [[0.1 * i, -0.1 * i] for i in range(n)]
    t.__setstate__((2, id, "m", times[-1], times, rows, rows, rows))
    return t


@pytest.fixture(scope="module")
def robot():
    return robots.UniversalUR5e()


def test_construction_copies_the_trajectory(robot):
    t = make(3)
    d = DynamicRobotTrajectory(t, robot)
    assert d.time_offset == 0.0
    assert d.trajectory.__getstate__() == t.__getstate__()
    assert d.trajectory is not t
    d2 = DynamicRobotTrajectory(trajectory=t, robot=robot, time_offset=1.5)
    t.id = "other"
    t.append(make(2))
    assert (d2.trajectory.id, len(d2.trajectory), d2.time_offset) == ("t", 3, 1.5)
    assert d2.robot is robot and d.robot is robot
    assert DynamicRobotTrajectory.__doc__ == (
        "//! A trajectory executed by a robot, in particular used for dynamic\ncollision checking."
    )
    assert DynamicRobotTrajectory.trajectory.__doc__ == "//! The execute trajectory"
    names = list(vars(tarvox))
    assert names.index("DynamicRobotTrajectory") < names.index("robots")


def test_trajectory_view(robot):
    d = DynamicRobotTrajectory(make(3), robot)
    v = d.trajectory
    assert d.trajectory is v
    v.id = "new"
    v.append(make(2))
    assert (d.trajectory.id, len(d.trajectory)) == ("new", 4)
    u = make(5, "u", scale=2.0)
    d.trajectory = u
    # The setter copies into the same storage: the old view shows the new content.
    assert (v.duration, v.id, len(v)) == (u.duration, "u", 5)
    u.id = "changed later"
    assert d.trajectory.id == "u"
    v += v
    assert len(d.trajectory) == 9
    del d
    gc.collect()
    assert v.id == "u" and len(v) == 9  # the view keeps its parent alive


def test_view_can_be_passed_on(robot):
    d = DynamicRobotTrajectory(make(3), robot)
    other = DynamicRobotTrajectory(d.trajectory, robot, 0.5)
    assert other.trajectory.__getstate__() == d.trajectory.__getstate__()
    cmd = tarvox.PathCommand.from_trajectory(d.trajectory, [0.01, 0.01])
    assert cmd.start == [0.0, 0.0]


@pytest.mark.parametrize(
    "args",
    [
        lambda robot: (None, robot),
        lambda robot: (make(2), None),
        lambda robot: (make(2), "robot"),
        lambda robot: (make(2), robot, "late"),
        lambda robot: (make(2),),
    ],
)
def test_refused_constructor_arguments(robot, args):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        DynamicRobotTrajectory(*args(robot))


def test_refused_assignments(robot):
    d = DynamicRobotTrajectory(make(3), robot, 2.0)
    with pytest.raises(AttributeError):
        d.robot = robot
    with pytest.raises(TypeError):
        d.trajectory = None
    with pytest.raises(TypeError):
        d.time_offset = "soon"
    assert (len(d.trajectory), d.time_offset) == (3, 2.0)
    d.time_offset = 3  # an int converts
    assert d.time_offset == 3.0
