import pickle

import pytest
import tarvox
from tarvox import CameraStream


@pytest.mark.parametrize("name, value", [("Color", 0), ("Depth", 1)])
def test_values(name, value):
    member = getattr(CameraStream, name)
    assert int(member) == value
    assert member.value == value
    assert CameraStream(value) == member
    assert getattr(tarvox, name) is member
    assert member != value  # only values of its own enumeration are equal
    assert hash(member) == value
    assert member.__getstate__() == value
    assert pickle.loads(pickle.dumps(member)) == member


def test_class():
    assert list(CameraStream.__members__) == ["Color", "Depth"]
    assert CameraStream.__doc__.startswith("//! Stream types of a camera. !\n\nThe `CameraStream`")
    assert tarvox.Color is CameraStream.Color
    assert CameraStream.Color != tarvox.JointType.Revolute
