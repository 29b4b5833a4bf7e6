import os

import pytest
import tarvox

# Built with TARVOX_BUILD_TESTS; scripts/test always points TARVOX_TESTING_PATH at it.
if os.environ.get("TARVOX_TESTING_PATH"):
    import _tarvox_testing as testing
else:
    testing = pytest.importorskip("_tarvox_testing")


@pytest.mark.parametrize(
    "category, message, text",
    [
        (
            "frame",
            "Euler angles and quaternion input is conflicting.",
            "\n[tarvox.exception.frame]\n\tEuler angles and quaternion input is conflicting.\n",
        ),
        ("", "x", "\n[tarvox.exception.]\n\tx\n"),
        ("robot", "", "\n[tarvox.exception.robot]\n\t\n"),
    ],
)
def test_tarvox_error_carries_full_text(category, message, text):
    with pytest.raises(tarvox.exceptions.TarvoxError) as info:
        testing.throw_tarvox_error(category, message)
    assert type(info.value) is tarvox.exceptions.TarvoxError
    assert str(info.value) == text


def test_load_project_error_arrives_as_derived_type():
    with pytest.raises(tarvox.TarvoxError) as info:
        testing.throw_load_project_error("project", "cannot load")
    assert type(info.value) is tarvox.exceptions.TarvoxLoadProjectError
    assert str(info.value) == "\n[tarvox.exception.project]\n\tcannot load\n"


def test_other_native_errors_get_default_translation():
    with pytest.raises(RuntimeError) as info:
        testing.throw_runtime_error("plain")
    assert not isinstance(info.value, tarvox.TarvoxError)
    assert str(info.value) == "plain"
