import copy
import math
import pickle

import numpy as np
import pytest
import tarvox
from tarvox import Frame

NAN = float("nan")
CONFLICT = "\n[tarvox.exception.frame]\n\tEuler angles and quaternion input is conflicting.\n"


def same_values(a, b):
    """Bit-exact equality of two value lists, NaN equal to NaN."""
    return len(a) == len(b) and all(
        x == y or (math.isnan(x) and math.isnan(y)) for x, y in zip(a, b)
    )


def rotation_block(rows):
    """A frame whose 3x3 block is `rows` and whose translation is zero."""
    values = []
    for row in rows:
        values += list(row) + [0.0]
    return Frame.from_matrix(values + [0.0, 0.0, 0.0, 1.0])


# Keyword arguments -> the factory call that the constructor must make.
@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({}, lambda: Frame.from_quaternion(0, 0, 0, 1, 0, 0, 0)),
        ({"x": 1, "y": 2, "z": 3}, lambda: Frame.from_quaternion(1, 2, 3, 1, 0, 0, 0)),
        ({"a": 0.1, "qw": 1.0, "qx": 0.0}, lambda: Frame.from_euler(0, 0, 0, 0.1, 0, 0)),
        ({"x": 1.5, "c": -0.7}, lambda: Frame.from_euler(1.5, 0, 0, 0, 0, -0.7)),
        ({"a": -0.0, "qw": 0.5}, lambda: Frame.from_quaternion(0, 0, 0, 0.5, 0, 0, 0)),
        ({"qy": 0.2}, lambda: Frame.from_quaternion(0, 0, 0, 1.0, 0.0, 0.2, 0.0)),
        ({"z": -2, "qw": 0.0, "qz": 1.0}, lambda: Frame.from_quaternion(0, 0, -2, 0, 0, 0, 1)),
        ({"a": NAN}, lambda: Frame.from_euler(0, 0, 0, NAN, 0, 0)),
    ],
)
def test_constructor_chooses_factory(kwargs, expected):
    assert same_values(Frame(**kwargs).matrix, expected().matrix)


@pytest.mark.parametrize(
    "kwargs",
    [
        {"a": 0.1, "qw": 0.5},
        {"c": 0.1, "qy": 0.2},
        {"a": NAN, "qz": NAN},
        {"b": 1e-300, "qx": -1e-300},
    ],
)
def test_constructor_rejects_euler_and_quaternion_together(kwargs):
    with pytest.raises(tarvox.TarvoxError) as info:
        Frame(**kwargs)
    assert str(info.value) == CONFLICT


def test_constructor_passes_zero_quaternion_to_core():
    # The binding does not check the quaternion; the core refuses a zero one.
    with pytest.raises(tarvox.TarvoxError) as info:
        Frame(qw=0.0)
    assert "[tarvox.exception.frame]" in str(info.value)


@pytest.mark.parametrize(
    "quaternion, message",
    [
        ((0.0, 0.0, 0.0, 0.0), "Quaternion must be non-zero."),
        ((math.nan, 0.0, 0.0, 0.0), "Quaternion must be finite, got (w, x, y, z) = (nan, "),
        (
            (1.0, math.inf, 0.0, 0.0),
            "Quaternion must be finite, got (w, x, y, z) = (1.000000, inf, ",
        ),
    ],
)
def test_quaternion_errors_name_what_is_wrong(quaternion, message):
    # A NaN quaternion used to be reported as "finite and non-zero" without saying which.
    with pytest.raises(tarvox.TarvoxError) as info:
        Frame.from_quaternion(0, 0, 0, *quaternion)
    assert message in str(info.value)


@pytest.mark.parametrize("scale", [1e200, 1e-200, 1e300, 1e-320])
def test_quaternion_of_extreme_size_is_normalised(scale):
    # The squared norm of such a quaternion overflows or underflows.
    f = Frame.from_quaternion(0, 0, 0, 0, 0, 0, scale)  # a half turn about z
    assert (f * Frame.from_translation(1, 0, 0)).translation == pytest.approx([-1, 0, 0], abs=1e-15)


@pytest.mark.parametrize(
    "call",
    [
        lambda: Frame(1.0),
        lambda: Frame(x=None),
        lambda: Frame(w=1.0),
        lambda: Frame(x="1"),
    ],
)
def test_constructor_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_default_is_identity():
    f = Frame()
    assert f.quaternion == [1.0, 0.0, 0.0, 0.0]
    assert f.translation == [0.0, 0.0, 0.0]
    assert (
        f.matrix
        == Frame.Identity().matrix
        == [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0]
    )


def test_convention_pins():
    # Roll about x by pi/2 maps y onto z; yaw about z by pi/2 maps x onto y.
    p = (Frame(a=math.pi / 2) * Frame.from_translation(0, 1, 0)).translation
    assert p == pytest.approx([0, 0, 1], abs=1e-15)
    p = (Frame(c=math.pi / 2) * Frame.from_translation(1, 0, 0)).translation
    assert p == pytest.approx([0, 1, 0], abs=1e-15)
    # The matrix runs row by row: the translation is the last column.
    assert Frame.from_translation(1, 2, 3).matrix[3::4] == [1.0, 2.0, 3.0, 1.0]
    # R = Rz(c) Ry(b) Rx(a): about fixed axes, x first.
    a, b, c = 0.3, -0.4, 1.1
    composed = Frame(c=c) * Frame(b=b) * Frame(a=a)
    assert composed.matrix == pytest.approx(Frame(a=a, b=b, c=c).matrix, abs=1e-15)
    # Quaternions are listed w, x, y, z.
    assert Frame(c=math.pi / 2).quaternion == pytest.approx([math.sqrt(0.5), 0, 0, math.sqrt(0.5)])


A = Frame.from_euler(1, 2, 3, 0.1, 0.2, 0.3)
B = Frame.from_euler(-1, 0.5, 2, -0.3, 0.4, 1.2)


def test_product_against_matrices():
    assert np.allclose((A * B).array, A.array @ B.array, atol=1e-15)
    assert np.allclose((B * A).array, B.array @ A.array, atol=1e-15)
    # Translation of a * b is R_a t_b + t_a.
    expected = A.array[:3, :3] @ np.array(B.translation) + np.array(A.translation)
    assert (A * B).translation == pytest.approx(expected.tolist(), abs=1e-15)
    assert (A * B).array[3].tolist() == [0.0, 0.0, 0.0, 1.0]


def test_inverse():
    assert np.allclose((A * A.inverse()).array, np.eye(4), atol=1e-15)
    assert np.allclose(A.inverse().array, np.linalg.inv(A.array), atol=1e-14)


@pytest.mark.parametrize(
    "matrix, reason",
    [
        ([2, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], "not orthonormal"),  # scale
        ([1, 0.5, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], "not orthonormal"),  # shear
        ([-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], "reflection"),
        ([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1], "bottom row"),
        ([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2], "bottom row"),
    ],
)
def test_from_matrix_refuses_what_is_not_rigid(matrix, reason):
    # inverse() transposes the block: for such a matrix it used to be silently wrong.
    with pytest.raises(tarvox.TarvoxError, match=reason):
        Frame.from_matrix(matrix)


def test_from_matrix_keeps_rounding_and_non_finite_values():
    drifted = A
    for _ in range(1000):
        drifted = drifted * Frame.from_euler(0, 0, 0, 0.1, -0.2, 0.3)
    assert Frame.from_matrix(drifted.matrix).matrix == drifted.matrix
    for frame in [Frame(x=math.nan), Frame(a=math.nan), Frame(z=math.inf)]:
        again = pickle.loads(pickle.dumps(frame))
        assert str(again.matrix) == str(frame.matrix)


def test_product_and_inverse_errors():
    with pytest.raises(TypeError):
        A * 2
    with pytest.raises(TypeError):
        2 * A
    with pytest.raises(TypeError):
        A.__mul__(other=B)


def test_rotation_and_translation():
    r = A.rotation
    assert r.translation == [0.0, 0.0, 0.0]
    assert r.quaternion == A.quaternion
    assert r.array[:3, :3].tolist() == A.array[:3, :3].tolist()
    assert A.translation == [1.0, 2.0, 3.0]


@pytest.mark.parametrize(
    "rows, quaternion",
    [
        ([(1, 0, 0), (0, -1, 0), (0, 0, -1)], [0.0, 1.0, 0.0, 0.0]),
        ([(-1, 0, 0), (0, 1, 0), (0, 0, -1)], [0.0, 0.0, 1.0, 0.0]),
        ([(-1, 0, 0), (0, -1, 0), (0, 0, 1)], [0.0, 0.0, 0.0, 1.0]),
        ([(0, 0, 1), (1, 0, 0), (0, 1, 0)], [0.5, 0.5, 0.5, 0.5]),
    ],
)
def test_quaternion_of_special_blocks(rows, quaternion):
    assert rotation_block(rows).quaternion == quaternion


def test_array():
    arr = A.array
    assert arr.dtype == np.float64 and arr.shape == (4, 4) and arr.flags["C_CONTIGUOUS"]
    assert arr.flatten().tolist() == A.matrix
    again = A.array
    assert again is not arr
    arr[0, 3] = 100.0
    assert A.matrix[3] == 1.0 and A.array[0, 3] == 1.0


@pytest.mark.parametrize(
    "euler",
    [
        (0.1, -0.2, 0.3, 0.4, 0.5, 0.6),
        (0, 0, 0, -3.0, 1.2, 3.1),
        (1, 2, 3, math.pi / 2, -1.5, -math.pi / 2),
    ],
)
def test_euler_round_trip(euler):
    f = Frame.from_euler(*euler)
    assert f.euler == pytest.approx(list(euler), abs=1e-12)
    assert (
        Frame(x=euler[0], y=euler[1], z=euler[2], a=euler[3], b=euler[4], c=euler[5]).matrix
        == f.matrix
    )


@pytest.mark.parametrize("b", [math.pi / 2, -math.pi / 2, math.pi / 2 - 1e-9])
def test_euler_at_gimbal_lock(b):
    f = Frame.from_euler(0.5, 0, 0, 0.3, b, 0.2)
    e = f.euler
    assert e[4] == pytest.approx(b, abs=1e-8)
    assert all(math.isfinite(v) for v in e)
    assert Frame.from_euler(*e).matrix == pytest.approx(f.matrix, abs=1e-12)


@pytest.mark.parametrize(
    "q",
    [
        (1, 0, 0, 0),
        (math.sqrt(0.5), 0, math.sqrt(0.5), 0),
        (0.5, -0.5, 0.5, 0.5),
        (0.1, 0.7, -0.1, 0.7),
    ],
)
def test_quaternion_round_trip(q):
    norm = math.sqrt(sum(v * v for v in q))
    q = [v / norm for v in q]
    got = Frame.from_quaternion(0, 0, 0, *q).quaternion
    sign = 1.0 if got[0] * q[0] + sum(g * v for g, v in zip(got[1:], q[1:])) > 0 else -1.0
    assert [sign * v for v in got] == pytest.approx(q, abs=1e-12)


@pytest.mark.parametrize("scale", [1e200, 1e-200, 1e300, 1e-300])
def test_from_two_vectors_at_extreme_lengths(scale):
    # A quarter turn about z, whatever the vectors' lengths (no overflow to the identity).
    f = Frame.from_two_vectors([scale, 0, 0], [0, 3 * scale, 0])
    assert (f * Frame.from_translation(1, 0, 0)).translation == pytest.approx([0, 1, 0], abs=1e-15)
    # Opposite vectors: a half turn.
    g = Frame.from_two_vectors([0, 0, scale], [0, 0, -scale])
    assert (g * Frame.from_translation(0, 0, 1)).translation == pytest.approx([0, 0, -1], abs=1e-15)


def test_other_factories_and_distances():
    f = Frame.from_two_vectors([1, 0, 0], [0, 2, 0])
    assert (f * Frame.from_translation(1, 0, 0)).translation == pytest.approx([0, 1, 0], abs=1e-15)
    assert Frame(x=1).translational_distance(Frame(y=1)) == pytest.approx(math.sqrt(2))
    assert Frame(a=0.25).angular_distance(other=Frame(a=-0.5)) == pytest.approx(0.75)
    mid = Frame().interpolate(0.5, Frame(x=2, c=math.pi / 2))
    assert mid.translation == pytest.approx([1, 0, 0])
    assert mid.euler[5] == pytest.approx(math.pi / 4)
    with pytest.raises(TypeError):
        Frame.from_matrix([0.0] * 15)
    with pytest.raises(TypeError):
        Frame.from_two_vectors([1, 0], [0, 1, 0])
    with pytest.raises(TypeError):
        A.translational_distance(None)


def test_pickle_and_copies_are_bit_exact():
    f = Frame.from_euler(0.1, -2.5, 1e-7, 0.3, -1.2, 2.9)
    state = f.__getstate__()
    assert type(state) is tuple and len(state) == 1 and state[0] == f.matrix
    for g in (pickle.loads(pickle.dumps(f)), copy.copy(f), copy.deepcopy(f)):
        assert type(g) is Frame and g is not f
        assert g.matrix == f.matrix


@pytest.mark.parametrize(
    "state, error",
    [
        ([list(range(16))], TypeError),
        ((), IndexError),
        ((list(range(15)),), RuntimeError),
        ((None,), RuntimeError),
        ("abc", TypeError),
    ],
)
def test_bad_pickled_states(state, error):
    f = Frame.__new__(Frame)
    with pytest.raises(error) as info:
        f.__setstate__(state)
    if error is RuntimeError:
        assert str(info.value).startswith("Unable to cast Python instance of type ")


def test_state_items_after_the_first_are_ignored():
    f = Frame.__new__(Frame)
    f.__setstate__((A.matrix, "ignored"))
    assert f.matrix == A.matrix


@pytest.mark.parametrize(
    "frame, text",
    [
        (
            Frame(),
            "<tarvox.Frame with position=[0.0000, 0.0000, 0.0000], orientation=[0.0000, 0.0000, 0.0000]>",
        ),
        (
            Frame(x=1.23456, y=-2, z=0.5, a=0.1),
            "<tarvox.Frame with position=[1.2346, -2.0000, 0.5000], orientation=[0.1000, 0.0000, 0.0000]>",
        ),
        (
            Frame(x=-0.0, y=1e6, z=0.00005, c=-1.5),
            "<tarvox.Frame with position=[-0.0000, 1000000.0000, 0.0001], orientation=[0.0000, 0.0000, -1.5000]>",
        ),
        (
            Frame(x=float("inf"), y=NAN),
            "<tarvox.Frame with position=[inf, nan, 0.0000], orientation=[0.0000, 0.0000, 0.0000]>",
        ),
    ],
)
def test_repr(frame, text):
    assert repr(frame) == text


def test_identity_semantics_and_read_only():
    f = Frame()
    assert f == f
    assert not (Frame() == Frame())
    for name in ("matrix", "array", "euler", "translation", "quaternion", "rotation", "other"):
        with pytest.raises(AttributeError):
            setattr(f, name, 1)


def test_signatures():
    assert "*, x: " in Frame.__init__.__doc__
    assert "origin: tarvox.Frame = Frame()" in tarvox.Obstacle.__init__.__doc__
    assert "FixedSize(16)" in Frame.from_matrix.__doc__
