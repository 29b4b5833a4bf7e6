import gc
import pickle
import weakref

import pytest
from tarvox import CircularPath, Frame, LinearPath, Path, PathFollowingMotion, robots

A = Frame.from_translation(0.4, 0.0, 0.3)
B = Frame.from_translation(0.4, 0.2, 0.3)


@pytest.fixture
def path():
    return Path(LinearPath(A, B))


@pytest.fixture
def arm():
    return robots.UniversalUR5e()


# ---------------------------------------------------------------- constructors


@pytest.mark.parametrize(
    "make, name, has_robot, velocity",
    [
        (lambda p, r: PathFollowingMotion(p), "", False, 50.0),
        (lambda p, r: PathFollowingMotion(path=p, velocity=0.1), "", False, 0.1),
        (lambda p, r: PathFollowingMotion("weld", p, 0.05), "weld", False, 0.05),
        (lambda p, r: PathFollowingMotion(name="weld", path=p), "weld", False, 50.0),
        (lambda p, r: PathFollowingMotion(r, p), "", True, 50.0),
        (lambda p, r: PathFollowingMotion(robot=r, path=p, velocity=2), "", True, 2.0),
        (lambda p, r: PathFollowingMotion("weld", r, p, 0.3), "weld", True, 0.3),
        (lambda p, r: PathFollowingMotion(name="weld", robot=r, path=p), "weld", True, 50.0),
        (lambda p, r: PathFollowingMotion(None, p), "", False, 50.0),
    ],
)
def test_constructor_forms_and_defaults(path, arm, make, name, has_robot, velocity):
    motion = make(path, arm)
    assert motion.name == name
    assert motion.robot is (arm if has_robot else None)
    assert motion.robot_arm is (arm if has_robot else None)
    assert motion.velocity == velocity and motion.feasible_velocity == velocity
    assert motion.soft_failure is True and motion.check_collision is True
    assert motion.reference_config is None
    assert motion.path.segments == path.segments
    assert motion.path.length == path.length


@pytest.mark.parametrize(
    "segment", [LinearPath(A, B), CircularPath(A, 1.0, [0.4, 0.1, 0.3], [0, 0, 1])]
)
def test_a_segment_converts_to_a_one_segment_path(segment):
    motion = PathFollowingMotion(segment)
    assert len(motion.path.segments) == 1
    assert motion.path.segments[0] is segment
    motion.path = segment
    assert motion.path.segments[0] is segment


@pytest.mark.parametrize("args", [(), (None,), ("weld",), (A,), ("weld", "path"), (1.0, 2.0)])
def test_constructor_refuses_what_fits_no_overload(args):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        PathFollowingMotion(*args)


def test_negative_velocity_is_passed_on_unchanged(path):
    assert PathFollowingMotion(path, -1.0).velocity == -1.0


# ------------------------------------------------------------------ properties


@pytest.mark.parametrize(
    "name, value, read_back",
    [
        ("name", "other", "other"),
        ("velocity", 0.2, 0.2),
        ("feasible_velocity", 0.1, 0.1),
        ("soft_failure", False, False),
        ("check_collision", False, False),
        ("reference_config", [0, 1.5], [0.0, 1.5]),
        ("reference_config", None, None),
    ],
)
def test_properties_read_back_what_was_assigned(path, name, value, read_back):
    motion = PathFollowingMotion(path)
    setattr(motion, name, value)
    assert getattr(motion, name) == read_back


def test_robot_can_be_set_and_cleared(path, arm):
    motion = PathFollowingMotion(path)
    motion.robot = arm
    assert motion.robot is arm and motion.robot_arm is arm
    dual = robots.ABBYuMiIRB14000()
    motion.robot = dual
    assert motion.robot is dual and motion.robot_arm is None
    motion.robot = None
    assert motion.robot is None and motion.robot_arm is None
    with pytest.raises(AttributeError):
        motion.robot_arm = arm


def test_path_is_a_copy_of_the_segment_list(path):
    motion = PathFollowingMotion(path)
    motion.path = path
    path += Path(LinearPath(B, A))
    assert len(path.segments) == 2
    assert len(motion.path.segments) == 1
    assert motion.path.length == pytest.approx(0.2)


def test_path_view_refers_into_the_motion_keeps_it_alive_and_stays_safe(path):
    motion = PathFollowingMotion(path)
    ref = weakref.ref(motion)
    view = motion.path
    assert motion.path is view
    view += Path(LinearPath(B, A))  # extends the motion's own path
    assert len(motion.path.segments) == 2
    assert motion.path.length == pytest.approx(0.4)
    motion.path = Path()
    assert view.segments == []  # the view shows the motion's current path
    motion.path = path
    del motion
    gc.collect()
    assert ref() is not None
    assert len(view.segments) == 1
    assert view.position(0.1).translation == pytest.approx([0.4, 0.1, 0.3])
    del view
    gc.collect()
    assert ref() is None


def test_in_place_addition_on_the_property_keeps_the_motion_path(path):
    motion = PathFollowingMotion(path)
    motion.path += LinearPath(B, A)
    assert len(motion.path.segments) == 2


@pytest.mark.parametrize(
    "name, value",
    [
        ("path", None),
        ("path", 1),
        ("velocity", "fast"),
        ("robot", Frame()),
        ("reference_config", 1.0),
    ],
)
def test_wrong_types_are_refused(path, name, value):
    motion = PathFollowingMotion(path)
    with pytest.raises(TypeError):
        setattr(motion, name, value)


def test_docstrings():
    assert PathFollowingMotion.__doc__.startswith(
        "//! Represents a request for a Cartesian-space motion to be followed\n"
        "by the end-effector. !\n\nThe PathFollowingMotion class provides an interface for "
        "Cartesian-\nspace paths"
    )
    assert PathFollowingMotion.__doc__.endswith(
        "robot, path type, velocity, and additional settings for motion\n"
        "planning, such as collision checking and soft failure handling."
    )
    init = PathFollowingMotion.__init__.__doc__
    velocity = (
        "Parameter ``velocity``:\n    The desired velocity of the end-effector [m/s]. "
        "If not provided,\n    the robot will move as fast as possible while respecting "
        "velocity\n    limits."
    )
    assert init.count(velocity) == 4
    for brief in [
        "//! Construct a PathFollowingMotion with a given path type and\noptional velocity. !",
        "//! Construct a PathFollowingMotion with a name, path type, and\noptional velocity. !",
        "//! Construct a PathFollowingMotion with a robot, path type, and\noptional velocity. !",
        "//! Construct a PathFollowingMotion with a name, robot, path type, and\n"
        "optional velocity. !",
    ]:
        assert brief + "\n\nParameter ``" in init
    assert "Parameter ``path``:\n    The Cartesian path type to follow." in init
    assert "velocity: typing.SupportsFloat" in init and "= 50.0" in init
    docs = {
        "name": "//! The unique name of the motion.",
        "robot": "//! The robot for the motion (e.g. defines the kinematics and the\n"
        "joint limits).",
        "path": "//! The Cartesian path to follow.",
        "velocity": "//! The desired velocity of the end-effector [m/s].",
        "feasible_velocity": "//! The feasible velocity of the end-effector achieved after "
        "planning\n[m/s] (only used if soft_failure is true).",
        "soft_failure": "//! If true, the planner will adjust path velocity until a solution\n"
        "until velocity limits are satisfied.",
        "check_collision": "//! If true, the planner will check for collisions during the motion.",
        "reference_config": "//! Optional reference configuration for the start state of the\n"
        "motion.",
    }
    for name, text in docs.items():
        assert getattr(PathFollowingMotion, name).__doc__ == text, name
    assert not PathFollowingMotion.robot_arm.__doc__


def test_no_pickling(path):
    with pytest.raises(TypeError):
        pickle.dumps(PathFollowingMotion(path))
