import gc
import math
import pickle
import weakref

import numpy as np
import pytest
from tarvox import CircularPath, Frame, LinearPath, Path, TarvoxError

A = Frame.from_translation(0.0, 0.0, 0.0)
B = Frame.from_euler(3.0, 4.0, 0.0, 0.0, 0.0, 1.0)
NAN_FRAME = Frame.from_translation(math.nan, 0.0, 0.0)


def xyz(frame):
    return np.array(frame.translation)


def circle():
    # Quarter circle of radius 2 about z through (1, 0, 0), starting at (3, 0, 0).
    return CircularPath(Frame.from_translation(3.0, 0.0, 0.0), math.pi / 2, [1, 0, 0], [0, 0, 1])


# ---------------------------------------------------------------- constructors


@pytest.mark.parametrize(
    "make, kind, keep",
    [
        (lambda: LinearPath(A, B), LinearPath, None),
        (lambda: LinearPath(start=A, goal=B), LinearPath, None),
        (lambda: CircularPath(B, 1.57, [0, 0, 0], [0, 0, 1]), CircularPath, True),
        (
            lambda: CircularPath(
                start=B,
                theta=1.57,
                center=[0.0, 0.0, 0.0],
                normal=(0, 0, 1),
                keep_tool_to_surface_orientation=False,
            ),
            CircularPath,
            False,
        ),
        (
            lambda: CircularPath(
                Frame.from_translation(1, 0, 0), Frame.from_translation(0, 1, 0), [0, 0, 0]
            ),
            CircularPath,
            True,
        ),
        (
            lambda: CircularPath(
                start=Frame.from_translation(1, 0, 0),
                goal=Frame.from_translation(0, 1, 0),
                center=[0, 0, 0],
                keep_tool_to_surface_orientation=False,
            ),
            CircularPath,
            False,
        ),
    ],
)
def test_segment_constructor_forms(make, kind, keep):
    segment = make()
    assert type(segment) is kind
    if keep is not None:
        assert segment.keep_tool_to_surface_orientation is keep


def test_circular_path_forms_store_angle_and_normal():
    first = CircularPath(B, 1.57, [0, 0, 0], [0, 0, 1])
    assert (first.theta, first.center, first.normal) == (1.57, [0.0, 0.0, 0.0], [0.0, 0.0, 1.0])
    # From start, goal and center: the shorter arc and the normal of its plane.
    second = CircularPath(
        Frame.from_translation(1, 0, 0), Frame.from_translation(0, 1, 0), [0, 0, 0]
    )
    assert second.theta == pytest.approx(math.pi / 2)
    assert second.normal == pytest.approx([0.0, 0.0, 1.0])


@pytest.mark.parametrize(
    "cls, args, kwargs",
    [
        (LinearPath, (A,), {}),
        (LinearPath, (A, None), {}),
        (LinearPath, (A, [0.0] * 16), {}),
        (CircularPath, (A, 1.0, [0, 0], [0, 0, 1]), {}),  # center of two numbers
        (CircularPath, (A, 1.0, [0, 0, 0, 0], [0, 0, 1]), {}),
        (CircularPath, (A, 1.0, [0, 0, 0], [0, 1]), {}),
        (CircularPath, (A, B), {}),
        (Path, (), {"segment": None}),
        (Path, (A,), {}),
    ],
)
def test_constructors_refuse_what_fits_no_overload(cls, args, kwargs):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        cls(*args, **kwargs)


@pytest.mark.parametrize("segment", [LinearPath(A, B), circle()])
def test_path_from_a_segment_is_positional_only_and_shares_it(segment):
    path = Path(segment)
    assert path.segments[0] is segment
    assert type(path.segments[0]) is type(segment)
    with pytest.raises(TypeError):
        Path(arg0=segment)


def test_empty_path():
    path = Path()
    assert path.segments == []
    assert path.length == 0.0
    assert path.sample_positions(1.0, 0.1) == []
    with pytest.raises(TarvoxError, match="The path has no segments."):
        path.position(0.0)


# ------------------------------------------------------------------ properties


def test_segment_frame_views_refer_into_the_segment_and_keep_it_alive():
    segment = LinearPath(A, Frame.from_translation(1.0, 2.0, 3.0))
    ref = weakref.ref(segment)
    view = segment.goal
    assert segment.goal is view
    del segment
    gc.collect()
    assert ref() is not None
    assert view.translation == [1.0, 2.0, 3.0]
    del view
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize(
    "make, name, value",
    [
        (lambda: LinearPath(A, B), "start", Frame.from_translation(1, 1, 1)),
        (lambda: LinearPath(A, B), "goal", Frame.from_translation(2, 1, 1)),
        (circle, "start", Frame.from_translation(4, 0, 0)),
        (circle, "theta", -0.5),
        (circle, "center", [1.0, 2.0, 3.0]),
        (circle, "normal", [1.0, 0.0, 0.0]),
        (circle, "keep_tool_to_surface_orientation", False),
    ],
)
def test_segment_properties_read_back_what_was_assigned(make, name, value):
    segment = make()
    setattr(segment, name, value)
    got = getattr(segment, name)
    if isinstance(value, Frame):
        assert got.matrix == value.matrix and got is not value
    else:
        assert got == value


def test_center_and_normal_are_new_lists_of_exactly_three():
    segment = circle()
    center = segment.center
    center[0] = 99.0
    assert segment.center == [1.0, 0.0, 0.0]
    for bad in ([1.0, 2.0], [1.0, 2.0, 3.0, 4.0], None):
        with pytest.raises(TypeError):
            segment.normal = bad
    assert segment.normal == [0.0, 0.0, 1.0]


def test_segments_are_the_paths_own_objects_and_stay_safe_after_the_path_changes():
    first, second = LinearPath(A, Frame.from_translation(1, 0, 0)), circle()
    path = Path(first)
    segments = path.segments
    path += Path(second)
    path = None
    gc.collect()
    assert segments[0] is first
    assert segments[0].goal.translation == [1.0, 0.0, 0.0]
    # A change through a segment is seen by every path holding it; the stored
    # length is not recomputed.
    path = Path(first) + Path(second)
    stored = path.length
    first.goal = Frame.from_translation(2.0, 0.0, 0.0)
    assert path.length == stored
    assert xyz(path.position(2.0)) == pytest.approx([2.0, 0.0, 0.0])


def test_docstrings():
    assert LinearPath.__init__.__doc__.endswith(
        "//! Construct a LinearPath with a given start and goal pose. !\n\n"
        "Parameter ``start``:\n    The starting pose of the linear path.\n\n"
        "Parameter ``goal``:\n    The ending pose of the linear path.\n"
    )
    assert LinearPath.start.__doc__ == "//! The start pose of the linear path."
    assert LinearPath.goal.__doc__ == "//! The goal pose of the linear path."
    assert CircularPath.theta.__doc__ == "//! The rotation angle of the circular path [rad]."
    assert CircularPath.center.__doc__ == "//! The center of the circle."
    assert CircularPath.normal.__doc__ == (
        "//! The normal of the plane in which to create a circular path."
    )
    assert CircularPath.keep_tool_to_surface_orientation.__doc__ == (
        "//! Whether to maintain the tool-to-surface orientation."
    )
    assert Path.__doc__ == (
        "//! Abstract base class representing a type of path. !\n\nThe PathType class provides "
        "an abstract interface for different types\nof paths."
    )
    assert Path.segments.__doc__ == "//! Get the individual segments of the path"
    assert Path.length.__doc__ == "//! Get the overall length of the path"
    assert "//! Default constructor\n" in Path.__init__.__doc__
    assert Path.from_waypoints.__doc__.rstrip().endswith(
        "//! Construct a path from a list of waypoints and a blend radius !\n\n"
        "Parameter ``waypoints``:\n    The Cartesian waypoints defining the path.\n\n"
        "Parameter ``blend_radius``:\n    The radius of the circular blend between waypoints.\n\n"
        "Parameter ``keep_tool_to_surface_orientation``:\n"
        "    Whether to maintain the tool-to-surface orientation."
    )
    assert "//! Calculate the position at the path parameter s !\n\n" in Path.position.__doc__
    assert (
        "//! Sample positions along the path with a given constant velocity and\ntime step !"
        in Path.sample_positions.__doc__
    )
    assert "Returns:\n    The sampled positions along the path." in Path.sample_positions.__doc__
    # center and normal of the first form, center of the second
    assert CircularPath.__init__.__doc__.count('"FixedSize(3)"') == 3


@pytest.mark.parametrize("obj", [LinearPath(A, B), circle(), Path()])
def test_no_pickling(obj):
    with pytest.raises(TypeError):
        pickle.dumps(obj)


# ----------------------------------------------------- addition and conversion


def test_addition_returns_a_new_path_and_leaves_the_operands():
    p, q = Path(LinearPath(A, Frame.from_translation(1, 0, 0))), Path(circle())
    r = p + q
    assert r is not p
    assert len(p.segments) == 1 and len(r.segments) == 2
    assert r.segments[1] is q.segments[0]
    assert r.length == pytest.approx(1.0 + math.pi)


def test_in_place_addition_keeps_the_name_bound_to_the_extended_path():
    p = Path(LinearPath(A, Frame.from_translation(1, 0, 0)))
    before = p
    p += Path(circle())
    assert p is before
    assert len(p.segments) == 2
    p += p
    assert len(p.segments) == 4
    assert p.length == pytest.approx(2 * (1.0 + math.pi))


@pytest.mark.parametrize("segment", [LinearPath(A, B), circle()])
def test_segments_convert_to_paths_where_a_path_is_taken(segment):
    p = Path() + segment
    assert p.segments[0] is segment
    p += segment
    assert len(p.segments) == 2


@pytest.mark.parametrize("other", [1, None, "path", A])
def test_addition_of_anything_else_is_a_type_error(other):
    p = Path()
    with pytest.raises(TypeError):
        p + other
    with pytest.raises(TypeError):
        p += other


# -------------------------------------------------------------------- geometry


def test_linear_samples_lie_on_the_segment_evenly_spaced_in_arc_length():
    start = Frame.from_euler(0.1, -0.2, 0.3, 0.0, 0.0, 0.0)
    goal = Frame.from_euler(1.1, 0.8, -0.2, 0.5, 0.2, 1.0)
    path = Path(LinearPath(start, goal))
    p0, p1 = xyz(start), xyz(goal)
    assert path.length == pytest.approx(np.linalg.norm(p1 - p0))
    samples = path.sample_positions(0.5, 0.02)  # every centimetre
    points = np.array([f.translation for f in samples])
    direction = (p1 - p0) / np.linalg.norm(p1 - p0)
    off_line = (points - p0) - np.outer((points - p0) @ direction, direction)
    assert np.abs(off_line).max() < 1e-12
    steps = np.linalg.norm(np.diff(points, axis=0), axis=1)
    assert steps[:-1] == pytest.approx(0.01, abs=1e-12)
    assert 0.0 < steps[-1] <= 0.01 + 1e-12
    assert points[0] == pytest.approx(p0) and points[-1] == pytest.approx(p1)
    # The orientation turns at a constant rate between the two orientations.
    middle = path.position(path.length / 2)
    assert middle.angular_distance(start) == pytest.approx(goal.angular_distance(start) / 2)
    assert middle.angular_distance(goal) == pytest.approx(goal.angular_distance(start) / 2)


def test_circular_samples_lie_on_the_circle_in_its_plane():
    center, normal = np.array([0.5, -1.0, 2.0]), np.array([1.0, 1.0, 1.0]) / math.sqrt(3)
    # A start in the plane through the center normal to the axis, at radius 0.4.
    radial = np.array([1.0, -1.0, 0.0]) / math.sqrt(2) * 0.4
    start = Frame.from_translation(*(center + radial))
    arc = CircularPath(start, 2.5, list(center), list(normal * 3))
    path = Path(arc)
    assert path.length == pytest.approx(2.5 * 0.4)
    points = np.array([f.translation for f in path.sample_positions(0.1, 0.01)])
    assert np.linalg.norm(points - center, axis=1) == pytest.approx(0.4, abs=1e-12)
    assert (points - center) @ normal == pytest.approx(0.0, abs=1e-12)
    # Evenly spaced along the arc: equal chords, each about one step.
    chords = np.linalg.norm(np.diff(points, axis=0), axis=1)[:-1]
    assert chords == pytest.approx(chords[0], abs=1e-12)
    assert chords[0] == pytest.approx(0.001, rel=1e-5)
    # Turning right-handed about the normal: the end lies 2.5 rad further on.
    end = xyz(path.position(path.length)) - center
    assert math.atan2(np.cross(radial, end) @ normal, radial @ end) == pytest.approx(2.5)


def test_circular_path_from_goal_reaches_the_goal():
    start = Frame.from_translation(1.0, 0.0, 0.0)
    goal = Frame.from_translation(0.0, 0.0, 1.0)
    path = Path(CircularPath(start, goal, [0, 0, 0]))
    assert path.length == pytest.approx(math.pi / 2)
    assert xyz(path.position(path.length)) == pytest.approx([0.0, 0.0, 1.0])


@pytest.mark.parametrize("keep", [True, False])
def test_blended_path_is_continuous_in_position_and_tangent(keep):
    waypoints = [
        Frame.from_euler(0, 0, 0, 0, 0, 0),
        Frame.from_euler(1, 0, 0, 0, 0, 0.5),
        Frame.from_euler(1, 1, 0.5, 0, 0, 0.5),
        Frame.from_euler(2, 1, 0.5, 0.3, 0, 0),
    ]
    path = Path.from_waypoints(waypoints, 0.2, keep)
    kinds = [type(s) for s in path.segments]
    assert kinds == [LinearPath, CircularPath, LinearPath, CircularPath, LinearPath]
    step = 1e-4
    frames = path.sample_positions(step, 1.0)
    points = np.array([f.translation for f in frames])
    steps = np.linalg.norm(np.diff(points, axis=0), axis=1)
    # No jumps: every step at most the sampling step.
    assert steps.max() <= step + 1e-12
    # Length: a fine numeric integration of the samples.
    assert path.length == pytest.approx(steps.sum(), abs=1e-7)
    # Tangent: the direction between neighbouring samples turns by little per step
    # (at most step / radius on the arcs), never by a corner.
    directions = np.diff(points, axis=0)[:-1] / steps[:-1, None]
    turns = np.arccos(np.clip(np.sum(directions[1:] * directions[:-1], axis=1), -1, 1))
    assert turns.max() < 2 * step / 0.2
    # The orientation does not jump either.
    assert max(a.angular_distance(b) for a, b in zip(frames, frames[1:])) < 1e-3
    # The ends are the first and last waypoints.
    assert frames[0].matrix == pytest.approx(waypoints[0].matrix)
    assert frames[-1].matrix == pytest.approx(waypoints[-1].matrix)
    # The arcs have the blend radius and touch the corner's legs.
    assert path.segments[1].start.translation == pytest.approx([0.8, 0.0, 0.0])


def test_from_waypoints_defaults_give_the_polyline():
    waypoints = [
        Frame.from_translation(0, 0, 0),
        Frame.from_translation(1, 0, 0),
        Frame.from_translation(1, 2, 0),
    ]
    path = Path.from_waypoints(waypoints)
    assert [type(s) for s in path.segments] == [LinearPath, LinearPath]
    assert path.length == pytest.approx(3.0)
    assert xyz(path.position(1.0)) == pytest.approx([1.0, 0.0, 0.0])
    assert Path.from_waypoints(waypoints=waypoints, blend_radius=0.0).length == pytest.approx(3.0)


def test_sample_positions_ends_at_the_end():
    path = Path(LinearPath(A, Frame.from_translation(1.0, 0.0, 0.0)))
    xs = [f.translation[0] for f in path.sample_positions(velocity=0.3, delta_time=1.0)]
    assert xs == pytest.approx([0.0, 0.3, 0.6, 0.9, 1.0])
    assert len(path.sample_positions(0.25, 1.0)) == 5


# ----------------------------------------------------------------------- mends


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: LinearPath(NAN_FRAME, A), "The start pose must hold finite values."),
        (lambda: LinearPath(A, NAN_FRAME), "The goal pose must hold finite values."),
        (
            lambda: CircularPath(NAN_FRAME, 1.0, [0, 0, 0], [0, 0, 1]),
            "The start pose must hold finite values.",
        ),
        (
            lambda: CircularPath(B, math.inf, [0, 0, 0], [0, 0, 1]),
            "The angle theta must be finite.",
        ),
        (lambda: CircularPath(B, 1.0, [0, 0, 0], [0, 0, 0]), "The normal must not be zero."),
        (
            lambda: CircularPath(A, 1.0, [0, 0, 0], [0, 0, 1]),
            r"The start position lies on the axis of the circle \(radius 0\).",
        ),
        (
            lambda: CircularPath(
                Frame.from_translation(1, 0, 0), Frame.from_translation(-1, 0, 0), [0, 0, 0]
            ),
            "must not lie on one line",
        ),
        (
            lambda: CircularPath(
                Frame.from_translation(1, 0, 0), Frame.from_translation(2, 0, 0), [0, 0, 0]
            ),
            "must lie on the circle",
        ),
        (lambda: CircularPath(B, B, [0, 0, 0]), "must not lie on one line"),
        (lambda: CircularPath(A, B, [0, 0, 0]), "must differ from the center"),
        (lambda: Path(None), "A path segment must not be None."),
        (
            lambda: CircularPath(Frame.from_translation(10, 0, 0), 1e308, [0, 0, 0], [0, 0, 1]),
            "The length of a path segment must be finite.",
        ),
        (
            lambda: LinearPath(
                Frame.from_translation(-1e308, 0, 0), Frame.from_translation(1e308, 0, 0)
            ),
            "The length of a path segment must be finite.",
        ),
        (lambda: Path.from_waypoints([A]), "at least two waypoints"),
        (lambda: Path.from_waypoints([A, NAN_FRAME]), "Every waypoint must hold finite values."),
        (lambda: Path.from_waypoints([A, B], -0.1), "finite and not negative"),
        (lambda: Path.from_waypoints([A, B], math.nan), "finite and not negative"),
        (lambda: Path.from_waypoints([A, B], math.inf), "finite and not negative"),
        (lambda: Path.from_waypoints([A, B, A], 0.1), "turns back on itself"),
        (lambda: Path.from_waypoints([A, A, B], 0.1), "lie at one place"),
        (lambda: Path(LinearPath(A, B)).sample_positions(0.0, 0.1), "velocity must be positive"),
        (lambda: Path(LinearPath(A, B)).sample_positions(-1.0, -0.1), "velocity must be positive"),
        (lambda: Path(LinearPath(A, B)).sample_positions(1.0, 0.0), "time step must be positive"),
        (
            lambda: Path(LinearPath(A, B)).sample_positions(1.0, math.nan),
            "time step must be positive",
        ),
        (lambda: Path(LinearPath(A, B)).sample_positions(1e-12, 1e-3), "more than 10000000"),
        (lambda: Path(LinearPath(A, B)).position(5.1), "lies outside"),
        (lambda: Path(LinearPath(A, B)).position(-0.1), "lies outside"),
        (lambda: Path(LinearPath(A, B)).position(math.nan), "must be finite"),
    ],
)
def test_bad_geometry_is_a_tarvox_error(call, message):
    with pytest.raises(TarvoxError, match=message) as info:
        call()
    assert "[tarvox.exception.path]" in str(info.value)


def test_segment_fields_changed_to_bad_values_are_refused_at_use():
    arc = circle()
    path = Path(arc)
    arc.theta = math.nan
    with pytest.raises(TarvoxError, match="theta must be finite"):
        path.position(0.0)
    arc.theta = 1.0
    arc.normal = [0.0, 0.0, 0.0]
    with pytest.raises(TarvoxError, match="normal must not be zero"):
        path.sample_positions(1.0, 0.1)
    segment = LinearPath(A, B)
    segment.goal = NAN_FRAME
    with pytest.raises(TarvoxError, match="goal pose must hold finite values"):
        Path(segment)


def test_adding_paths_whose_length_overflows_is_refused():
    # Each path's length (1e308 m: 1e308 turns of a 1 m circle) is finite; their sum is not.
    far = Path(CircularPath(Frame.from_translation(1, 0, 0), 1e308, [0, 0, 0], [0, 0, 1]))
    assert math.isfinite(far.length)
    with pytest.raises(TarvoxError, match="The length of a path must be finite"):
        far + far
    path = Path(LinearPath(A, B)) + far
    with pytest.raises(TarvoxError, match="The length of a path must be finite"):
        path += far
    assert len(path.segments) == 2 and math.isfinite(path.length)
