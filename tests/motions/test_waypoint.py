import gc
import math
import pickle
import threading
import weakref

import pytest
from tarvox import Element, Frame, Region, TarvoxError, Waypoint

# pybind11 3.1 writes a float argument as "typing.SupportsFloat | typing.SupportsIndex".
SUPPORTS_INDEX = " | typing.SupportsIndex"

IDENTITY = Frame.Identity().matrix


@pytest.mark.parametrize(
    "args, position, velocity, acceleration",
    [
        (([0.5, -0.5],), [0.5, -0.5], [0.0, 0.0], [0.0, 0.0]),
        (([1, 2],), [1.0, 2.0], [0.0, 0.0], [0.0, 0.0]),  # the constructor converts integers
        (((0.25,),), [0.25], [0.0], [0.0]),
        (([],), [], [], []),
        (([0.5, 0.5], [0.1, 0.2]), [0.5, 0.5], [0.1, 0.2], [0.0, 0.0]),
        (([0, 1], [0, 0], [0, 0]), [0.0, 1.0], [0.0, 0.0], [0.0, 0.0]),
        (([0.1, 0.2], [0.3, 0.4], [0.5, 0.6]), [0.1, 0.2], [0.3, 0.4], [0.5, 0.6]),
        # The three-list form is built in place without any check of the lengths.
        (([0.1, 0.2], [], [1.0]), [0.1, 0.2], [], [1.0]),
    ],
)
def test_constructor_forms(args, position, velocity, acceleration):
    w = Waypoint(*args)
    assert (w.position, w.velocity, w.acceleration) == (position, velocity, acceleration)
    assert all(isinstance(v, float) for v in w.position + w.velocity + w.acceleration)
    # Every form leaves the Element part as a default element has it.
    assert w.name == ""
    assert w.tags == []
    assert w.origin.matrix == IDENTITY


def test_keyword_arguments_and_class_structure():
    w = Waypoint(position=[0.1], velocity=[0.2], acceleration=[0.3])
    assert w.acceleration == [0.3]
    assert Waypoint(position=[1.0], velocity=[2.0]).velocity == [2.0]
    assert issubclass(Waypoint, Element)
    assert isinstance(w, Element)
    assert w.has_tag("x") is False


@pytest.mark.parametrize(
    "args",
    [
        ([0.0, 1.0], [0.0]),  # velocity shorter than position
        ([math.nan],),
        ([math.inf],),
        ([0.0], [math.nan]),
    ],
)
def test_core_constructors_refuse_wrong_lengths_and_non_finite_values(args):
    with pytest.raises(TarvoxError, match=r"\[tarvox\.exception\.waypoint\]"):
        Waypoint(*args)


@pytest.mark.parametrize(
    "args", [(), ("ab",), (None,), ([0.0], [0.0], [0.0], [0.0]), ([0.0], None)]
)
def test_constructor_refuses_what_fits_no_overload(args):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        Waypoint(*args)


def test_list_properties_return_fresh_lists_and_copy_on_assignment():
    w = Waypoint([0.5, 0.5])
    first, second = w.position, w.position
    assert first == second and first is not second
    first.append(9.0)
    first[0] = 7.0
    assert w.position == [0.5, 0.5]

    given = [1.0, 2.0]
    w.velocity = given
    given[0] = 5.0
    assert w.velocity == [1.0, 2.0]
    w.acceleration = (3, 4)
    assert w.acceleration == [3.0, 4.0]


@pytest.mark.parametrize("value", [None, "ab", 1.0, [None]])
def test_assigning_wrong_type_keeps_value(value):
    w = Waypoint([0.5])
    with pytest.raises(TypeError):
        w.position = value
    assert w.position == [0.5]


def test_is_within_compares_all_three_lists():
    w = Waypoint([0.5, -0.5], [0.1, 0.2], [0.0, 0.0])
    assert w.is_within(Waypoint([0.5, -0.5], [0.1, 0.2], [0.0, 0.0]))
    assert w.is_within(Waypoint([0.5 + 1e-12, -0.5], [0.1, 0.2], [0.0, 0.0]))
    assert not w.is_within(Waypoint([0.5 + 1e-6, -0.5], [0.1, 0.2], [0.0, 0.0]))
    assert not w.is_within(Waypoint([0.5, -0.5], [0.1, 0.2], [0.0, 0.1]))
    assert not w.is_within(Waypoint([0.5, -0.5]))  # at rest, but w moves
    # A list of floats converts into a waypoint at rest.
    assert Waypoint([0.5, 0.5]).is_within([0.5, 0.5])
    assert not Waypoint([0.5, 0.5]).is_within([0.5, 0.6])


def test_is_within_refuses_other_lengths_and_malformed_waypoints():
    w = Waypoint([0.0, 0.0])
    with pytest.raises(TarvoxError):
        w.is_within(Waypoint([0.0]))
    with pytest.raises(TarvoxError):
        w.is_within([0.0, 0.0, 0.0])
    malformed = Waypoint([0.0, 0.0], [0.0], [0.0, 0.0])
    with pytest.raises(TarvoxError):
        w.is_within(malformed)
    with pytest.raises(TarvoxError):
        malformed.is_within(w)
    changed = Waypoint([0.0, 0.0])
    changed.acceleration = []
    with pytest.raises(TarvoxError):
        w.is_within(changed)


# The conversion of a list of floats, seen where a Waypoint is taken.
@pytest.mark.parametrize(
    "value, accepted",
    [
        ([0.0, 0.5], True),
        ((0.0, 0.5), True),
        ([0.0, 1.0], True),
        ([0, 1], False),  # integers do not convert implicitly
        ([0.0, 1], False),  # one integer refuses the whole list
        ("ab", False),
        (b"ab", False),
        ((x for x in (0.0, 0.5)), False),  # not a sequence
        ({0.0, 0.5}, False),
        (None, False),
    ],
)
def test_sequence_of_floats_converts_to_waypoint(value, accepted):
    region = Region([0.0, 0.0], [1.0, 1.0])
    if accepted:
        assert region.is_within(value) is True
    else:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            region.is_within(value)


def test_converted_waypoint_is_a_new_object_and_float_subclasses_convert():
    class MyFloat(float):
        pass

    assert Region([0.0], [1.0]).is_within([MyFloat(0.5)])
    w = Waypoint([0.5])
    assert Region([0.0], [1.0]).is_within(w)  # a Waypoint is used as it is


def test_conversion_declines_to_reenter_itself_on_one_thread():
    # A sequence whose items are read by the conversion's source test asks for the
    # same conversion again: the inner attempt is declined, the outer one goes on,
    # and afterwards the conversion works again.
    region = Region([0.0], [1.0])
    inner = []

    class Nested(list):
        def __getitem__(self, index):
            try:
                inner.append(region.is_within([0.25]))
            except TypeError:
                inner.append("declined")
            return list.__getitem__(self, index)

    assert region.is_within(Nested([0.5])) is True
    assert inner and set(inner) == {"declined"}
    assert region.is_within([0.25]) is True
    with pytest.raises(TypeError):
        region.is_within([1])  # refused: the flag is cleared on that path too
    assert region.is_within([0.25]) is True


def test_conversion_runs_on_two_threads_at_once():
    # Each thread's source test waits until the other thread is inside its own: a
    # re-entry flag shared between threads would make one of them decline.
    region = Region([0.0], [1.0])
    both_inside = threading.Barrier(2, timeout=30)

    class Gate(list):
        waited = False

        def __getitem__(self, index):
            if not self.waited:
                self.waited = True
                both_inside.wait()
            return list.__getitem__(self, index)

    results = {}

    def convert(name):
        try:
            results[name] = region.is_within(Gate([0.5]))
        except Exception as error:  # noqa: BLE001 - reported below
            results[name] = repr(error)

    threads = [threading.Thread(target=convert, args=(name,)) for name in ("a", "b")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == {"a": True, "b": True}


def test_getstate_and_setstate_keep_lists_and_lose_element_part():
    w = Waypoint([0.1, 0.2], [0.3, 0.4], [0.5, 0.6])
    w.name = "home"
    w.tags = ["a", "speed=1"]
    state = w.__getstate__()
    assert state == ([0.1, 0.2], [0.3, 0.4], [0.5, 0.6])
    assert all(type(item) is list for item in state)
    assert state[0] is not w.__getstate__()[0]

    restored = Waypoint.__new__(Waypoint)
    restored.__setstate__(state)
    assert (restored.position, restored.velocity, restored.acceleration) == state
    assert restored.name == "" and restored.tags == []
    assert restored.origin.matrix == IDENTITY


def test_pickle_round_trip():
    w = Waypoint([0.1, 0.2], [0.3, 0.4])
    w.name = "lost"
    copy = pickle.loads(pickle.dumps(w))
    assert type(copy) is Waypoint
    assert (copy.position, copy.velocity, copy.acceleration) == ([0.1, 0.2], [0.3, 0.4], [0.0, 0.0])
    assert copy.name == ""


@pytest.mark.parametrize(
    "state, error",
    [
        (([0.1], [0.2]), IndexError),
        ((), IndexError),
        (("ab", [0.0], [0.0]), RuntimeError),
        (([0.0], ["x"], [0.0]), RuntimeError),
        (([0.0], [0.0], None), RuntimeError),
        ([[0.0], [0.0], [0.0]], TypeError),  # not a tuple
        (None, TypeError),
    ],
)
def test_setstate_errors(state, error):
    w = Waypoint.__new__(Waypoint)
    with pytest.raises(error):
        w.__setstate__(state)


def test_setstate_accepts_integers_and_ignores_extra_items():
    w = Waypoint.__new__(Waypoint)
    w.__setstate__(([1, 2], [0, 0], [0, 0], "extra"))
    assert w.position == [1.0, 2.0]


def test_waypoint_lives_as_long_as_python_holds_it():
    w = Waypoint([0.5])
    ref = weakref.ref(w)
    del w
    gc.collect()
    assert ref() is None


DOCS = {
    "class": "//! A joint-space waypoint with possible position, velocity, and/or\nacceleration "
    "values. !\n\nThe Waypoint class represents a point in the joint space of a robot\nwith "
    "associated position, velocity, and acceleration values.",
    "position": "//! The joint position at the waypoint.",
    "velocity": "//! The joint velocity at the waypoint.",
    "acceleration": "//! The joint acceleration at the waypoint.",
}


@pytest.mark.parametrize("member", DOCS)
def test_docstrings(member):
    doc = Waypoint.__doc__ if member == "class" else getattr(Waypoint, member).__doc__
    assert doc == DOCS[member]


def test_constructor_signatures_and_docs():
    doc = Waypoint.__init__.__doc__.replace(SUPPORTS_INDEX, "")
    assert (
        "__init__(self: tarvox.Waypoint, position: collections.abc.Sequence[typing.SupportsFloat]) -> None"
        in doc
    )
    assert (
        "//! Construct a waypoint with given position and velocity and zero\nacceleration. !\n\n"
        "Parameter ``position``:\n    The joint position to initialize the waypoint.\n\n"
        "Parameter ``velocity``:\n    The joint velocity to initialize the waypoint." in doc
    )
    assert "-> list[float]" in Waypoint.position.fget.__doc__
    assert (
        "is_within(self: tarvox.Waypoint, other: tarvox.Waypoint) -> bool"
        in Waypoint.is_within.__doc__
    )
