import pickle

import pytest
import tarvox
from tarvox import JointType

VALUES = [
    ("Revolute", 0, "//!< A revolute joint that allows rotation."),
    ("Continuous", 1, "//!< A continuous joint that allows unlimited rotation."),
    ("Prismatic", 2, "//!< A prismatic joint that allows linear motion."),
    ("Fixed", 3, "//!< A fixed joint that does not allow any motion."),
]


@pytest.mark.parametrize("name, value, doc", VALUES)
def test_value(name, value, doc):
    member = getattr(JointType, name)
    assert int(member) == value
    assert member.value == value
    assert member.name == name
    assert JointType(value) == member
    assert JointType(value) is member or JointType(value) == member
    # exported into the module: the very same objects
    assert getattr(tarvox, name) is member
    assert JointType.__members__[name] is member
    # strict equality: only members of the same integer, never plain integers
    assert member != value
    assert not (member == value)
    for other_name, other_value, _ in VALUES:
        assert (member == getattr(JointType, other_name)) == (other_value == value)
    assert hash(member) == hash(JointType(value))
    # pickling through the integer state
    assert member.__getstate__() == value
    restored = pickle.loads(pickle.dumps(member))
    assert restored == member
    assert doc in JointType.__doc__


def test_class():
    assert list(JointType.__members__) == [name for name, _, _ in VALUES]
    assert JointType.__doc__.startswith("//! Types of joints that can be present in the robot.")
    assert int(JointType.Prismatic) == 2
    assert JointType(3) == JointType.Fixed
    assert JointType.Fixed != 3
    assert tarvox.Fixed is JointType.Fixed
    assert tarvox.Continuous is JointType.Continuous


def test_no_ordering():
    with pytest.raises(TypeError):
        JointType.Revolute < JointType.Fixed  # noqa: B015
