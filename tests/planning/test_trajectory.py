import copy
import itertools
import json
import math
import os
import pathlib
import pickle
import struct

import pytest
import tarvox
from tarvox import State, TarvoxError, Trajectory

ERROR = r"\[tarvox\.exception\.trajectory\]"

# q_j(t) = sum_k C[j][k] t^k: a quintic per joint, made here with its exact derivatives.
C = [
    [0.1, 0.5, -0.3, 1.2, -0.8, 0.25],
    [-1.0, 0.0, 2.0, -1.5, 0.5, 0.1],
    [0.3, -0.2, 0.0, 0.4, 0.0, -0.05],
]


def poly(t, derivative=0):
    result = []
    for c in C:
        value = 0.0
        for k in range(derivative, 6):
            factor = math.prod(range(k - derivative + 1, k + 1))
            value += factor * c[k] * t ** (k - derivative)
        result.append(value)
    return result


def make(times, positions, velocities, accelerations, dofs=None, id="", motion="", duration=None):
    """A trajectory with the given samples, built through the pickled state."""
    t = Trajectory.__new__(Trajectory)
    dofs = len(positions[0]) if dofs is None else dofs
    duration = (times[-1] if times else 0.0) if duration is None else duration
    t.__setstate__((dofs, id, motion, duration, times, positions, velocities, accelerations))
    return t


def sampled(times):
    return make(
        times, [poly(t) for t in times], [poly(t, 1) for t in times], [poly(t, 2) for t in times]
    )


@pytest.fixture
def traj():
    return sampled([0.0, 0.1, 0.25, 0.3, 0.7, 1.0])


def bits(values):
    """The exact bits of nested lists of floats."""
    if isinstance(values, list):
        return [bits(v) for v in values]
    return struct.pack("<d", values)


def fields(t):
    return (t.id, t.motion, t.duration, t.times, t.positions, t.velocities, t.accelerations)


def assert_same_bits(a, b):
    assert a.__getstate__()[:3] == b.__getstate__()[:3]
    assert bits([a.duration, a.times, a.positions, a.velocities, a.accelerations]) == bits(
        [b.duration, b.times, b.positions, b.velocities, b.accelerations]
    )


# ------------------------------------------------------------------ State


@pytest.mark.parametrize(
    "time, position, text",
    [
        (0.0, [], "<tarvox.State at time=0 [s] with position= >"),
        (
            1.25,
            [0.1, 0.123456, 3.0],
            "<tarvox.State at time=1.25 [s] with position= 0.1, 0.1235, 3>",
        ),
        (
            0.0000123456,
            [0.000123456],
            "<tarvox.State at time=1.23456e-05 [s] with position= 0.0001235>",
        ),
        (2.0, [1.0, -2.5], "<tarvox.State at time=2 [s] with position= 1, -2.5>"),
        (
            123456789.0,
            [123456.0],
            "<tarvox.State at time=1.23457e+08 [s] with position= 1.235e+05>",
        ),
    ],
)
def test_state_printable_form(time, position, text):
    s = State()
    s.time = time
    s.position = position
    assert repr(s) == str(s) == text


def test_state_fields():
    s = State()
    assert (s.time, s.position, s.velocity, s.acceleration, len(s)) == (0.0, [], [], [], 0)
    s.position = (1, 2.5)  # any sequence of numbers
    s.velocity = [0.5]
    assert s.position == [1.0, 2.5] and len(s) == 2
    got = s.position
    got.append(3.0)
    assert s.position == [1.0, 2.5]
    with pytest.raises(TypeError):
        s.acceleration = "ab"
    with pytest.raises(TypeError):
        pickle.dumps(s)
    assert State.__doc__.startswith(
        "//! The complete kinematic state of a robot along a trajectory !\n\n"
    )
    assert State.__len__.__doc__.endswith(
        "//! Get the degrees of freedom of the joint space !\n\n"
        "Returns:\n    The degrees of freedom of the joint space.\n"
    )


# ------------------------------------------------------------------ construction and printing


def test_empty_trajectory():
    t = Trajectory(6)
    assert (t.id, t.motion, t.duration, len(t)) == ("", "", 0.0, 0)
    assert (t.times, t.positions, t.velocities, t.accelerations) == ([], [], [], [])
    assert repr(t) == str(t) == "<tarvox.Trajectory with duration=0 [s]>"
    assert Trajectory(degrees_of_freedom=2).__getstate__()[0] == 2
    assert not hasattr(t, "degrees_of_freedom")
    assert make([0.0, 12.3456789], [[0.0], [1.0]], [[0.0], [0.0]], [[0.0], [0.0]]).__repr__() == (
        "<tarvox.Trajectory with duration=12.3457 [s]>"
    )


@pytest.mark.parametrize("arg", [-1, 2.0, None, "3"])
def test_constructor_refuses(arg):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        Trajectory(arg)


@pytest.mark.parametrize(
    "name",
    [
        "duration",
        "times",
        "positions",
        "velocities",
        "accelerations",
        "min_position",
        "max_position",
        "min_velocity",
        "max_velocity",
        "min_acceleration",
        "max_acceleration",
    ],
)
def test_read_only_properties(traj, name):
    with pytest.raises(AttributeError):
        setattr(traj, name, getattr(traj, name))


def test_id_motion_and_list_copies(traj):
    traj.id, traj.motion = "a", "b"
    assert (traj.id, traj.motion) == ("a", "b")
    rows = traj.positions
    rows[0][0] = 99.0
    assert traj.positions[0][0] != 99.0
    assert traj.positions is not traj.positions


def test_docstrings_and_signatures():
    doc = Trajectory.__init__.__doc__
    assert "__init__(self: tarvox.Trajectory, degrees_of_freedom: typing.SupportsInt" in doc
    assert doc.endswith(
        "//! Create an empty trajectory with the given degrees of freedom !\n\n"
        "Parameter ``dofs``:\n    The degrees of freedom of the joint space.\n"
    )
    assert "scale(self: tarvox.Trajectory, speed: typing.SupportsFloat" in Trajectory.scale.__doc__
    assert "keep_delta_time: bool = True) -> tarvox.Trajectory" in Trajectory.scale.__doc__
    assert "to_json_file(self: tarvox.Trajectory, file: os.PathLike | str | bytes) -> None" in (
        Trajectory.to_json_file.__doc__
    )
    assert "from_json_file(file: os.PathLike | str | bytes) -> tarvox.Trajectory" in (
        Trajectory.from_json_file.__doc__
    )
    assert "filter_path(self: tarvox.Trajectory, max_distance: collections.abc.Sequence" in (
        Trajectory.filter_path.__doc__
    )
    assert ") -> list[list[float]]" in Trajectory.filter_path.__doc__
    assert (
        "at_time(self: tarvox.Trajectory, time: typing.SupportsFloat" in Trajectory.at_time.__doc__
    )
    assert ") -> tuple\n" in Trajectory.at_time.__doc__
    assert Trajectory.__iadd__.__doc__.startswith(
        "__iadd__(self: tarvox.Trajectory, arg0: tarvox.Trajectory) -> tarvox.Trajectory"
    )
    assert Trajectory.times.__doc__.startswith("//! The exact time stamps")
    assert Trajectory.min_acceleration.__doc__.startswith(
        "//! Get the minimum acceleration along the trajectory for each degree\n"
        "of freedom individually !"
    )
    names = list(vars(tarvox))
    assert names.index("CartesianRegion") < names.index("State") < names.index("Trajectory")
    assert names.index("Trajectory") < names.index("JointType")


# ------------------------------------------------------------------ sampling


def test_at_time_follows_the_polynomial_between_samples(traj):
    for i in range(101):
        time = i / 100
        p, v, a = traj.at_time(time)
        assert p == pytest.approx(poly(time), abs=1e-12)
        assert v == pytest.approx(poly(time, 1), abs=1e-11)
        assert a == pytest.approx(poly(time, 2), abs=1e-10)


def test_at_time_at_samples_and_outside(traj):
    for i, time in enumerate(traj.times):
        assert traj.at_time(time) == (traj.positions[i], traj.velocities[i], traj.accelerations[i])
    first = (traj.positions[0], traj.velocities[0], traj.accelerations[0])
    last = (traj.positions[-1], traj.velocities[-1], traj.accelerations[-1])
    assert traj.at_time(-0.5) == traj.at_time(-math.inf) == first
    assert traj.at_time(1.5) == traj.at_time(math.inf) == last
    assert traj.at_time(1) == last  # an int converts


def test_at_time_shape():
    t = make([0.0, 1.0], [[0.0] * 7, [1.0] * 7], [[0.0] * 7] * 2, [[0.0] * 7] * 2)
    result = t.at_time(0.5)
    assert type(result) is tuple and len(result) == 3
    assert all(len(x) == 7 and all(type(v) is float for v in x) for x in result)


def test_front_and_back(traj):
    front, back = traj.front(), traj.back()
    assert isinstance(front, State)
    assert (front.time, front.position, front.velocity, front.acceleration) == (
        0.0,
        traj.positions[0],
        traj.velocities[0],
        traj.accelerations[0],
    )
    assert (back.time, back.position) == (1.0, traj.positions[-1])


@pytest.mark.parametrize(
    "call",
    [
        lambda t: t.front(),
        lambda t: t.back(),
        lambda t: t.at_time(0.0),
        lambda t: t.min_position,
        lambda t: t.max_acceleration,
        lambda t: t.get_step_closest_to([0.0, 0.0]),
        lambda t: t.slice(0, 1),
    ],
)
def test_empty_trajectory_refuses(call):
    with pytest.raises(TarvoxError, match=ERROR):
        call(Trajectory(2))


def test_empty_trajectory_operations_that_work():
    t = Trajectory(2)
    assert t.filter_path([0.1, 0.1]) == []
    assert len(t.slice(0, 0)) == len(t.reverse()) == len(t.scale(2.0)) == 0
    assert t.to_json()
    assert t.as_table().count("\n") == 1


@pytest.mark.parametrize(
    "call",
    [
        lambda t: t.at_time(math.nan),
        lambda t: t.slice(4, 3),
        lambda t: t.slice(7, 0),
        lambda t: t.slice(0, 2**64 - 1),
        lambda t: t.scale(0.0),
        lambda t: t.scale(-2.0),
        lambda t: t.scale(math.nan),
        lambda t: t.scale(math.inf, False),
        lambda t: t.filter_path([0.1, 0.1]),
        lambda t: t.filter_path([0.1, 0.1, 0.1, 0.1]),
        lambda t: t.filter_path([0.1, -0.1, 0.1]),
        lambda t: t.filter_path([0.1, math.nan, 0.1]),
        lambda t: t.get_step_closest_to([0.0]),
    ],
)
def test_refused_values(traj, call):
    with pytest.raises(TarvoxError, match=ERROR):
        call(traj)


@pytest.mark.parametrize(
    "call",
    [
        lambda t: t.slice(-1, 2),
        lambda t: t.slice(0.0, 1),
        lambda t: t.scale("fast"),
        lambda t: t.filter_path(0.1),
        lambda t: t.filter_path(None),
        lambda t: t.append(None),
        lambda t: t.append(5),
        lambda t: t.at_time(None),
        lambda t: t.get_step_closest_to("abc"),
    ],
)
def test_arguments_that_fit_no_overload(traj, call):
    before = traj.__getstate__()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(traj)
    assert traj.__getstate__() == before


# ------------------------------------------------------------------ operations


def test_min_max_and_closest_step():
    t = make(
        [0.0, 1.0, 2.0],
        [[0.0, 5.0], [-1.0, 2.0], [3.0, 4.0]],
        [[1.0, 1.0], [-2.0, 0.0], [0.0, 7.0]],
        [[0.0, -3.0], [9.0, 0.0], [1.0, 1.0]],
    )
    assert (t.min_position, t.max_position) == ([-1.0, 2.0], [3.0, 5.0])
    assert (t.min_velocity, t.max_velocity) == ([-2.0, 0.0], [1.0, 7.0])
    assert (t.min_acceleration, t.max_acceleration) == ([0.0, -3.0], [9.0, 1.0])
    assert t.get_step_closest_to([2.9, 4.2]) == 2
    assert t.get_step_closest_to((-1, 2)) == 1
    table = t.as_table().splitlines()
    assert len(table) == 4 and table[0].split() == ["time", "[s]", "q1", "q2"]
    assert [float(x) for x in table[2].split()] == [1.0, -1.0, 2.0]


def test_reverse(traj):
    before = traj.__getstate__()
    r = traj.reverse()
    assert traj.__getstate__() == before
    assert r.duration == traj.duration and r.times[0] == 0.0 and r.times[-1] == 1.0
    for i in range(21):
        time = i / 20
        p, v, a = r.at_time(1.0 - time)
        assert p == pytest.approx(poly(time), abs=1e-12)
        assert v == pytest.approx([-x for x in poly(time, 1)], abs=1e-11)
        assert a == pytest.approx(poly(time, 2), abs=1e-10)
    rr = r.reverse()
    assert (rr.positions, rr.velocities, rr.accelerations) == (
        traj.positions,
        traj.velocities,
        traj.accelerations,
    )
    assert rr.times == pytest.approx(traj.times, abs=1e-15)


def test_append_and_in_place_addition(traj):
    u = sampled([0.0, 0.5])
    a = traj
    result = traj.append(u)
    assert result is None and a is traj
    assert traj.times == pytest.approx([0.0, 0.1, 0.25, 0.3, 0.7, 1.0, 1.5])
    assert traj.duration == 1.5 and traj.positions[-1] == u.positions[-1]

    t = sampled([0.0, 1.0])
    alias = t
    t += sampled([0.25, 0.5])  # does not start at zero: both samples kept
    assert alias is t
    assert alias.times == [0.0, 1.0, 1.25, 1.5]


def test_append_to_itself_reads_a_copy():
    for extend in (lambda t: t.append(t), lambda t: t.__iadd__(t)):
        t = sampled([0.0, 0.5, 1.0])
        positions = t.positions
        extend(t)
        assert t.times == [0.0, 0.5, 1.0, 1.5, 2.0]
        assert t.positions == positions + positions[1:]
    t = sampled([0.0, 1.0])
    t += t
    assert len(t) == 3


def test_in_place_addition_refuses_other_types(traj):
    with pytest.raises(TypeError, match=r"unsupported operand type\(s\) for \+="):
        traj += 5
    with pytest.raises(TypeError):
        traj + traj  # there is no __add__
    with pytest.raises(TarvoxError, match="degrees of freedom"):
        traj += Trajectory(2)


def test_slice(traj):
    s = traj.slice(2, 3)
    assert s.times == pytest.approx([0.0, 0.05, 0.45])
    assert s.positions == traj.positions[2:5] and s.duration == pytest.approx(0.45)
    assert len(traj.slice(0, 0)) == 0 and traj.slice(0, 0).duration == 0.0
    assert len(traj.slice(6, 0)) == 0
    assert traj.slice(0, 6).positions == traj.positions


def test_scale_without_resampling(traj):
    fast = traj.scale(2.0, keep_delta_time=False)
    assert fast.duration == traj.duration / 2
    assert fast.times == [t / 2 for t in traj.times]
    assert fast.positions == traj.positions
    assert fast.max_velocity == [2 * v for v in traj.max_velocity]
    assert fast.min_acceleration == [4 * a for a in traj.min_acceleration]


@pytest.mark.parametrize("speed", [2.0, 0.5, 3.0, 0.7])
def test_scale_resamples_at_the_original_step(speed):
    t = sampled([i / 10 for i in range(11)])
    s = t.scale(speed)
    assert s.duration == pytest.approx(1.0 / speed) and s.times[-1] == pytest.approx(1.0 / speed)
    steps = [b - a for a, b in zip(s.times, s.times[1:])]
    assert steps[:-1] == pytest.approx([0.1] * (len(steps) - 1))
    assert 1e-7 < steps[-1] <= 0.1 + 1e-12
    for time, p, v, a in zip(s.times, s.positions, s.velocities, s.accelerations):
        assert p == pytest.approx(poly(speed * time), abs=1e-12)
        assert v == pytest.approx([speed * x for x in poly(speed * time, 1)], abs=1e-10)
        assert a == pytest.approx([speed**2 * x for x in poly(speed * time, 2)], abs=1e-9)
    peak = max(abs(v[0]) for v in s.velocities)
    assert peak == pytest.approx(speed * max(abs(v[0]) for v in t.velocities), rel=0.05)


def test_scale_by_two_halves_duration_and_doubles_peak_velocity(traj):
    s = traj.scale(2)  # an int converts; keep_delta_time is True
    assert s.duration == traj.duration / 2
    dense = [traj.at_time(i / 1000)[1] for i in range(1001)]
    peak = [max(abs(v[j]) for v in dense) for j in range(3)]
    dense_fast = [s.at_time(i / 2000)[1] for i in range(1001)]
    peak_fast = [max(abs(v[j]) for v in dense_fast) for j in range(3)]
    assert peak_fast == pytest.approx([2 * p for p in peak], rel=1e-9)


def test_scale_refuses_a_resampling_that_would_not_fit(traj):
    with pytest.raises(TarvoxError, match="more than"):
        traj.scale(1e-9)


def nearest_deviation(a, b, p):
    """Per-joint deviation of p from the point of segment a-b nearest to it."""
    ab = [y - x for x, y in zip(a, b)]
    length2 = sum(d * d for d in ab)
    s = (
        0.0
        if length2 == 0
        else min(1.0, max(0.0, sum((q - x) * d for q, x, d in zip(p, a, ab)) / length2))
    )
    return [abs(q - (x + s * d)) for q, x, d in zip(p, a, ab)]


@pytest.mark.parametrize(
    "max_distance", [[0.01, 0.01, 0.01], [0.001, 0.05, 0.2], [1.0, 1.0, 1.0], [0.0, 0.0, 0.0]]
)
def test_filter_path_stays_within_the_tolerance(max_distance):
    t = sampled([i / 100 for i in range(101)])
    positions = t.positions
    path = t.filter_path(max_distance)
    # The waypoints are samples of the trajectory, in order, first and last included.
    steps = [positions.index(w) for w in path]
    assert steps == sorted(steps) and steps[0] == 0 and steps[-1] == len(positions) - 1
    for i, j in itertools.pairwise(steps):
        for k in range(i + 1, j):
            deviation = nearest_deviation(positions[i], positions[j], positions[k])
            assert all(d <= m + 1e-12 for d, m in zip(deviation, max_distance))
    if max_distance == [0.0, 0.0, 0.0]:
        assert len(path) == len(positions)
    if max_distance == [1.0, 1.0, 1.0]:
        assert len(path) == 2


def test_filter_path_keeps_only_the_corners():
    corners = [[0.0, 0.0], [1.0, 0.0], [1.0, 2.0], [-1.0, 2.0]]
    positions = [corners[0]]
    for a, b in itertools.pairwise(corners):
        for k in range(1, 11):
            s = 0.5 - 0.5 * math.cos(math.pi * k / 10)  # slow, fast, slow along each leg
            positions.append([x + s * (y - x) for x, y in zip(a, b)])
    n = len(positions)
    t = make([0.1 * i for i in range(n)], positions, [[0.0, 0.0]] * n, [[0.0, 0.0]] * n)
    path = t.filter_path([1e-9, 1e-9])
    assert len(path) == len(corners)
    for waypoint, corner in zip(path, corners):
        assert waypoint == pytest.approx(corner, abs=1e-12)
    assert t.filter_path((10, 10)) == [corners[0], corners[-1]]


# ------------------------------------------------------------------ files and pickling


def random_trajectory(n=40, dofs=3):
    import random

    rng = random.Random(5)
    special = [-0.0, 5e-324, 1e-300, 1 / 3, 2.0, 1e300, -7.25, 0.1]
    times, p, v, a = [], [], [], []
    time = 0.0
    for i in range(n):
        times.append(time)
        time += rng.uniform(0.001, 0.1)
        p.append([rng.uniform(-math.pi, math.pi) for _ in range(dofs)])
        v.append([special[(i + j) % len(special)] for j in range(dofs)])
        a.append([rng.gauss(0, 1e-5) for _ in range(dofs)])
    return make(times, p, v, a, id='id "quoted" \u00e9\n', motion="motion/1", duration=times[-1])


def test_json_round_trip_is_bit_exact():
    t = random_trajectory()
    text = t.to_json()
    assert json.loads(text)["degrees_of_freedom"] == 3
    assert_same_bits(Trajectory.from_json(text), t)
    assert_same_bits(Trajectory.from_json(Trajectory(4).to_json()), Trajectory(4))


@pytest.mark.parametrize("kind", [str, pathlib.Path, os.fsencode])
def test_file_round_trip_is_bit_exact(tmp_path, kind):
    t = random_trajectory()
    file = kind(str(tmp_path / "t.json"))
    t.to_json_file(file)
    assert_same_bits(Trajectory.from_json_file(file), t)
    t.to_json_file(file)  # over an existing file
    assert_same_bits(Trajectory.from_json_file(file), t)
    assert sorted(os.listdir(tmp_path)) == ["t.json"]


def corrupt(text, how):
    document = json.loads(text)
    if how == "truncated":
        return text[: len(text) // 2]
    if how == "garbage":
        return "\x00\x01 not json"
    if how == "short row":
        document["positions"][3].pop()
    elif how == "short list":
        document["velocities"].pop()
    elif how == "decreasing times":
        document["times"][5] = -1.0
    elif how == "text value":
        document["accelerations"][0][0] = "1.0"
    elif how == "missing key":
        del document["times"]
    elif how == "wrong dofs":
        document["degrees_of_freedom"] = 4
    elif how == "negative dofs":
        document["degrees_of_freedom"] = -3
    elif how == "other format":
        document["format"] = "something else"
    return json.dumps(document)


CORRUPTIONS = [
    "truncated",
    "garbage",
    "short row",
    "short list",
    "decreasing times",
    "text value",
    "missing key",
    "wrong dofs",
    "negative dofs",
    "other format",
]


@pytest.mark.parametrize("how", CORRUPTIONS)
def test_corrupted_json_is_refused(tmp_path, how):
    text = corrupt(random_trajectory().to_json(), how)
    with pytest.raises(TarvoxError, match=ERROR):
        Trajectory.from_json(text)
    file = tmp_path / "bad.json"
    file.write_text(text)
    with pytest.raises(TarvoxError, match=ERROR):
        Trajectory.from_json_file(file)


def test_infinite_numbers_in_json_are_refused():
    text = random_trajectory().to_json().replace("1e+300", "1e999")
    assert "1e999" in text
    with pytest.raises(TarvoxError, match=ERROR):
        Trajectory.from_json(text)


def test_missing_file(tmp_path):
    with pytest.raises(TarvoxError, match="Cannot open"):
        Trajectory.from_json_file(tmp_path / "missing.json")


def test_failed_writes_leave_the_target_untouched(tmp_path):
    target = tmp_path / "t.json"
    target.write_text("old content")
    # Accelerations overflow to infinity, which JSON cannot hold: nothing is written.
    overflowing = sampled([0.0, 0.5, 1.0]).scale(1e300, keep_delta_time=False)
    with pytest.raises(TarvoxError, match="not finite"):
        overflowing.to_json_file(target)
    # The rename fails: the target is a folder.
    (tmp_path / "folder" / "inside").mkdir(parents=True)
    with pytest.raises(TarvoxError, match="Cannot write"):
        random_trajectory().to_json_file(tmp_path / "folder")
    with pytest.raises(TarvoxError, match="Cannot write"):
        random_trajectory().to_json_file(tmp_path / "missing" / "t.json")
    assert target.read_text() == "old content"
    assert sorted(os.listdir(tmp_path)) == ["folder", "t.json"]
    assert os.listdir(tmp_path / "folder") == ["inside"]


def test_write_that_fails_midway_leaves_the_target_untouched(tmp_path, run_python):
    # The file size limit makes the write itself fail part-way through.
    target = tmp_path / "t.json"
    target.write_text("old content")
    code = f"""
import resource, signal, tarvox
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
t = tarvox.Trajectory.__new__(tarvox.Trajectory)
n = 2000
rows = [[0.1, 0.2]] * n
t.__setstate__((2, "", "", 1.0, [i / n for i in range(n)], rows, rows, rows))
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
try:
    t.to_json_file({str(target)!r})
except tarvox.TarvoxError as e:
    print("refused", e)
"""
    result = run_python(code)
    assert result.returncode == 0, result.stderr.decode()
    assert b"refused" in result.stdout and b"Cannot write" in result.stdout
    assert target.read_text() == "old content"
    assert os.listdir(tmp_path) == ["t.json"]


def test_pickle_and_copy_reproduce_every_field():
    t = random_trajectory()
    for clone in (pickle.loads(pickle.dumps(t)), copy.copy(t), copy.deepcopy(t)):
        assert clone is not t
        assert clone.__getstate__()[0] == 3
        assert_same_bits(clone, t)
    clone = copy.copy(t)
    clone.id = "other"
    clone += sampled([0.0, 1.0])
    assert t.id != "other" and len(t) == 40
    state = t.__getstate__()
    assert len(state) == 8 and type(state) is tuple
    extra = Trajectory.__new__(Trajectory)
    extra.__setstate__(state + ("ignored",))
    assert_same_bits(extra, t)


@pytest.mark.parametrize(
    "state, error",
    [
        ([2, "", "", 0.0, [], [], [], []], TypeError),  # not a tuple
        (None, TypeError),
        ((2, "", "", 0.0), IndexError),
        ((2, "", "", 0.0, [], [], []), IndexError),
        ((-1, "", "", 0.0, [], [], [], []), RuntimeError),
        ((2, 5, "", 0.0, [], [], [], []), RuntimeError),
        ((2, "", "", "x", [], [], [], []), RuntimeError),
        ((2, "", "", 0.0, [0.0], [[1.0, "a"]], [[0.0, 0.0]], [[0.0, 0.0]]), RuntimeError),
        # Items of the right types, but not a well-formed trajectory.
        ((2, "", "", 0.0, [0.0], [[1.0]], [[0.0, 0.0]], [[0.0, 0.0]]), TarvoxError),
        ((2, "", "", 0.0, [0.0, 1.0], [[1.0, 1.0]], [[0.0, 0.0]], [[0.0, 0.0]]), TarvoxError),
        (
            (2, "", "", 0.0, [1.0, 0.0], [[0.0, 0.0]] * 2, [[0.0, 0.0]] * 2, [[0.0, 0.0]] * 2),
            TarvoxError,
        ),
        ((1, "", "", 0.0, [0.0], [[math.nan]], [[0.0]], [[0.0]]), TarvoxError),
        ((1, "", "", math.inf, [0.0], [[0.0]], [[0.0]], [[0.0]]), TarvoxError),
        ((1, "", "", 0.0, [math.nan], [[0.0]], [[0.0]], [[0.0]]), TarvoxError),
    ],
)
def test_setstate_refuses(state, error):
    t = Trajectory.__new__(Trajectory)
    with pytest.raises(error):
        t.__setstate__(state)


@pytest.mark.parametrize("text", [b'{"id": "\xff\xfe', b'{"motion": "\xc3\x28"}'])
def test_a_parse_error_near_invalid_utf8_keeps_its_message(tmp_path, text):
    """The parser quotes the bytes it read; the message shows them escaped (it was empty)."""
    path = tmp_path / "bad.json"
    path.write_bytes(text)
    for read in (lambda: Trajectory.from_json(text), lambda: Trajectory.from_json_file(path)):
        with pytest.raises(TarvoxError) as raised:
            read()
        assert "ill-formed UTF-8" in str(raised.value) and "\\x" in str(raised.value)


# ------------------------------------------------------------ size caps
# Two million samples (and degrees of freedom) at most; tables of at most 1 GiB.
# Each case runs in a fresh interpreter under an address-space limit: before,
# each grew until memory ran out (or the process was killed).

HUGE_DOFS = 2**40
HUGE_DOFS_FILE = (
    '{"format": "tarvox.trajectory", "version": 1, "id": "", "motion": "", '
    f'"degrees_of_freedom": {HUGE_DOFS}, "duration": 0.0, "times": [], '
    '"positions": [], "velocities": [], "accelerations": []}'
)
CAPPED = [
    ("constructor", f"t = Trajectory({HUGE_DOFS})", "at most 2000000 degrees of freedom"),
    ("table", f"Trajectory({HUGE_DOFS}).as_table()", "at most 2000000 degrees of freedom"),
    (
        "file",
        f"Trajectory.from_json({HUGE_DOFS_FILE!r}).as_table()",
        "at most 2000000 degrees of freedom",
    ),
    (
        "pickled state",
        f"Trajectory.__new__(Trajectory).__setstate__(({HUGE_DOFS}, '', '', 0.0, [], [], [], []))",
        "at most 2000000 degrees of freedom",
    ),
    (
        "wide cells",  # 4 million cells of some 300 characters each
        "rows = [[1e300] * 100] * 40000\n"
        "t = Trajectory.__new__(Trajectory)\n"
        "t.__setstate__((100, '', '', 1.0, [i / 40000 for i in range(40000)], rows, rows, rows))\n"
        "t.as_table()",
        "more than 1024 MiB of text",
    ),
    (
        "resampling",
        "t = Trajectory.__new__(Trajectory)\n"
        "t.__setstate__((1, '', '', 5000.0, [0.0, 1e-3, 5000.0], [[0.0]] * 3, [[0.0]] * 3,"
        " [[0.0]] * 3))\n"
        "t.scale(1.0)",
        "more than 2000000 steps",
    ),
]


@pytest.mark.parametrize("name, code, message", CAPPED, ids=[c[0] for c in CAPPED])
def test_sizes_are_checked_before_memory_is_taken(run_python, name, code, message):
    program = (
        "import resource\n"
        "import os\n"
        "if 'libasan' not in os.environ.get('LD_PRELOAD', ''):  # shadow memory needs more\n"
        "    resource.setrlimit(resource.RLIMIT_AS, (2**31, 2**31))\n"
        "from tarvox import TarvoxError, Trajectory\n"
        "try:\n" + "".join(f"    {line}\n" for line in code.splitlines()) + "    print('done')\n"
        "except TarvoxError as e:\n"
        "    print(e)\n"
    )
    done = run_python(program, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    assert message in done.stdout.decode(), done.stdout.decode()


def test_the_caps_leave_room_for_their_own_bounds():
    t = Trajectory(2_000_000)
    assert t.as_table().count("\n") == 1
    rows = [[1e300] * 3] * 5
    t = make([0.0, 1.0, 2.0, 3.0, 4.0], rows, rows, rows)
    assert len(t.as_table().splitlines()[1]) > 900  # wide cells are printed in full


PLANS = {
    # A long rest: 2.5 million samples at 4 ms.
    "minimum duration": (
        "m = LowLevelMotion('low', robot)\n"
        "m.start = Waypoint(START)\n"
        "m.goal = Waypoint(START)\n"
        "m.minimum_duration = 1e4\n"
        "result = Planner(robot, 0.004).plan(m)\n"
    ),
    # A long motion: the joint limits 100,000 times lower, some 18 hours.
    "slow motion": (
        "for name in ('max_velocity', 'max_acceleration', 'max_jerk'):\n"
        "    setattr(robot, name, [v * 1e-5 for v in getattr(robot, name)])\n"
        "result = Planner(robot, 0.004).plan(START, GOAL)\n"
    ),
    # A tiny time step (unless the planner refuses it as a setting).
    "tiny time step": "result = Planner(robot, 1e-8).plan(START, GOAL)\n",
    "tiny time step, two arms": (
        "from tarvox import BimanualMotion\n"
        "from tarvox.robots import ABBYuMiIRB14000\n"
        "y = ABBYuMiIRB14000()\n"
        "left, right = [-1.2, -1.2, 0.6, 0.3, 0.0, 0.6, 0.0], [1.2, -1.2, -0.6, 0.3, 0.0, 0.6, 0.0]\n"
        "goal = {y.left: [-0.9] + left[1:], y.right: right}\n"
        "result = Planner(y, 1e-8).plan(BimanualMotion(y, {y.left: left, y.right: right}, goal))\n"
    ),
}


@pytest.mark.parametrize("plan", PLANS)
def test_plans_of_more_samples_than_the_cap_are_refused_before_sampling(run_python, plan):
    program = (
        "import resource\n"
        "import os\n"
        "if 'libasan' not in os.environ.get('LD_PRELOAD', ''):  # shadow memory needs more\n"
        "    resource.setrlimit(resource.RLIMIT_AS, (2**31 + 2**30, 2**31 + 2**30))\n"
        "from tarvox import LowLevelMotion, Planner, PlanningError, TarvoxError, Waypoint\n"
        "from tarvox.robots import UniversalUR5e\n"
        "robot = UniversalUR5e()\n"
        "START = [-1, -1.2, 1.5, -1.8, -1.57, 0]\n"
        "GOAL = [1, -1.2, 1.5, -1.8, -1.57, 0]\n"
        "try:\n" + "".join(f"    {line}\n" for line in PLANS[plan].splitlines()) + ""
        "    print(result == PlanningError.NotSupported, repr(result))\n"
        "except TarvoxError as e:\n"
        # Or refused as a setting: the time step or the limits out of range.
        "    print('delta time' in str(e) or 'must lie in' in str(e), e)\n"
    )
    done = run_python(program, timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.decode().startswith("True"), done.stdout.decode()


# ---------------------------------------------------- what a file must hold


def with_times(times, duration):
    rows = [[0.0]] * len(times)
    return make(list(times), rows, rows, rows, dofs=1, duration=duration)


@pytest.mark.parametrize(
    "times, duration, reason",
    [
        ([0.0, 0.5, 0.69], 99.0, "its duration 99.000000 is not its last time 0.690000"),
        ([0.0, 0.5, 0.69], 0.0, "its duration 0.000000 is not its last time 0.690000"),
        ([], 1.0, "its duration 1.000000 is not its last time 0.000000"),
        ([-0.5, 0.0, 0.5], 0.5, "its first time is -0.500000"),
    ],
)
def test_files_whose_times_contradict_their_duration_are_refused(tmp_path, times, duration, reason):
    t = with_times(times, duration)
    document = json.loads(Trajectory(1).to_json())
    rows = [[0.0]] * len(times)
    document.update(
        duration=duration, times=times, positions=rows, velocities=rows, accelerations=rows
    )
    with pytest.raises(TarvoxError, match=f"Cannot read the trajectory JSON: {reason}"):
        Trajectory.from_json(json.dumps(document))
    # Nor is such a file written, which could never be read back.
    with pytest.raises(TarvoxError, match=f"Cannot write the trajectory as JSON: {reason}"):
        t.to_json_file(tmp_path / "t.json")
    assert not (tmp_path / "t.json").exists()


def test_file_times_may_start_later_and_round_in_the_duration():
    for t in [with_times([0.25, 0.5], 0.5), with_times([0.0, 0.1 + 0.2], 0.3)]:
        assert Trajectory.from_json(t.to_json()).duration == t.duration


# -------------------------------------------------------------- texts


@pytest.mark.parametrize("field", ["id", "motion"])
def test_texts_must_be_utf8(field):
    t = Trajectory(1)
    setattr(t, field, "caf\u00e9".encode())  # UTF-8 bytes are text
    assert getattr(t, field) == "caf\u00e9"
    with pytest.raises(TarvoxError, match=f"The trajectory's {field} must be UTF-8 text."):
        setattr(t, field, b"caf\xe9")
    assert getattr(t, field) == "caf\u00e9"
    assert pickle.loads(pickle.dumps(t)).__getstate__() == t.__getstate__()
    state = list(t.__getstate__())
    state[1 if field == "id" else 2] = b"\xff"
    with pytest.raises(TarvoxError, match="must be UTF-8 text"):
        Trajectory.__new__(Trajectory).__setstate__(tuple(state))
