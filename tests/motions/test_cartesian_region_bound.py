import fractions
import pickle

import pytest
from tarvox import CartesianRegionBound

# pybind11 3.1 writes a float argument as "typing.SupportsFloat | typing.SupportsIndex".
SUPPORTS_INDEX = " | typing.SupportsIndex"


def fields(b):
    return (b.x, b.y, b.z, b.gamma, b.alpha)


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((1, 2, 3), {}, (1.0, 2.0, 3.0, 0.0, 0.0)),
        ((1.5, 2.5, 3.5, 0.1), {}, (1.5, 2.5, 3.5, 0.1, 0.0)),
        ((1, 2, 3, 0.1, 0.2), {}, (1.0, 2.0, 3.0, 0.1, 0.2)),
        ((), {"x": 1, "y": 2, "z": 3, "alpha": 0.5}, (1.0, 2.0, 3.0, 0.0, 0.5)),
        (
            (fractions.Fraction(1, 2), True, 3.0),
            {},
            (0.5, 1.0, 3.0, 0.0, 0.0),
        ),  # any float-able number
    ],
)
def test_constructor(args, kwargs, expected):
    b = CartesianRegionBound(*args, **kwargs)
    assert fields(b) == expected
    assert all(type(v) is float for v in fields(b))


@pytest.mark.parametrize("args", [(), (1, 2), ("1", 2, 3), (None, 2, 3), (1, 2, 3, 4, 5, 6)])
def test_constructor_refuses(args):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        CartesianRegionBound(*args)


def test_properties_read_write():
    b = CartesianRegionBound(1, 2, 3)
    b.gamma = 2
    b.alpha = -0.5
    assert fields(b) == (1.0, 2.0, 3.0, 2.0, -0.5)
    with pytest.raises(TypeError):
        b.x = "1"
    with pytest.raises(TypeError):
        b.y = None
    assert (b.x, b.y) == (1.0, 2.0)


def test_plain_value_without_pickling_or_comparison():
    b = CartesianRegionBound(1, 2, 3)
    assert type(b).__mro__[1].__name__ == "pybind11_object"
    assert b != CartesianRegionBound(1, 2, 3)  # no value comparison: identity only
    with pytest.raises(TypeError):
        pickle.dumps(b)
    assert repr(b).startswith("<tarvox.CartesianRegionBound object at ")


DOCS = {
    "class": "//! The min or max boundary of a Cartesian region. !\n\nThe CartesianRegionBound struct "
    "represents the boundaries of a region\nin Cartesian space. It defines both positional (x, y, "
    "z) and\norientational (gamma, alpha) limits. These boundaries are used to\nconstrain the "
    "movement or state of an object within a specified\nregion.",
    "x": "//! The x-coordinate of the boundary.",
    "y": "//! The y-coordinate of the boundary.",
    "z": "//! The z-coordinate of the boundary.",
    "gamma": "//! The rotational component around the z-axis (yaw).",
    "alpha": "//! The rotational component around the x-axis (roll).",
}


@pytest.mark.parametrize("member", DOCS)
def test_docstrings(member):
    doc = (
        CartesianRegionBound.__doc__
        if member == "class"
        else getattr(CartesianRegionBound, member).__doc__
    )
    assert doc == DOCS[member]


def test_constructor_signature():
    assert (
        "__init__(self: tarvox.CartesianRegionBound, x: typing.SupportsFloat, y: typing.SupportsFloat, "
        "z: typing.SupportsFloat, gamma: typing.SupportsFloat = 0.0, alpha: typing.SupportsFloat = 0.0)"
        " -> None" in CartesianRegionBound.__init__.__doc__.replace(SUPPORTS_INDEX, "")
    )
