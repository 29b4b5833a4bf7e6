import pickle

import pytest
from tarvox import Twist


def test_twist_has_constructor_only():
    t = Twist(1, 2, 3, 4, 5, 6)
    Twist(x=0.1, y=0.2, z=0.3, rx=0.4, ry=0.5, rz=0.6)
    for name in ("x", "rx", "linear"):
        assert not hasattr(t, name)
    assert Twist.__init__.__doc__.rstrip().endswith("//! Default constructor.")
    with pytest.raises(TypeError):
        Twist(1, 2, 3)
    with pytest.raises(TypeError):
        Twist(1, 2, 3, 4, 5, "6")
    with pytest.raises(TypeError):
        pickle.dumps(t)
