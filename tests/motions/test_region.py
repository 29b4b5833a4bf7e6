import gc
import math
import pickle
import weakref

import pytest
from tarvox import Element, Frame, Region, TarvoxError, Waypoint

INF = math.inf


def test_position_only_region_has_zero_velocity_and_acceleration_bounds():
    r = Region([0, -1], [1, 1])  # the constructor converts integers
    assert r.min_position == [0.0, -1.0]
    assert r.max_position == [1.0, 1.0]
    assert r.min_velocity == r.max_velocity == [0.0, 0.0]
    assert r.min_acceleration == r.max_acceleration == [0.0, 0.0]
    assert r.name == "" and r.tags == [] and r.origin.matrix == Frame.Identity().matrix
    assert isinstance(r, Element)
    assert Region(min_position=[], max_position=[]).min_velocity == []


@pytest.mark.parametrize(
    "args, error",
    [
        (([0.0], [1.0, 1.0]), TarvoxError),  # lengths differ
        (([math.nan], [1.0]), TarvoxError),
        (([0.0],), TypeError),
        (([0.0], [1.0], [0.0], [0.0]), TypeError),  # the one constructor takes two lists
        ((None, [1.0]), TypeError),
    ],
)
def test_constructor_errors(args, error):
    with pytest.raises(error):
        Region(*args)


def test_list_properties_return_fresh_lists_and_copy_on_assignment():
    r = Region([0.0], [1.0])
    first = r.max_position
    first[0] = 5.0
    assert r.max_position == [1.0]
    assert r.max_position is not r.max_position
    given = [-INF]
    r.min_velocity = given
    given[0] = 0.0
    assert r.min_velocity == [-INF]
    with pytest.raises(TypeError):
        r.max_velocity = None
    assert r.max_velocity == [0.0]


@pytest.fixture
def region():
    """Two joints; velocity within +-0.5, acceleration of joint 0 unbounded."""
    r = Region([0.0, -1.0], [1.0, 1.0])
    r.min_velocity = [-0.5, -0.5]
    r.max_velocity = [0.5, 0.5]
    r.min_acceleration = [-INF, -2.0]
    r.max_acceleration = [INF, 2.0]
    return r


@pytest.mark.parametrize(
    "waypoint, within",
    [
        (Waypoint([0.5, 0.0]), True),  # inside, at rest
        ([0.5, 0.0], True),  # through the conversion
        ((0.0, -1.0), True),  # on the minimum
        ([1.0, 1.0], True),  # on the maximum
        ([1.0 + 1e-12, 0.0], False),  # just outside
        ([-0.1, 0.0], False),
        ([0.5, 1.5], False),
        (Waypoint([0.5, 0.0], [0.5, -0.5]), True),  # velocity on its bounds
        (Waypoint([0.5, 0.0], [0.6, 0.0]), False),
        (Waypoint([0.5, 0.0], [0.0, 0.0], [-1e300, 2.0]), True),  # infinite bound
        (Waypoint([0.5, 0.0], [0.0, 0.0], [0.0, 2.5]), False),
    ],
)
def test_is_within_truth_table(region, waypoint, within):
    assert region.is_within(waypoint) is within


def test_is_within_keyword_and_position_only_region_admits_no_motion():
    r = Region([0.0], [1.0])
    assert r.is_within(other=Waypoint([0.5]))
    assert not r.is_within(Waypoint([0.5], [0.1]))


def test_minimum_above_maximum_is_an_empty_region():
    r = Region([1.0], [0.0])
    assert not r.is_within([0.5])
    assert not r.is_within([1.0])


@pytest.mark.parametrize(
    "waypoint",
    [
        [0.5],  # fewer joints than the region
        [0.5, 0.5, 0.5],  # more joints
        Waypoint([0.5, 0.5], [0.0], [0.0, 0.0]),  # malformed in-place waypoint
    ],
)
def test_is_within_refuses_other_lengths(region, waypoint):
    with pytest.raises(TarvoxError, match=r"\[tarvox\.exception\.region\]"):
        region.is_within(waypoint)


def test_is_within_checks_bounds_changed_after_construction(region):
    region.max_velocity = [0.5]
    with pytest.raises(TarvoxError):
        region.is_within([0.5, 0.5])
    region.max_velocity = [0.5, math.nan]
    with pytest.raises(TarvoxError):
        region.is_within([0.5, 0.5])


@pytest.mark.parametrize("value", [[1, 1], [0.5, 1], "ab", None, 0.5])
def test_is_within_refuses_values_that_do_not_convert(value):
    # Integer items do not convert implicitly into a Waypoint.
    with pytest.raises(TypeError, match="incompatible function arguments"):
        Region([0.0, 0.0], [1.0, 1.0]).is_within(value)


def test_getstate_and_setstate(region):
    region.name = "goal"
    state = region.__getstate__()
    assert state == ([0.0, -1.0], [1.0, 1.0], [-0.5, -0.5], [0.5, 0.5], [-INF, -2.0], [INF, 2.0])
    restored = Region.__new__(Region)
    restored.__setstate__(state + ("extra",))
    assert restored.__getstate__() == state
    assert restored.name == ""


def test_pickle_round_trip(region):
    region.tags = ["lost"]
    clone = pickle.loads(pickle.dumps(region))
    assert type(clone) is Region
    assert clone.__getstate__() == region.__getstate__()
    assert clone.tags == []


@pytest.mark.parametrize(
    "state, error",
    [
        (([0.0], [1.0], [0.0], [0.0], [0.0]), IndexError),
        ((["x"], [1.0], [0.0], [0.0], [0.0], [0.0]), RuntimeError),
        (([0.0], [1.0], [0.0], [0.0], [0.0], [0.0, 1.0]), TarvoxError),  # lengths differ
        ([[0.0]] * 6, TypeError),
    ],
)
def test_setstate_errors(state, error):
    r = Region.__new__(Region)
    with pytest.raises(error):
        r.__setstate__(state)


def test_region_is_released_when_dropped():
    r = Region([0.0], [1.0])
    ref = weakref.ref(r)
    del r
    gc.collect()
    assert ref() is None


DOCS = {
    "class": "//! A joint-space region with possible position, velocity, and/or\nacceleration "
    "values. !\n\nThe Region class defines a region in joint space with boundaries on\nposition, "
    "velocity, and acceleration. It is used to specify an area\nwithin which a the robot "
    "end-effector operates. The class provides\nmethods to construct the region with varying "
    "levels of detail and to\ncheck if a given waypoint falls within the region's boundaries.",
    "min_position": "//! Minimum position boundary of the region.",
    "max_position": "//! Maximum position boundary of the region.",
    "min_velocity": "//! Minimum velocity boundary of the region.",
    "max_velocity": "//! Maximum velocity boundary of the region.",
    "min_acceleration": "//! Minimum acceleration boundary of the region.",
    "max_acceleration": "//! Maximum acceleration boundary of the region.",
}


@pytest.mark.parametrize("member", DOCS)
def test_docstrings(member):
    doc = Region.__doc__ if member == "class" else getattr(Region, member).__doc__
    assert doc == DOCS[member]


def test_is_within_docstring():
    assert Region.is_within.__doc__.endswith(
        "//! Check if a given waypoint is within the region. !\n\nParameter ``other``:\n    The "
        "waypoint to check.\n\nReturns:\n    true If the waypoint is within the region's "
        "boundaries.\n\nReturns:\n    false If the waypoint is not within the region's "
        "boundaries.\n\nThis method checks if the given waypoint's position, velocity, and\n"
        "acceleration fall within the respective boundaries defined by the\nregion.\n"
    )
