import json
import math
import os
import pathlib
import pickle

import numpy as np
import pytest
import tarvox
from tarvox import Intrinsics

FIELDS = [
    ("focal_length_x", "fx", "//! The focal length along the x-axis [px]"),
    ("focal_length_y", "fy", "//! The focal length along the y-axis [px]"),
    ("optical_center_x", "cx", "//! The x-coordinate of the optical center [px]"),
    ("optical_center_y", "cy", "//! The y-coordinate of the optical center [px]"),
]


@pytest.fixture
def intrinsics():
    return Intrinsics(600.0, 605.5, 320.0, 240.0, 640, 480)


def test_printable_form_and_state(intrinsics):
    assert repr(intrinsics) == "<tarvox.Intrinsics fx=600 fy=605.5 cx=320 cy=240>"
    assert repr(Intrinsics(1.0 / 3.0, 1e-7, 123456789.0, -0.0, 1, 1)) == (
        "<tarvox.Intrinsics fx=0.333333 fy=1e-07 cx=1.23457e+08 cy=-0>"
    )
    state = intrinsics.__getstate__()
    assert state == (600.0, 605.5, 320.0, 240.0, 640, 480)
    assert [type(v) for v in state] == [float] * 4 + [int] * 2


@pytest.mark.parametrize("field, alias, doc", FIELDS)
def test_alias_is_the_same_field(intrinsics, field, alias, doc):
    setattr(intrinsics, alias, 1.25)
    assert getattr(intrinsics, field) == 1.25
    setattr(intrinsics, field, -7.5)
    assert getattr(intrinsics, alias) == -7.5
    assert getattr(Intrinsics, field).__doc__ == doc
    assert getattr(Intrinsics, alias).__doc__ == doc


def test_sizes_are_unsigned_64_bit(intrinsics):
    intrinsics.width = 2**64 - 1
    assert intrinsics.width == 2**64 - 1
    with pytest.raises(TypeError):
        intrinsics.height = -1
    with pytest.raises(TypeError):
        intrinsics.height = 480.0
    assert intrinsics.height == 480


@pytest.mark.parametrize(
    "args",
    [
        (600.0, 600.0, 320.0, 240.0, -1, 480),
        (600.0, 600.0, 320.0, 240.0, 640.0, 480),
        (600.0, 600.0, 320.0, 240.0, 640, 2**64),
        ("600", 600.0, 320.0, 240.0, 640, 480),
        (600.0, 600.0, 320.0, 240.0, 640),
    ],
)
def test_constructor_refuses(args):
    with pytest.raises(TypeError):
        Intrinsics(*args)


def test_as_matrix(intrinsics):
    matrix = intrinsics.as_matrix()
    assert matrix.shape == (3, 3)
    assert matrix.dtype == np.float64
    assert matrix.flags.f_contiguous
    assert matrix.flags.owndata
    np.testing.assert_array_equal(
        matrix, [[600.0, 0.0, 320.0], [0.0, 605.5, 240.0], [0.0, 0.0, 1.0]]
    )
    matrix[0, 0] = 1.0
    assert intrinsics.focal_length_x == 600.0
    assert intrinsics.as_matrix() is not intrinsics.as_matrix()
    assert Intrinsics.as_matrix.__doc__.startswith(
        "as_matrix(self: tarvox.Intrinsics) -> numpy.typing.NDArray[numpy.float64]"
    )


def test_pickling(intrinsics):
    copy = pickle.loads(pickle.dumps(intrinsics))
    assert copy is not intrinsics
    assert copy.__getstate__() == intrinsics.__getstate__()
    fresh = Intrinsics.__new__(Intrinsics)
    fresh.__setstate__((1.0, 2.0, 3.0, 4.0, 5, 6, "ignored"))
    assert fresh.__getstate__() == (1.0, 2.0, 3.0, 4.0, 5, 6)


@pytest.mark.parametrize(
    "state, error",
    [
        ((1.0, 2.0, 3.0, 4.0), IndexError),
        ((1.0, 2.0, 3.0, 4.0, 5, -6), RuntimeError),
        ((1.0, 2.0, 3.0, 4.0, 5.0, 6), RuntimeError),
        ((1.0, "2", 3.0, 4.0, 5, 6), RuntimeError),
        ([1.0, 2.0, 3.0, 4.0, 5, 6], TypeError),
        (None, TypeError),
    ],
)
def test_setstate_refuses(state, error):
    fresh = Intrinsics.__new__(Intrinsics)
    with pytest.raises(error):
        fresh.__setstate__(state)


@pytest.mark.parametrize("as_path", [str, pathlib.Path, os.fsencode])
def test_file_round_trip(tmp_path, as_path):
    original = Intrinsics(612.25, 611.0, 1.0 / 3.0, 239.5, 1280, 720)
    target = tmp_path / "camera.json"
    original.save(as_path(target))
    loaded = Intrinsics.load_from_file(as_path(target))
    assert loaded.__getstate__() == original.__getstate__()
    assert sorted(os.listdir(tmp_path)) == ["camera.json"]
    assert json.loads(target.read_text())["width"] == 1280


def test_save_replaces_the_file_atomically(tmp_path):
    target = tmp_path / "camera.json"
    Intrinsics(1.0, 2.0, 3.0, 4.0, 5, 6).save(target)
    Intrinsics(7.0, 8.0, 9.0, 10.0, 11, 12).save(target)
    assert Intrinsics.load_from_file(target).__getstate__() == (7.0, 8.0, 9.0, 10.0, 11, 12)
    bad = Intrinsics(math.inf, 8.0, 9.0, 10.0, 11, 12)
    with pytest.raises(tarvox.TarvoxError, match="camera.json"):
        bad.save(target)
    assert Intrinsics.load_from_file(target).fx == 7.0
    assert sorted(os.listdir(tmp_path)) == ["camera.json"]


@pytest.mark.parametrize(
    "text",
    [
        None,
        "",
        "{",
        "[600, 600, 320, 240, 640, 480]",
        '{"focal_length_x": 600, "focal_length_y": 600, "optical_center_x": 320}',
        '{"focal_length_x": NaN, "focal_length_y": 600, "optical_center_x": 320, '
        '"optical_center_y": 240, "width": 640, "height": 480}',
        '{"focal_length_x": 1e400, "focal_length_y": 600, "optical_center_x": 320, '
        '"optical_center_y": 240, "width": 640, "height": 480}',
        '{"focal_length_x": 600, "focal_length_y": 600, "optical_center_x": 320, '
        '"optical_center_y": 240, "width": -640, "height": 480}',
    ],
)
def test_bad_files_name_the_path(tmp_path, text):
    path = tmp_path / "bad intrinsics.json"
    if text is not None:
        path.write_text(text)
    with pytest.raises(tarvox.TarvoxError) as error:
        Intrinsics.load_from_file(path)
    assert str(path) in str(error.value)
    assert "[tarvox.exception.camera]" in str(error.value)


def test_class_surface():
    assert Intrinsics.__doc__ == (
        "//! Intrinsics of a camera !\n\nRepresents the intrinsic parameters of a camera, "
        "which include the\nfocal lengths, optical center coordinates, and image dimensions."
    )
    assert Intrinsics.load_from_file.__doc__.endswith(
        "//! Load an intrinsic calibration from a file\n"
    )
    assert "file: os.PathLike | str | bytes" in Intrinsics.save.__doc__
    assert Intrinsics.width.__doc__ == "//! The image width [px]"
    assert Intrinsics.height.__doc__ == "//! The image height [px]"
