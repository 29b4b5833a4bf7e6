"""LinearApproximation and LinearSection."""

import copy
import gc
import pickle
import weakref

import pytest
import tarvox
from tarvox import Frame, LinearApproximation, LinearSection

F = Frame.from_translation(0.0, 0.0, -0.1)


def test_linear_approximation_values_and_export():
    assert [(name, int(value)) for name, value in LinearApproximation.__members__.items()] == [
        ("Always", 2),
        ("NearSingularity", 1),
        ("Never", 0),
    ]
    for name in ("Always", "NearSingularity", "Never"):
        assert getattr(tarvox, name) is getattr(LinearApproximation, name)
    assert LinearApproximation(1) == LinearApproximation.NearSingularity
    assert LinearApproximation.Always.value == 2 and LinearApproximation.Always.__index__() == 2
    assert LinearApproximation.Never.name == "Never"
    assert str(LinearApproximation.Never) == "LinearApproximation.Never"
    assert repr(LinearApproximation.Always) == "<LinearApproximation.Always: 2>"


def test_linear_approximation_equality_is_strict():
    assert (LinearApproximation.Never == 0) is False
    assert (LinearApproximation.Never != 0) is True
    assert LinearApproximation.Never == LinearApproximation(0)
    assert LinearApproximation.Never != LinearApproximation.Always
    assert hash(LinearApproximation.Always) == 2
    assert {LinearApproximation.Always: "a"}[LinearApproximation(2)] == "a"


def test_linear_approximation_pickles_as_its_integer():
    value = LinearApproximation.NearSingularity
    assert value.__getstate__() == 1
    assert pickle.loads(pickle.dumps(value)) == value
    assert copy.copy(LinearApproximation.Always) == LinearApproximation.Always


def test_linear_approximation_docstring():
    assert LinearApproximation.__doc__ == (
        "//! Whether to approximate the Cartesian linear motion in joint space\n"
        "for singularity-free calculation.\n\n"
        "Members:\n\n"
        "  Always : \n\n"
        "  NearSingularity : //! Approximates on spherical wrist singularity (joint 5 < 1 deg)\n\n"
        "  Never : //! Always uses exact Cartesian linear motion"
    )


@pytest.mark.parametrize(
    "args, kwargs, speed, approximation, smooth",
    [
        ((F,), {}, 1.0, LinearApproximation.Never, True),
        ((F, 0.5), {}, 0.5, LinearApproximation.Never, True),
        ((F, 0.5, LinearApproximation.Always, False), {}, 0.5, LinearApproximation.Always, False),
        ((), {"offset": F, "smooth_transition": False}, 1.0, LinearApproximation.Never, False),
        (
            (F,),
            {"approximation": tarvox.NearSingularity},
            1.0,
            LinearApproximation.NearSingularity,
            True,
        ),
    ],
)
def test_constructor(args, kwargs, speed, approximation, smooth):
    section = LinearSection(*args, **kwargs)
    assert section.offset.matrix == F.matrix
    assert section.speed == speed
    assert section.approximation == approximation
    assert section.smooth_transition is smooth


@pytest.mark.parametrize(
    "args",
    [(), (None,), (F, 1.0, 0), (F, 1.0, None), (F, "fast"), ([0.0] * 16,)],
    ids=[
        "nothing",
        "None offset",
        "int approximation",
        "None approximation",
        "str speed",
        "list offset",
    ],
)
def test_constructor_refuses(args):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        LinearSection(*args)


def test_class_attribute_and_signature():
    assert LinearSection.Approximation is LinearApproximation
    assert LinearSection.Approximation.Never is LinearApproximation.Never
    doc = LinearSection.__init__.__doc__.replace(" | typing.SupportsIndex", "")
    assert doc.splitlines()[0] == (
        "__init__(self: tarvox.LinearSection, offset: tarvox.Frame, speed: typing.SupportsFloat = "
        "1.0, "
        "approximation: tarvox.LinearApproximation = <LinearApproximation.Never: 0>, "
        "smooth_transition: bool = True) -> None"
    )


def test_offset_refers_into_the_section_and_copies_on_assignment():
    given = Frame.from_translation(1.0, 0.0, 0.0)
    section = LinearSection(given)
    view = section.offset
    assert view is not given and section.offset is view  # one view while it lives
    assert view.translation == [1.0, 0.0, 0.0]
    section.offset = F  # copied into the section: the view sees it
    assert view.translation == [0.0, 0.0, -0.1] and view is not F
    alive = weakref.ref(section)
    del section
    gc.collect()
    assert alive() is not None  # the view keeps its section alive
    del view
    gc.collect()
    assert alive() is None


def test_properties_read_and_write():
    section = LinearSection(F)
    read = section.approximation
    section.approximation = LinearApproximation.Always
    assert read == LinearApproximation.Never  # a new object at every read
    assert section.approximation == LinearApproximation.Always
    section.speed = 0.25
    section.smooth_transition = False
    assert (section.speed, section.smooth_transition) == (0.25, False)
    for name, value in (
        ("offset", None),
        ("approximation", None),
        ("approximation", 1),
        ("speed", "x"),
    ):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            setattr(section, name, value)
    assert section.approximation == LinearApproximation.Always
    assert section.offset.matrix == F.matrix


def test_no_pickling_printable_form_or_comparison():
    section = LinearSection(F)
    assert not hasattr(section, "__getstate__")
    with pytest.raises(TypeError):
        pickle.dumps(section)
    assert section != LinearSection(F)
    assert repr(section).startswith("<tarvox.LinearSection object at ")


DOCS = {
    "class": (
        "//! Represents a linear Cartesian section for either the approach to\n"
        "the goal or the retraction from the start."
    ),
    "offset": "//! Relative linear cartesian offset from the reference pose.",
    "speed": "//! Speed of the sub-motion, relative to the overall motion\u2019s speed.",
    "approximation": (
        "//! Whether to approximate the Cartesian linear motion in joint space\n"
        "for singularity-free calculation."
    ),
    "smooth_transition": (
        "//! Whether to use a smooth transition between this and the next or\n"
        "previous section. If false, the robot will come to a complete stop at\n"
        "the transition point."
    ),
}


@pytest.mark.parametrize("member", DOCS)
def test_docstrings(member):
    doc = LinearSection.__doc__ if member == "class" else getattr(LinearSection, member).__doc__
    assert doc == DOCS[member]
