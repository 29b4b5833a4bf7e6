import operator

import pytest
import tarvox
from tarvox import PlanningError, ReturnCode, Trajectory

try:
    import _tarvox_planning_testing as native
except ImportError:  # the test-only extension lives in the build tree
    native = pytest.importorskip("_tarvox_planning_testing")

NAMES = [
    "Success",
    "Internal",
    "NotSupported",
    "MotionNotFound",
    "WaypointRegionMismatch",
    "DegreesOfFreedom",
    "PathNotFound",
    "InverseKinematics",
    "JointLimitsExceeded",
    "GoalOutsideLimits",
    "Collision",
]


def test_registration_order_and_class_structure():
    names = list(vars(tarvox))
    assert names.index("Twist") < names.index("ReturnCode") < names.index("PlanningError")
    assert names.index("PlanningError") < names.index("Element")
    assert issubclass(PlanningError, ReturnCode)
    assert ReturnCode.__doc__ == "//! A return code with a string description"
    assert (
        PlanningError.__doc__ == "//! Represents the possible outcomes of a trajectory calculation"
    )
    assert [n for n in vars(PlanningError) if n in NAMES] == NAMES
    assert ReturnCode.__dict__["code"].__doc__ == ""
    assert ReturnCode.__dict__["description"].__doc__ == ""
    assert (
        "(self: tarvox.ReturnCode, other: tarvox.ReturnCode) -> bool" in ReturnCode.__lt__.__doc__
    )


@pytest.mark.parametrize("cls", [ReturnCode, PlanningError])
def test_no_constructor(cls):
    with pytest.raises(TypeError, match=rf"^tarvox\.{cls.__name__}: No constructor defined!$"):
        cls()


def test_the_eleven_values():
    values = [getattr(PlanningError, n) for n in NAMES]
    assert all(type(v) is PlanningError for v in values)
    assert len({v.code for v in values}) == 11
    assert len({v.description for v in values}) == 11
    assert [bool(v) for v in values] == [True] + [False] * 10
    for name, value in zip(NAMES, values):
        # The docstring is the description, read from the core at registration.
        assert PlanningError.__dict__[name].__doc__ == value.description
        assert value.description.endswith(".") and value.description[0].isupper()
        assert repr(value) == str(value) == f"[{value.code}] {value.description}"
    # Read through an instance, too.
    assert PlanningError.Success.Collision == PlanningError.Collision


@pytest.mark.parametrize("name", ["Success", "Collision"])
def test_class_attributes_cannot_be_assigned(name):
    with pytest.raises(AttributeError):
        setattr(PlanningError, name, PlanningError.Internal)
    assert (
        getattr(PlanningError, name).code
        == PlanningError.__dict__[name].__get__(None, PlanningError).code
    )


def test_comparisons_use_codes_only():
    a = native.planning_error(5, "one text")
    b = native.planning_error(5, "another text")
    assert a == b
    assert (a != b) is False
    low = native.return_code(-3, "low")
    assert low < a and a > low and low <= a and a >= low
    assert (PlanningError.Collision < PlanningError.Success) == (
        PlanningError.Collision.code < PlanningError.Success.code
    )
    # A ReturnCode compares with a PlanningError the same way.
    assert native.return_code(PlanningError.Collision.code, "x") == PlanningError.Collision
    assert (native.return_code(0, "") <= PlanningError.Success) == (0 <= PlanningError.Success.code)


@pytest.mark.parametrize(
    "op, other, expected",
    [
        (operator.eq, None, False),
        (operator.ne, 5, True),
        (operator.eq, "Success", False),
        (operator.lt, 5, TypeError),
        (operator.ge, None, TypeError),
    ],
)
def test_comparisons_with_other_types_fall_back(op, other, expected):
    if expected is TypeError:
        with pytest.raises(TypeError):
            op(PlanningError.Success, other)
    else:
        assert op(PlanningError.Success, other) is expected


def test_unhashable():
    with pytest.raises(TypeError, match="unhashable"):
        hash(PlanningError.Success)
    with pytest.raises(TypeError):
        {native.return_code(1, "x")}


@pytest.mark.parametrize(
    "code, truth, text",
    [
        (1, True, "[1] ok"),
        (0, False, "[0] ok"),
        (-12, False, "[-12] ok"),
        (2**31 - 1, True, "[2147483647] ok"),
    ],
)
def test_truth_and_printable_form(code, truth, text):
    for value in (native.return_code(code, "ok"), native.planning_error(code, "ok")):
        assert bool(value) is truth
        assert repr(value) == str(value) == text


def test_description_that_is_not_utf8():
    value = native.planning_error(-1, b"bad \xff byte")
    assert value.code == -1
    for read in (lambda: value.description, lambda: repr(value), lambda: str(value)):
        with pytest.raises(UnicodeDecodeError):
            read()


def test_results_are_the_planned_object_or_a_new_error_object():
    planned = native.plan(3, "p")
    assert type(planned) is Trajectory and planned.id == "p"
    many = native.plan_many(3)
    assert [t.id for t in many] == ["0", "1", "2"] and type(many) is list
    for name in ["Collision", "PathNotFound", "Success"]:
        expected = getattr(PlanningError, name)
        result = native.fail(expected.code)
        assert type(result) is PlanningError
        assert result == expected and result.description == expected.description
        assert result is not expected  # never the class attribute itself
    # A stored result is copied out and stays as it was.
    first = native.stored(False)
    first.id = "changed"
    assert native.stored(False).id == "stored" and native.stored_id() == "stored"
    assert native.stored(True) == PlanningError.Collision


def test_result_signatures():
    assert ") -> Expected[tarvox.Trajectory, tarvox.PlanningError]" in native.plan.__doc__
    assert "-> Expected[list[tarvox.Trajectory], tarvox.PlanningError]" in native.plan_many.__doc__
