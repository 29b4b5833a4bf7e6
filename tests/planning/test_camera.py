import gc
import weakref

import pytest
import tarvox
from tarvox import Camera, Element, Frame, Intrinsics


@pytest.fixture
def camera():
    return Camera(
        "D435",
        "wrist",
        Frame.from_translation(0.1, 0.2, 0.3),
        Intrinsics(600.0, 605.5, 320.0, 240.0, 640, 480),
    )


def test_constructor_stores_its_arguments(camera):
    assert isinstance(camera, Element)
    assert camera.model == "D435"
    assert camera.name == "wrist"
    assert camera.origin.translation == [0.1, 0.2, 0.3]
    assert camera.tags == []
    assert camera.intrinsics.__getstate__() == (600.0, 605.5, 320.0, 240.0, 640, 480)
    camera.model = "other"
    assert camera.model == "other"


@pytest.mark.parametrize(
    "args",
    [
        ("D435", "wrist", None, Intrinsics(1.0, 1.0, 1.0, 1.0, 1, 1)),
        ("D435", "wrist", Frame(), None),
        ("D435", 3, Frame(), Intrinsics(1.0, 1.0, 1.0, 1.0, 1, 1)),
        ("D435", "wrist", Intrinsics(1.0, 1.0, 1.0, 1.0, 1, 1), Frame()),
    ],
)
def test_constructor_refuses(args):
    with pytest.raises(TypeError):
        Camera(*args)


def test_intrinsics_are_a_view_of_the_camera(camera):
    view = camera.intrinsics
    assert camera.intrinsics is view
    view.width = 1280
    assert camera.intrinsics.width == 1280
    replacement = Intrinsics(1.0, 2.0, 3.0, 4.0, 5, 6)
    camera.intrinsics = replacement
    assert view.__getstate__() == (1.0, 2.0, 3.0, 4.0, 5, 6)  # copied into the same storage
    replacement.fx = 99.0
    assert camera.intrinsics.fx == 1.0
    with pytest.raises(TypeError):
        camera.intrinsics = None


def test_view_keeps_the_camera_alive():
    camera = Camera("D435", "wrist", Frame(), Intrinsics(600.0, 605.5, 320.0, 240.0, 640, 480))
    view = camera.intrinsics
    alive = weakref.ref(camera)
    del camera
    gc.collect()
    assert alive() is not None
    assert view.fx == 600.0
    del view
    gc.collect()
    assert alive() is None


def test_class_surface():
    assert Camera.__doc__.startswith("//! Camera element !\n\nThe Camera class extends the Element")
    assert Camera.__init__.__doc__.endswith("//! Default constructor.\n")
    assert Camera.model.__doc__ == "//! The model name of the camera"
    assert Camera.intrinsics.__doc__ == "//! The camera intrinsics"
    assert not hasattr(Camera, "__getstate__") or Camera.__getstate__ is object.__getstate__
    names = list(vars(tarvox))
    assert names.index("RobotArm") < names.index("Intrinsics") < names.index("Camera")
