import copy
import gc
import pickle
import weakref

import pytest
from tarvox import CartesianRegion, Element, Frame
from tarvox import CartesianRegionBound as Bound

# pybind11 3.1 writes a float argument as "typing.SupportsFloat | typing.SupportsIndex".
SUPPORTS_INDEX = " | typing.SupportsIndex"

NAMES = [
    "min_position",
    "max_position",
    "min_velocity",
    "max_velocity",
    "min_acceleration",
    "max_acceleration",
]
ZERO = (0.0, 0.0, 0.0, 0.0, 0.0)


def fields(b):
    return (b.x, b.y, b.z, b.gamma, b.alpha)


def bounds(r):
    return [fields(getattr(r, name)) for name in NAMES]


def b(i):
    return Bound(i, i + 0.5, i + 0.25, 0.1 * i, -0.1 * i)


@pytest.mark.parametrize(
    "args, kwargs, given, reference_config",
    [
        ((b(1), b(2)), {}, 2, None),
        ((b(1), b(2), [0.1, 0.2]), {}, 2, [0.1, 0.2]),
        ((b(1), b(2)), {"reference_config": (1, 2)}, 2, [1.0, 2.0]),
        ((b(1), b(2), b(3), b(4)), {}, 4, None),
        ((b(1), b(2), b(3), b(4), [0.5]), {}, 4, [0.5]),
        ((b(1), b(2), b(3), b(4), b(5), b(6)), {}, 6, None),
        ((b(1), b(2), b(3), b(4), b(5), b(6), None), {}, 6, None),
        ((), dict(zip(NAMES, map(b, range(1, 7))), reference_config=[0.7]), 6, [0.7]),
    ],
)
def test_constructor_forms(args, kwargs, given, reference_config):
    r = CartesianRegion(*args, **kwargs)
    # Bounds that are not given are zero.
    expected = [fields(b(i)) for i in range(1, given + 1)] + [ZERO] * (6 - given)
    assert bounds(r) == expected
    assert r.reference_config == reference_config
    assert r.name == "" and r.tags == [] and r.origin.matrix == Frame.Identity().matrix
    assert isinstance(r, Element)


@pytest.mark.parametrize(
    "args",
    [(), (b(1),), (b(1), None), (b(1), b(2), b(3)), ([0.0] * 5, b(2)), (b(1), b(2), "ab")],
)
def test_constructor_refuses_what_fits_no_overload(args):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        CartesianRegion(*args)


def test_constructor_copies_the_given_bounds():
    low = Bound(0, 0, 0)
    r = CartesianRegion(low, Bound(1, 1, 1))
    low.x = 9.0
    assert r.min_position.x == 0.0


def test_bound_views_refer_into_the_region_and_keep_it_alive():
    r = CartesianRegion(Bound(0, 0, 0), Bound(1, 1, 1))
    ref = weakref.ref(r)
    view = r.max_position
    assert r.max_position is view
    view.x = 5.0  # changes through the view change the region
    assert r.max_position.x == 5.0
    del r
    gc.collect()
    assert ref() is not None
    assert view.x == 5.0
    del view
    gc.collect()
    assert ref() is None


def test_bound_assignment_copies_and_old_views_stay_valid():
    r = CartesianRegion(Bound(0, 0, 0), Bound(1, 1, 1))
    old = r.min_velocity
    given = Bound(-1, -2, -3)
    r.min_velocity = given
    given.x = 7.0
    assert fields(r.min_velocity) == (-1.0, -2.0, -3.0, 0.0, 0.0)
    assert old.y == -2.0  # the old view reads the region's storage
    with pytest.raises(TypeError):
        r.min_velocity = None
    with pytest.raises(TypeError):
        r.min_velocity = (1, 2, 3)
    assert r.min_velocity.x == -1.0


def test_reference_config_property():
    r = CartesianRegion(Bound(0, 0, 0), Bound(1, 1, 1))
    assert r.reference_config is None
    r.reference_config = [0.1]
    got = r.reference_config
    got.append(1.0)
    assert r.reference_config == [0.1]
    r.reference_config = None
    assert r.reference_config is None


@pytest.mark.parametrize("reference_config", [None, [0.1, 0.2]])
def test_getstate_and_setstate(reference_config):
    r = CartesianRegion(*map(b, range(1, 7)), reference_config)
    r.name = "lost"
    state = r.__getstate__()
    assert type(state) is tuple and len(state) == 7
    assert [fields(item) for item in state[:6]] == bounds(r)
    assert state[0] is not r.min_position  # copies, not views
    assert state[6] == reference_config

    restored = CartesianRegion.__new__(CartesianRegion)
    restored.__setstate__(state + ("extra",))
    assert bounds(restored) == bounds(r)
    assert restored.reference_config == reference_config
    assert restored.name == ""


def test_pickle_refuses_but_copy_works():
    r = CartesianRegion(b(1), b(2), [0.5])
    # The state holds bound objects, which have no pickled form.
    with pytest.raises(TypeError, match="CartesianRegionBound"):
        pickle.dumps(r)
    clone = copy.copy(r)
    assert type(clone) is CartesianRegion and clone is not r
    assert bounds(clone) == bounds(r)
    assert clone.reference_config == [0.5]


@pytest.mark.parametrize(
    "state, error",
    [
        (tuple(map(b, range(1, 7))), IndexError),  # reference_config missing
        ((b(1),) * 5, IndexError),
        ((b(1), None) + (b(1),) * 4 + (None,), TypeError),  # None where a bound is needed
        ((b(1), [0.0] * 5) + (b(1),) * 4 + (None,), RuntimeError),
        ((b(1),) * 6 + ("ab",), RuntimeError),
        ([b(1)] * 6 + [None], TypeError),  # not a tuple
    ],
)
def test_setstate_errors(state, error):
    r = CartesianRegion.__new__(CartesianRegion)
    with pytest.raises(error):
        r.__setstate__(state)


DOCS = {
    "class": "//! A Cartesian-space region with possible minimum and maximum\nposition, velocity, "
    "and/or acceleration values. !\n\nThe CartesianRegion class defines a region in Cartesian "
    "space with\noptional boundaries for position, velocity, and acceleration. It is\nused to "
    "describe constraints on a Cartesian region within which the\nrobot end-effector operates. "
    "The region can also have an associated\nreference configuration.",
    "min_position": "//! Minimum position boundary of the region.",
    "max_position": "//! Maximum position boundary of the region.",
    "min_velocity": "//! Minimum velocity boundary of the region.",
    "max_velocity": "//! Maximum velocity boundary of the region.",
    "min_acceleration": "//! Minimum acceleration boundary of the region.",
    "max_acceleration": "//! Maximum acceleration boundary of the region.",
    "reference_config": "//! Reference configuration for the region, if any.",
}


@pytest.mark.parametrize("member", DOCS)
def test_docstrings(member):
    doc = CartesianRegion.__doc__ if member == "class" else getattr(CartesianRegion, member).__doc__
    assert doc == DOCS[member]


def test_constructor_signature():
    assert (
        "__init__(self: tarvox.CartesianRegion, min_position: tarvox.CartesianRegionBound, "
        "max_position: tarvox.CartesianRegionBound, reference_config: "
        "collections.abc.Sequence[typing.SupportsFloat] | None = None) -> None"
        in CartesianRegion.__init__.__doc__.replace(SUPPORTS_INDEX, "")
    )
