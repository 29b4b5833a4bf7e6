import copy
import gc
import math
import pickle
import weakref

import pytest
from tarvox import CartesianWaypoint, Element, Frame, TarvoxError

# pybind11 3.1 writes a float argument as "typing.SupportsFloat | typing.SupportsIndex".
SUPPORTS_INDEX = " | typing.SupportsIndex"

IDENTITY = Frame.Identity().matrix
P = Frame.from_euler(0.1, 0.2, 0.3, 0.0, 0.0, 1.0)
V = Frame.from_translation(1.0, 0.0, 0.0)
A = Frame.from_translation(0.0, 2.0, 0.0)


@pytest.mark.parametrize(
    "args, kwargs, position, velocity, acceleration, reference_config",
    [
        ((P,), {}, P, None, None, None),
        ((P, [0.1, 0.2]), {}, P, None, None, [0.1, 0.2]),
        ((P,), {"reference_config": [1, 2]}, P, None, None, [1.0, 2.0]),
        ((P, None), {}, P, None, None, None),
        ((P, V), {}, P, V, None, None),
        ((P, V, (0.5,)), {}, P, V, None, [0.5]),
        ((P, V, A), {}, P, V, A, None),
        ((P, V, A, [0.3]), {}, P, V, A, [0.3]),
        ((), {"position": P, "velocity": V, "acceleration": A}, P, V, A, None),
    ],
)
def test_constructor_forms(args, kwargs, position, velocity, acceleration, reference_config):
    w = CartesianWaypoint(*args, **kwargs)
    # Missing velocity or acceleration is zero: the identity frame.
    assert w.position.matrix == position.matrix
    assert w.velocity.matrix == (velocity or Frame.Identity()).matrix
    assert w.acceleration.matrix == (acceleration or Frame.Identity()).matrix
    assert w.reference_config == reference_config
    assert w.name == "" and w.tags == [] and w.origin.matrix == IDENTITY
    assert isinstance(w, Element)


@pytest.mark.parametrize("args", [(), (None,), ([0.0] * 16,), (P, "ab"), (P, V, A, [0.0], 1)])
def test_constructor_refuses_what_fits_no_overload(args):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        CartesianWaypoint(*args)


def test_constructor_refuses_non_finite_reference_config():
    with pytest.raises(TarvoxError, match="waypoint"):
        CartesianWaypoint(P, [0.0, math.nan])


def test_frame_views_refer_into_the_waypoint_and_keep_it_alive():
    w = CartesianWaypoint(Frame.from_translation(1.0, 2.0, 3.0))
    ref = weakref.ref(w)
    view = w.position
    assert w.position is view  # the same view while it lives
    del w
    gc.collect()
    assert ref() is not None  # the view holds the waypoint
    assert view.translation == [1.0, 2.0, 3.0]
    del view
    gc.collect()
    assert ref() is None


def test_assignment_copies_the_frame_and_old_views_stay_valid():
    w = CartesianWaypoint(Frame.Identity())
    old_view = w.velocity
    given = Frame.from_translation(4.0, 5.0, 6.0)
    w.velocity = given
    assert w.velocity is not given
    del given
    gc.collect()
    assert w.velocity.translation == [4.0, 5.0, 6.0]
    # The old view reads the member's storage, which the waypoint still owns.
    assert old_view.translation == [4.0, 5.0, 6.0]
    del w
    gc.collect()
    assert old_view.translation == [4.0, 5.0, 6.0]


@pytest.mark.parametrize("member", ["position", "velocity", "acceleration"])
def test_frame_property_refuses_wrong_types(member):
    w = CartesianWaypoint(P)
    before = getattr(w, member).matrix
    for value in (None, [0.0] * 16, 1.0):
        with pytest.raises(TypeError):
            setattr(w, member, value)
    assert getattr(w, member).matrix == before


def test_reference_config_property():
    w = CartesianWaypoint(P, [0.1, 0.2])
    first = w.reference_config
    first.append(3.0)
    assert w.reference_config == [0.1, 0.2]
    assert w.reference_config is not w.reference_config
    w.reference_config = None
    assert w.reference_config is None
    w.reference_config = (1, 2)
    assert w.reference_config == [1.0, 2.0]
    with pytest.raises(TypeError):
        w.reference_config = "ab"
    assert w.reference_config == [1.0, 2.0]


def test_frame_converts_where_a_cartesian_waypoint_is_taken():
    # RobotArm.inverse_kinematics(waypoint) takes only a CartesianWaypoint: a Frame
    # given there becomes CartesianWaypoint(frame), without a reference configuration,
    # so the arm's current position serves as the reference, as for that waypoint.
    from tarvox import robots

    arm = robots.UniversalUR5e()
    q = [0.2, -1.1, 1.3, -0.6, 1.2, 0.4]
    target = arm.calculate_tcp(q)

    class MyFrame(Frame):
        pass

    subclassed = MyFrame.__new__(MyFrame)
    subclassed.__setstate__(target.__getstate__())

    expected = arm.inverse_kinematics(waypoint=CartesianWaypoint(target))
    assert expected is not None
    assert arm.inverse_kinematics(waypoint=target) == expected
    assert arm.inverse_kinematics(waypoint=subclassed) == expected
    for value in (None, [0.0] * 16, target.matrix):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            arm.inverse_kinematics(waypoint=value)


def test_getstate_copies_frames_and_setstate_drops_reference_config():
    w = CartesianWaypoint(P, V, A, [0.1, 0.2])
    w.name = "lost"
    state = w.__getstate__()
    assert type(state) is tuple and len(state) == 3
    assert [f.matrix for f in state] == [P.matrix, V.matrix, A.matrix]
    assert state[0] is not w.position  # copies, not views

    restored = CartesianWaypoint.__new__(CartesianWaypoint)
    restored.__setstate__(state)
    assert restored.position.matrix == P.matrix
    assert restored.velocity.matrix == V.matrix
    assert restored.acceleration.matrix == A.matrix
    assert restored.reference_config is None
    assert restored.name == ""


def test_pickle_and_copy_round_trip():
    w = CartesianWaypoint(P, V, [0.1, 0.2])
    for clone in (pickle.loads(pickle.dumps(w)), copy.copy(w)):
        assert type(clone) is CartesianWaypoint
        assert clone.position.matrix == P.matrix
        assert clone.velocity.matrix == V.matrix
        assert clone.reference_config is None


@pytest.mark.parametrize(
    "state, error",
    [
        ((P, V), IndexError),
        ((P, V, None), TypeError),  # None where a Frame is needed does not fit
        ((P, [0.0] * 16, A), RuntimeError),  # an item of the wrong type
        ([P, V, A], TypeError),
    ],
)
def test_setstate_errors(state, error):
    w = CartesianWaypoint.__new__(CartesianWaypoint)
    with pytest.raises(error):
        w.__setstate__(state)


DOCS = {
    "class": "//! A Cartesian-space waypoint with possible position, velocity,\nand/or acceleration "
    "values. !\n\nThe CartesianWaypoint class represents a point in Cartesian space with\n"
    "associated position, velocity, and acceleration frames. It is used to\ndefine the robot "
    "state in Cartesian space at a specific instance, with\noptional reference joint positions "
    "for inverse kinematics.",
    "position": "//! Frame of the position.",
    "velocity": "//! Frame of the velocity.",
    "acceleration": "//! Frame of the acceleration.",
    "reference_config": "//! An optional joint position that is used as a reference for "
    "inverse\nkinematics.",
}


@pytest.mark.parametrize("member", DOCS)
def test_docstrings(member):
    doc = (
        CartesianWaypoint.__doc__
        if member == "class"
        else getattr(CartesianWaypoint, member).__doc__
    )
    assert doc == DOCS[member]


def test_constructor_signatures():
    doc = CartesianWaypoint.__init__.__doc__.replace(SUPPORTS_INDEX, "")
    assert (
        "__init__(self: tarvox.CartesianWaypoint, position: tarvox.Frame, reference_config: "
        "collections.abc.Sequence[typing.SupportsFloat] | None = None) -> None" in doc
    )
    assert (
        "Parameter ``acceleration``:\n    The acceleration frame to initialize the waypoint.\n\n"
        "Parameter ``reference_config``:\n    An optional joint configuration for inverse kinematics."
        in doc
    )
    assert "-> list[float] | None" in CartesianWaypoint.reference_config.fget.__doc__
