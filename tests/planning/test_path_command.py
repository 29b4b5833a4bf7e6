import gc
import itertools
import math

import pytest
import tarvox
from tarvox import PathCommand, TarvoxError, Trajectory

SegmentCommand = PathCommand.SegmentCommand

# A path through four corners, run slowly near each corner and fast between.
CORNERS = [[0.0, 0.0], [1.0, 0.0], [1.0, 2.0], [-1.0, 2.0]]


def make(positions, velocities=None):
    n = len(positions)
    dofs = len(positions[0])
    velocities = velocities or [[0.0] * dofs] * n
    t = Trajectory.__new__(Trajectory)
    times = [0.1 * i for i in range(n)]
    t.__setstate__((dofs, "", "", times[-1], times, positions, velocities, [[0.0] * dofs] * n))
    return t


def cornered():
    """Legs of 1, 2 and 2 rad, each run in 1 s: resting at the corners, fastest between."""
    positions, velocities = [CORNERS[0]], [[0.0, 0.0]]
    for a, b in itertools.pairwise(CORNERS):
        for k in range(1, 11):
            s = 0.5 - 0.5 * math.cos(math.pi * k / 10)
            speed = 0.5 * math.pi * math.sin(math.pi * k / 10)  # ds/dt at t = 0.1 k
            positions.append([x + s * (y - x) for x, y in zip(a, b)])
            velocities.append([speed * (y - x) for x, y in zip(a, b)])
    return make(positions, velocities)


@pytest.fixture
def command():
    return PathCommand.from_trajectory(cornered(), [1e-9, 1e-9])


def test_classes():
    assert not hasattr(tarvox, "SegmentCommand")
    assert SegmentCommand.__qualname__ == "PathCommand.SegmentCommand"
    assert PathCommand.__doc__ == (
        "//! Represents a robot path that can be followed by a robot controller"
    )
    assert SegmentCommand.__doc__ == "//! Represents a single segment of a robot path command"
    for cls in (PathCommand, SegmentCommand):
        with pytest.raises(
            TypeError, match=r"\.(PathCommand|SegmentCommand): No constructor defined!$"
        ):
            cls()
    names = list(vars(tarvox))
    assert names.index("Trajectory") < names.index("PathCommand") < names.index("JointType")
    assert PathCommand.cumulative_lengths.__doc__ == (
        "//! Get list of cumulative lengths (Euclidian distance) between the\n"
        "start and segment goal"
    )
    assert "from_trajectory(trajectory: tarvox.Trajectory, max_distance: " in (
        PathCommand.from_trajectory.__doc__
    )
    assert ") -> tarvox.PathCommand\n" in PathCommand.from_trajectory.__doc__


def test_from_trajectory(command):
    assert command.start == CORNERS[0]
    segments = command.segments
    assert len(segments) == 3
    for segment, corner in zip(segments, CORNERS[1:]):
        assert segment.goal == pytest.approx(corner, abs=1e-12)
    # Relative speeds from the trajectory: the fastest leg is 1.
    assert [s.max_speed for s in segments] == pytest.approx([0.5, 1.0, 1.0])
    # Inner corners blend over the tolerance (tiny here), the last goal exactly.
    assert [s.blending for s in segments] == pytest.approx([math.hypot(1e-9, 1e-9)] * 2 + [0.0])
    assert not any(s.is_cartesian_linear for s in segments)


def test_blending_is_at_most_half_the_shorter_segment():
    command = PathCommand.from_trajectory(make(CORNERS), [0.9, 0.0])
    assert [s.goal for s in command.segments] == CORNERS[1:]
    assert [s.blending for s in command.segments] == pytest.approx([0.5, 0.9, 0.0])
    # No sample moves: the legs' mean speeds (10, 20 and 20 rad/s) decide.
    assert [s.max_speed for s in command.segments] == pytest.approx([0.5, 1.0, 1.0])
    still = PathCommand.from_trajectory(make([[1.0, 2.0]] * 3), [0.1, 0.1])
    assert [s.max_speed for s in still.segments] == [1.0]


def test_lengths_are_euclidean_in_joint_space(command):
    assert command.cumulative_lengths == pytest.approx([1.0, 3.0, 5.0])
    assert command.length == pytest.approx(5.0)
    command.segments[2].goal = [-1.0, 5.0]  # through a view: the command follows
    assert command.cumulative_lengths == pytest.approx([1.0, 3.0, 3.0 + math.hypot(2.0, 3.0)])
    command.start = [0.0, 0.0, 0.0]
    with pytest.raises(TarvoxError, match=r"\[tarvox\.exception\.path_command\]"):
        _ = command.length
    for name in ["length", "cumulative_lengths"]:
        with pytest.raises(AttributeError):
            setattr(command, name, 1.0)


@pytest.mark.parametrize(
    "start, goals, text",
    [
        (
            [0.0, 1.5],
            [[0.25, 2.0]],
            "<tarvox.PathCommand with 1 segments:\n  [0, 1.5]\n  [0.25, 2]\n>",
        ),
        ([0.123456], [], "<tarvox.PathCommand with 0 segments:\n  [0.1235]\n>"),
        ([], [[], []], "<tarvox.PathCommand with 2 segments:\n  []\n  []\n  []\n>"),
    ],
)
def test_printable_form(start, goals, text):
    command = PathCommand.from_trajectory(make([[0.0], [1.0]]), [10.0])
    template = command.segments[0]
    segments = []
    for goal in goals:
        template.goal = goal
        segments.append(template)
    command.segments = segments
    command.start = start
    assert repr(command) == str(command) == text


def test_segment_items_refer_into_the_command(command):
    s = command.segments[0]
    s.blending = 0.05
    assert command.segments[0].blending == 0.05
    assert command.segments[0] is s  # the same object while it lives
    command.segments.append(s)
    assert len(command.segments) == 3
    s.max_speed = 0.3
    s.is_cartesian_linear = True
    assert (command.segments[0].max_speed, command.segments[0].is_cartesian_linear) == (0.3, True)
    goal = s.goal
    goal[0] = 42.0
    assert command.segments[0].goal[0] != 42.0


def test_assigning_segments_copies_them(command):
    old = command.segments
    command.segments = [old[2], old[0]]
    assert [s.goal for s in command.segments] == [old[2].goal, old[0].goal]
    assert command.segments[0] is not old[2]
    old[2].blending = 7.0  # an item of the replaced list: valid, but no longer the command's
    assert command.segments[0].blending != 7.0
    command.segments = ()
    assert command.segments == [] and command.length == 0.0
    del command
    gc.collect()
    assert old[1].goal == pytest.approx(CORNERS[2], abs=1e-12)


def test_items_keep_the_command_alive():
    items = PathCommand.from_trajectory(cornered(), [1e-9, 1e-9]).segments
    gc.collect()
    assert items[1].goal == pytest.approx(CORNERS[2], abs=1e-12)
    items[1].goal = [9.0, 9.0]
    assert items[1].goal == [9.0, 9.0]


@pytest.mark.parametrize(
    "call",
    [
        lambda pc: PathCommand.from_trajectory(None, [0.01]),
        lambda pc: PathCommand.from_trajectory(make([[0.0], [1.0]]), 0.01),
        lambda pc: PathCommand.from_trajectory(make([[0.0], [1.0]]), None),
        lambda pc: setattr(pc.segments[0], "blending", "wide"),
        lambda pc: setattr(pc.segments[0], "goal", None),
        lambda pc: setattr(pc, "segments", [1, 2]),
        lambda pc: setattr(pc, "start", "ab"),
    ],
)
def test_refused_arguments(command, call):
    before = repr(command), [s.blending for s in command.segments]
    with pytest.raises(TypeError):
        call(command)
    assert (repr(command), [s.blending for s in command.segments]) == before


@pytest.mark.parametrize("max_distance", [[0.01], [0.01] * 3, [0.01, -1.0]])
def test_from_trajectory_refuses_a_wrong_tolerance(max_distance):
    with pytest.raises(TarvoxError, match=r"\[tarvox\.exception\.trajectory\]"):
        PathCommand.from_trajectory(cornered(), max_distance)
    with pytest.raises(TarvoxError, match="empty trajectory"):
        PathCommand.from_trajectory(Trajectory(1), [0.01])


def test_from_trajectory_keeps_every_sample_within_the_tolerance():
    t = cornered()
    command = PathCommand.from_trajectory(t, [0.05, 0.05])
    assert [command.start] + [s.goal for s in command.segments] == t.filter_path([0.05, 0.05])
