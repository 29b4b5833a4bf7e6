import gc
import json
import math
import os
import pathlib
import shutil
import sys
import weakref

import numpy as np
import pytest
import tarvox
from tarvox import Frame, JointType, RobotArm
from tarvox.exceptions import TarvoxError
from tarvox.robots import CustomRobot

Revolute, Continuous, Prismatic, Fixed = (
    JointType.Revolute,
    JointType.Continuous,
    JointType.Prismatic,
    JointType.Fixed,
)

DATA = pathlib.Path(__file__).resolve().parent.parent / "data" / "urdf"


# ------------------------------------------------------------------ helpers


def rot(axis, angle):
    """Rotation matrix about a unit axis (Rodrigues)."""
    x, y, z = np.asarray(axis, float) / np.linalg.norm(axis)
    k = np.array([[0, -z, y], [z, 0, -x], [-y, x, 0]])
    return np.eye(3) + math.sin(angle) * k + (1 - math.cos(angle)) * k @ k


def rpy(r, p, y):
    return rot([0, 0, 1], y) @ rot([0, 1, 0], p) @ rot([1, 0, 0], r)


def homogeneous(rotation=np.eye(3), translation=(0, 0, 0)):
    t = np.eye(4)
    t[:3, :3] = rotation
    t[:3, 3] = translation
    return t


def as_array(frame):
    return np.array(frame.matrix).reshape(4, 4)


def assert_frame(frame, expected, tol=1e-9):
    np.testing.assert_allclose(as_array(frame), expected, atol=tol, rtol=0)


def three_joint_arm():
    """Column about z at height 0.5, shoulder about y 0.1 above it, elbow about y
    0.4 ahead of the shoulder, and a tool 0.3 ahead of the elbow."""
    robot = CustomRobot([Revolute, Revolute, Revolute])
    robot.link_translations = [Frame(z=0.5), Frame(z=0.1), Frame(x=0.4)]
    robot.joint_axes = [[0, 0, 1], [0, 1, 0], [0, 1, 0]]
    robot.flange_to_tcp = Frame(x=0.3)
    return robot


def three_joint_tcp(q1, q2, q3):
    """The TCP of three_joint_arm, worked out by hand: the planar arm in the
    x-z plane of the column, turned about z by q1."""
    reach = 0.4 * math.cos(q2) + 0.3 * math.cos(q2 + q3)
    height = 0.6 - 0.4 * math.sin(q2) - 0.3 * math.sin(q2 + q3)
    position = (reach * math.cos(q1), reach * math.sin(q1), height)
    return homogeneous(rot([0, 0, 1], q1) @ rot([0, 1, 0], q2 + q3), position)


CONFIGS = [(0.0, 0.0, 0.0), (0.3, -0.7, 1.1), (-1.2, 0.4, -0.5), (2.5, 1.0, 0.2)]


# ------------------------------------------------------- construction, members


def test_class_and_docstrings():
    assert CustomRobot.__bases__ == (RobotArm,)
    assert CustomRobot.__module__ == "tarvox.robots"
    assert CustomRobot.__doc__ == (
        "//! A custom robot arm that can be loaded from a URDF file. !\n\nThe `CustomRobot` "
        "class extends the `RobotArm` class and provides the\nfunctionality to load a robot's "
        "configuration from a URDF (Unified\nRobot Description Format) file. It also includes "
        "methods for handling\ninverse kinematics and filtering relevant configurations."
    )
    docs = {
        "child": "//! Possible child robot.",
        "joint_axes": "//! Axes of the joints in the robot.",
        "joint_names": "//! Names of the joints in the robot.",
        "config_joint_names": "//! Names of the joints corresponding to a specific joint\n"
        "configuration.",
    }
    for name, doc in docs.items():
        assert getattr(CustomRobot, name).__doc__ == doc
    assert "FixedSize(3)" in CustomRobot.joint_axes.fget.__doc__
    assert "collections.abc.Sequence[tarvox.JointType]" in CustomRobot.__init__.__doc__

    load = CustomRobot.load_from_urdf_file
    assert load.__doc__.startswith(
        "load_from_urdf_file(file: os.PathLike | str | bytes, base_link: str = 'base_link', "
        "end_link: str = 'flange') -> tarvox.robots.CustomRobot\n"
    )
    assert load.__doc__.endswith(
        "//! Load the robot from a URDF file !\n\nLoads a custom robot from a *.urdf file, and "
        "sets the robot arm to the\nkinematic chain between the given base_link and the "
        "end_link.\n\nParameter ``file``:\n    The path to the URDF file.\n\nParameter "
        "``base_link``:\n    The name of the base link in the URDF.\n\nParameter ``end_link``:\n"
        "    The name of the end link in the URDF.\n\nReturns:\n    A shared pointer to the "
        "loaded robot.\n"
    )


def test_member_registration_order():
    own = [name for name in CustomRobot.__dict__ if not name.startswith("_")]
    assert own == [
        "child",
        "link_translations",
        "joint_axes",
        "joint_names",
        "config_joint_names",
        "map_dofs_to_joints",
        "map_joints_to_dofs",
        "load_from_urdf_file",
    ]


@pytest.mark.parametrize(
    "types",
    [
        [Revolute, Fixed, Prismatic, Continuous],
        (Revolute, Fixed, Prismatic, Continuous),
        (t for t in [Revolute, Fixed, Prismatic, Continuous]),  # a generator is taken too
    ],
)
def test_built_from_joint_types(types):
    robot = CustomRobot(joint_types=types)
    assert isinstance(robot, CustomRobot) and isinstance(robot, RobotArm)
    assert robot.joint_types == [Revolute, Fixed, Prismatic, Continuous]
    # The robot-level operation lists the degrees of freedom, as for every arm.
    assert tarvox.Robot.joint_types.fget(robot) == [Revolute, Prismatic, Continuous]
    assert robot.number_joints == 4
    assert robot.degrees_of_freedom == 3
    assert robot.joint_names == ["joint_1", "joint_2", "joint_3", "joint_4"]
    assert robot.config_joint_names == ["joint_1", "joint_3", "joint_4"]
    assert robot.map_joints_to_dofs == [0, -1, 1, 2]
    assert robot.map_dofs_to_joints == [0, 2, 3]
    assert robot.joint_axes == [[0.0, 0.0, 1.0]] * 4
    assert [f.matrix for f in robot.link_translations] == [Frame().matrix] * 4
    assert robot.child is None
    # The documented defaults, one per degree of freedom.
    assert robot.min_position == pytest.approx([-math.pi, -1.0, -2 * math.pi])
    assert robot.max_position == pytest.approx([math.pi, 1.0, 2 * math.pi])
    assert robot.max_velocity == pytest.approx([math.pi, 1.0, math.pi])
    # Acceleration and jerk by the catalogue's rule: 4/s and 25/s.
    assert robot.max_acceleration == pytest.approx([4 * math.pi, 4.0, 4 * math.pi])
    assert robot.max_jerk == pytest.approx([100 * math.pi, 100.0, 100 * math.pi])
    assert robot.default_position == [0.0, 0.0, 0.0]


@pytest.mark.parametrize(
    "args, error",
    [
        (([0, 1],), TypeError),  # no conversion from integers to JointType
        (("Revolute",), TypeError),  # a text is not a list of joint types
        ((Revolute,), TypeError),
        ((), TypeError),
        (([],), TarvoxError),  # an arm needs at least one joint
        (([Revolute, JointType(42)],), TarvoxError),  # values that name no joint type
        (([JointType(-1)],), TarvoxError),
    ],
)
def test_constructor_refuses(args, error):
    with pytest.raises(error):
        CustomRobot(*args)


def test_child():
    robot, other = CustomRobot([Revolute]), CustomRobot([Prismatic])
    assert robot.child is None
    robot.child = other
    assert robot.child is other
    robot.child = None
    assert robot.child is None
    with pytest.raises(TypeError):
        robot.child = Frame()
    assert robot.child is None


def test_child_keeps_the_arm_alive():
    robot = CustomRobot([Revolute])
    robot.child = CustomRobot([Prismatic, Revolute])
    gc.collect()
    assert robot.child.degrees_of_freedom == 2
    assert isinstance(robot.child, CustomRobot)


def test_child_may_not_form_a_cycle():
    a, b, c = CustomRobot([Revolute]), CustomRobot([Revolute]), CustomRobot([Revolute])
    with pytest.raises(TarvoxError, match="own child"):
        a.child = a
    assert a.child is None
    a.child = b
    b.child = c
    with pytest.raises(TarvoxError):
        c.child = a  # a -> b -> c -> a
    assert c.child is None
    with pytest.raises(TarvoxError):
        b.child = a  # a -> b -> a
    assert b.child is c
    c.child = CustomRobot([Fixed, Revolute])  # a longer chain without a loop is fine
    assert a.child.child.child.joint_types == [Fixed, Revolute]


def test_joint_axes():
    robot = CustomRobot([Revolute, Prismatic])
    robot.joint_axes = [[0, 0, 1], (1, 0, 0.5)]
    assert robot.joint_axes == [[0.0, 0.0, 1.0], [1.0, 0.0, 0.5]]
    robot.joint_axes = ((0, 1, 0),)
    assert robot.joint_axes == [[0.0, 1.0, 0.0]]
    for bad in ([[0, 1]], [[0, 0, 0, 1]], [[0, "1", 0]], [0, 0, 1], [[None, 0, 1]]):
        with pytest.raises(TypeError):
            robot.joint_axes = bad
        assert robot.joint_axes == [[0.0, 1.0, 0.0]]


@pytest.mark.parametrize("name", ["map_joints_to_dofs", "map_dofs_to_joints"])
def test_index_maps_take_32_bit_integers(name):
    robot = CustomRobot([Revolute, Revolute])
    setattr(robot, name, (-1, 2147483647, -2147483648))
    assert getattr(robot, name) == [-1, 2147483647, -2147483648]
    for bad in ([2147483648], [-2147483649], [1.0], ["1"], 3):
        with pytest.raises(TypeError):
            setattr(robot, name, bad)
        assert getattr(robot, name) == [-1, 2147483647, -2147483648]


@pytest.mark.parametrize(
    "name, value",
    [
        ("joint_names", ["a", "b"]),
        ("config_joint_names", ["a", "b"]),
        ("map_joints_to_dofs", [1, 0]),
        ("map_dofs_to_joints", [1, 0]),
        ("joint_axes", [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]),
    ],
)
def test_lists_are_copied_on_read(name, value):
    robot = CustomRobot([Revolute, Revolute])
    setattr(robot, name, value)
    read = getattr(robot, name)
    assert read == value and read is not getattr(robot, name)
    read.append(read[0])
    read[0] = read[1]
    if name == "joint_axes":
        getattr(robot, name)[0][0] = 7.0
    assert getattr(robot, name) == value
    value.append(value[0])
    assert len(getattr(robot, name)) == 2  # the assigned list was copied too


def test_names_are_texts():
    robot = CustomRobot([Revolute])
    robot.joint_names = ("shoulder",)
    assert robot.joint_names == ["shoulder"]
    with pytest.raises(TypeError):
        robot.joint_names = [1]
    for bad in ("shoulder", None, [b"shoulder", 1]):
        with pytest.raises(TypeError):
            robot.config_joint_names = bad
    assert robot.joint_names == ["shoulder"]
    assert robot.config_joint_names == ["joint_1"]


def test_link_translations_assignment():
    robot = CustomRobot([Revolute, Revolute])
    robot.link_translations = (Frame(x=1), Frame(y=2, c=0.5))
    frames = robot.link_translations
    assert isinstance(frames, list) and len(frames) == 2
    assert frames[0].translation == [1.0, 0.0, 0.0]
    assert frames[1].matrix == Frame(y=2, c=0.5).matrix
    frames.append(Frame())
    assert len(robot.link_translations) == 2
    for bad in ([Frame(), 1], [None], Frame()):
        with pytest.raises(TypeError):
            robot.link_translations = bad
        assert robot.link_translations[0].translation == [1.0, 0.0, 0.0]


def test_link_translation_views_outlive_a_replacement():
    robot = CustomRobot([Revolute, Revolute, Revolute])
    robot.link_translations = [Frame(x=i + 1) for i in range(3)]
    views = robot.link_translations
    # Replace the list repeatedly and churn the allocator: the old views must
    # keep reading the frames they were taken from, never released storage.
    for n in range(50):
        robot.link_translations = [Frame(y=n, z=k) for k in range(3)]
        filler = [Frame(x=-n) for _ in range(20)]
        del filler
    assert [v.translation for v in views] == [[1.0, 0.0, 0.0], [2.0, 0.0, 0.0], [3.0, 0.0, 0.0]]
    assert robot.link_translations[2].translation == [0.0, 49.0, 2.0]


def test_link_translation_view_keeps_the_robot_alive():
    robot = CustomRobot([Revolute, Revolute])
    robot.link_translations = [Frame(x=1), Frame(x=2)]
    view = robot.link_translations[1]
    ref = weakref.ref(robot)
    del robot
    gc.collect()
    assert ref() is not None
    assert view.translation == [2.0, 0.0, 0.0]
    del view
    gc.collect()
    assert ref() is None


def test_reading_link_translations_again_takes_no_further_references():
    # A frame still held from an earlier read comes back as the same object; a
    # read must not pile up further references to the robot on it.
    robot = CustomRobot([Revolute, Revolute])
    view = robot.link_translations[0]
    before = sys.getrefcount(robot)
    for _ in range(100):
        assert robot.link_translations[0] is view
    gc.collect()
    assert sys.getrefcount(robot) == before
    ref = weakref.ref(robot)
    del robot
    gc.collect()
    assert ref() is not None
    del view
    gc.collect()
    assert ref() is None


# ---------------------------------------------------------------- kinematics


@pytest.mark.parametrize("q", CONFIGS)
def test_forward_kinematics_of_a_three_joint_arm(q):
    assert_frame(three_joint_arm().calculate_tcp(list(q)), three_joint_tcp(*q))


@pytest.mark.parametrize("q", CONFIGS[1:])
def test_changing_joint_axes_changes_the_kinematics(q):
    robot = three_joint_arm()
    before = as_array(robot.calculate_tcp(list(q)))
    # Turning the two pitch axes round is the same as turning their angles round.
    robot.joint_axes = [[0, 0, 1], [0, -1, 0], [0, -1, 0]]
    assert_frame(robot.calculate_tcp(list(q)), three_joint_tcp(q[0], -q[1], -q[2]))
    # A column about x instead of z.
    robot.joint_axes = [[1, 0, 0], [0, 1, 0], [0, 1, 0]]
    q1, q2, q3 = q
    reach = 0.4 * math.cos(q2) + 0.3 * math.cos(q2 + q3)
    height = 0.6 - 0.4 * math.sin(q2) - 0.3 * math.sin(q2 + q3)
    expected = homogeneous(rot([1, 0, 0], q1), [0, 0, 0.5]) @ homogeneous(
        rot([0, 1, 0], q2 + q3), [reach, 0, height - 0.5]
    )
    assert_frame(robot.calculate_tcp(list(q)), expected)
    assert not np.allclose(as_array(robot.calculate_tcp(list(q))), before)


@pytest.mark.parametrize("scale", [1e200, 1e-9, 1e300])
def test_joint_axes_of_any_finite_length(scale, tmp_path):
    # The squared length of a 1e200-long axis overflows: it became a zero axis
    # (every joint angle then left the TCP in place).
    q = [0.3, -0.7, 1.1]
    robot = three_joint_arm()
    robot.joint_axes = [[0, 0, scale], [0, scale, 0], [0, scale, 0]]
    assert_frame(robot.calculate_tcp(q), three_joint_tcp(*q))
    path = tmp_path / "long_axis.urdf"
    path.write_text(
        (DATA / "three_joint_arm.urdf").read_text().replace('xyz="0 0 1"', f'xyz="0 0 {scale!r}"')
    )
    assert f'xyz="0 0 {scale!r}"' in path.read_text()
    loaded = CustomRobot.load_from_urdf_file(path)
    assert_frame(loaded.calculate_tcp(q), urdf_arm_expected(q))


def test_changing_translations_and_maps_changes_the_kinematics():
    robot = three_joint_arm()
    q = [0.3, -0.7, 1.1]
    robot.link_translations = [Frame(z=0.5), Frame(z=0.1), Frame(x=0.6)]
    expected = three_joint_tcp(*q)
    expected[:3, 3] += rot([0, 0, 1], q[0]) @ rot([0, 1, 0], q[1]) @ [0.2, 0, 0]
    assert_frame(robot.calculate_tcp(q), expected)

    robot.link_translations = [Frame(z=0.5), Frame(z=0.1), Frame(x=0.4)]
    robot.map_joints_to_dofs = [1, 0, 2]  # the first value now drives the shoulder
    robot.map_dofs_to_joints = [1, 0, 2]
    assert_frame(robot.calculate_tcp(q), three_joint_tcp(q[1], q[0], q[2]))


def test_fixed_and_prismatic_joints():
    # A slide along x on a column, with a fixed 90 degree turn about z between
    # the slide and a final revolute joint about x.
    robot = CustomRobot([Revolute, Prismatic, Fixed, Revolute])
    robot.link_translations = [Frame(z=1), Frame(x=0.2), Frame(c=math.pi / 2), Frame(x=0.1)]
    robot.joint_axes = [[0, 0, 1], [2, 0, 0], [0, 0, 0], [1, 0, 0]]  # fixed joint: axis unused
    q1, d, q4 = 0.4, 0.25, -0.3
    expected = (
        homogeneous(rot([0, 0, 1], q1), [0, 0, 1])
        @ homogeneous(translation=[0.2 + d, 0, 0])
        @ homogeneous(rot([0, 0, 1], math.pi / 2))
        @ homogeneous(rot([1, 0, 0], q4), [0.1, 0, 0])
    )
    assert_frame(robot.calculate_tcp([q1, d, q4]), expected)
    assert len(robot.link_frames) == robot.number_joints + 1


def test_joint_values_of_the_wrong_length_are_refused():
    robot = three_joint_arm()
    for q in ([0.0, 0.0], [0.0] * 4, [0.0, float("nan"), 0.0]):
        with pytest.raises(TarvoxError):
            robot.calculate_tcp(q)


@pytest.mark.parametrize(
    "name, value, reason",
    [
        ("link_translations", [Frame(), Frame()], "link_translations"),
        ("joint_axes", [[0, 0, 1], [0, 1, 0]], "joint_axes"),
        ("joint_axes", [[0, 0, 1], [0, 0, 0], [0, 1, 0]], r"joint_axes\[1\] is zero"),
        (
            "joint_axes",
            [[0, 0, 1], [0, float("inf"), 0], [0, 1, 0]],
            r"joint_axes\[1\] is not finite",
        ),
        ("map_joints_to_dofs", [0, 1, 3], "out of range"),
        ("map_joints_to_dofs", [0, 1, -2], "out of range"),
        ("map_joints_to_dofs", [0, 1], "map_joints_to_dofs"),
        ("map_joints_to_dofs", [0, 0, 2], "map_dofs_to_joints"),
        ("map_joints_to_dofs", [0, -1, 2], "map_joints_to_dofs"),
        ("map_dofs_to_joints", [0, 1], "degrees of freedom"),
        ("map_dofs_to_joints", [0, 1, 5], "out of range"),
        ("map_dofs_to_joints", [0, 1, -1], "out of range"),
        ("map_dofs_to_joints", [1, 0, 2], "map_joints_to_dofs"),
    ],
)
def test_inconsistent_description_is_an_error_where_used(name, value, reason):
    robot = three_joint_arm()
    setattr(robot, name, value)  # storing is allowed ...
    with pytest.raises(TarvoxError, match=reason):
        robot.calculate_tcp([0.1, 0.2, 0.3])  # ... using is not
    with pytest.raises(TarvoxError):
        robot.inverse_kinematics(Frame(x=0.5, z=0.6), [0.0, 0.0, 0.0])


def test_a_fixed_joint_cannot_have_a_degree_of_freedom():
    robot = CustomRobot([Revolute, Fixed])
    robot.map_joints_to_dofs = [-1, 0]
    robot.map_dofs_to_joints = [1]
    with pytest.raises(TarvoxError, match="fixed"):
        robot.calculate_tcp([0.0])


def test_the_maps_cannot_drop_a_degree_of_freedom():
    # The degrees of freedom are those the robot was made with: a moving joint
    # that maps to -1 leaves one degree of freedom without a joint.
    robot = three_joint_arm()
    robot.map_joints_to_dofs = [0, 1, -1]
    robot.map_dofs_to_joints = [0, 1]
    with pytest.raises(TarvoxError, match="degrees of freedom"):
        robot.calculate_tcp([0.3, -0.7])
    robot.map_dofs_to_joints = [0, 1, 2]
    with pytest.raises(TarvoxError, match="map_joints_to_dofs"):
        robot.calculate_tcp([0.3, -0.7, 1.1])


def test_inverse_kinematics_round_trip_on_the_hand_built_arm():
    robot = three_joint_arm()
    rng = np.random.default_rng(3)
    for _ in range(20):
        q = list(rng.uniform(-1.2, 1.2, 3))
        target = robot.calculate_tcp(q)
        solution = robot.inverse_kinematics(target, [v + 0.05 for v in q])
        assert solution is not None
        assert_frame(robot.calculate_tcp(solution), as_array(target), tol=1e-6)
    assert robot.inverse_kinematics(Frame(x=5.0)) is None  # out of reach


# ------------------------------------------------------------------- URDF files


def urdf_arm_expected(q):
    """three_joint_arm.urdf between base_link and flange: the hand-built arm with
    the flange turned by +90 degrees about y."""
    return three_joint_tcp(*q) @ homogeneous(rot([0, 1, 0], math.pi / 2))


@pytest.mark.parametrize("kind", ["path", "str", "bytes"])
def test_load_with_default_link_names(kind):
    path = DATA / "three_joint_arm.urdf"
    file = {"path": path, "str": str(path), "bytes": os.fsencode(path)}[kind]
    robot = CustomRobot.load_from_urdf_file(file)
    assert type(robot) is CustomRobot and isinstance(robot, RobotArm)
    assert robot.model == "three_joint_arm"
    assert robot.number_joints == 4 and robot.degrees_of_freedom == 3
    assert robot.joint_types == [Revolute, Revolute, Revolute, Fixed]
    assert robot.joint_names == ["joint_1", "joint_2", "joint_3", "flange_joint"]
    assert robot.config_joint_names == ["joint_1", "joint_2", "joint_3"]
    assert robot.map_joints_to_dofs == [0, 1, 2, -1]
    assert robot.map_dofs_to_joints == [0, 1, 2]
    assert robot.joint_axes[:3] == [[0.0, 0.0, 1.0], [0.0, 1.0, 0.0], [0.0, 1.0, 0.0]]
    assert [f.translation for f in robot.link_translations] == [
        [0.0, 0.0, 0.5],
        [0.0, 0.0, 0.1],
        [0.4, 0.0, 0.0],
        [0.3, 0.0, 0.0],
    ]
    # Limits taken over from the file.
    assert robot.min_position == [-3.0, -2.0, -2.5]
    assert robot.max_position == [3.0, 2.5, 2.0]
    assert robot.max_velocity == [2.0, 1.5, 3.0]
    assert robot.max_acceleration == pytest.approx([8.0, 6.0, 12.0])
    assert robot.max_jerk == pytest.approx([200.0, 150.0, 300.0])
    assert robot.default_position == [0.0, 0.0, 0.0]
    for q in CONFIGS:
        assert_frame(robot.calculate_tcp(list(q)), urdf_arm_expected(q))


def test_load_other_links_by_keyword_and_on_an_instance():
    robot = CustomRobot([Revolute])
    inner = robot.load_from_urdf_file(
        file=DATA / "three_joint_arm.urdf", base_link="link_1", end_link="link_3"
    )
    assert inner is not robot
    assert inner.joint_names == ["joint_2", "joint_3"]
    from_world = CustomRobot.load_from_urdf_file(DATA / "three_joint_arm.urdf", b"world")
    assert from_world.joint_names[0] == "world_to_base"
    q = [0.3, -0.7, 1.1]
    assert_frame(
        from_world.calculate_tcp(q), homogeneous(translation=[1, 0, 0]) @ urdf_arm_expected(q)
    )


def test_load_fixed_continuous_and_prismatic_joints():
    robot = CustomRobot.load_from_urdf_file(DATA / "mixed_joints.urdf", "root", "tool")
    assert robot.joint_types == [Continuous, Fixed, Prismatic, Revolute]
    assert robot.joint_names == ["spin", "offset", "slide", "wrist"]
    assert robot.config_joint_names == ["spin", "slide", "wrist"]
    assert robot.map_joints_to_dofs == [0, -1, 1, 2]
    assert robot.map_dofs_to_joints == [0, 2, 3]
    assert robot.joint_axes[2] == [1.0, 0.0, 0.0]  # "2 0 0", normalised
    # A continuous joint keeps the bounded default range; a velocity of 0 in the
    # file means "not given".
    assert robot.min_position == pytest.approx([-2 * math.pi, 0.0, -1.0])
    assert robot.max_position == pytest.approx([2 * math.pi, 0.4, 1.0])
    assert robot.max_velocity == pytest.approx([math.pi, 0.25, math.pi])
    assert robot.default_position == [0.0, 0.0, 0.0]
    q1, d, q3 = 1.0, 0.3, -0.5
    expected = (
        homogeneous(rot([0, 0, 1], q1), [0, 0, 0.2])
        @ homogeneous(translation=[0.1, 0, 0])
        @ homogeneous(rot([0, 0, 1], math.pi / 2), [0, 0, 0.05])
        @ homogeneous(translation=[d, 0, 0])
        @ homogeneous(rot([1, 0, 0], q3), [0, 0, 0.1])
    )
    assert_frame(robot.calculate_tcp([q1, d, q3]), expected)


def test_load_from_a_path_that_is_not_utf8(tmp_path):
    name = os.fsencode(tmp_path) + b"/arm-\xff.urdf"
    shutil.copyfile(DATA / "three_joint_arm.urdf", name)
    robot = CustomRobot.load_from_urdf_file(name)
    assert robot.degrees_of_freedom == 3


@pytest.mark.parametrize(
    "file, links, reason",
    [
        ("no_such_file.urdf", (), "the file does not exist"),
        (".", (), "the path is a directory"),
        ("malformed.urdf", (), "not a valid URDF description"),
        ("missing_link.urdf", (), r"not a valid URDF description .*link_1"),
        ("floating_joint.urdf", (), "joint 'free_flyer' in the chain is floating"),
        ("planar_joint.urdf", (), "joint 'table' in the chain is planar"),
        ("zero_axis.urdf", (), "joint 'joint_1' has a zero or non-finite axis"),
        ("three_joint_arm.urdf", ("base",), "base link 'base' is not in the description"),
        (
            "three_joint_arm.urdf",
            ("base_link", "tool0"),
            "end link 'tool0' is not in the description",
        ),
        ("three_joint_arm.urdf", ("link_2", "link_1"), "does not lie below base link 'link_2'"),
        ("three_joint_arm.urdf", ("flange", "flange"), "does not lie below base link 'flange'"),
        ("mixed_joints.urdf", ("link_b", "camera"), "end link 'camera' does not lie below"),
        (
            "mixed_joints.urdf",
            ("link_a", "link_b"),
            "no movable joint lies between base link 'link_a' and end link 'link_b'",
        ),
    ],
)
def test_load_errors_name_the_file_and_the_reason(file, links, reason):
    path = DATA / file
    with pytest.raises(TarvoxError, match=reason) as info:
        CustomRobot.load_from_urdf_file(path, *links)
    assert f"'{path}'" in str(info.value)
    assert str(info.value).startswith("\n[tarvox.exception.urdf]\n\tcannot load URDF file")


@pytest.mark.parametrize(
    "args",
    [
        (42,),
        (None,),
        (DATA / "three_joint_arm.urdf", 5),
        (DATA / "three_joint_arm.urdf", "base_link", None),
    ],
)
def test_load_refuses_arguments_of_the_wrong_type(args):
    with pytest.raises(TypeError):
        CustomRobot.load_from_urdf_file(*args)


def test_unreadable_file(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    path = tmp_path / "locked.urdf"
    shutil.copyfile(DATA / "three_joint_arm.urdf", path)
    path.chmod(0)
    with pytest.raises(TarvoxError, match="cannot be opened"):
        CustomRobot.load_from_urdf_file(path)


# ------------------------------------------------------- hostile URDF files
# Each is loaded in a fresh interpreter with a time limit: a regression (a crash
# in the XML parser, a read that never ends) then fails instead of taking the
# test run down or hanging it.


def deep_urdf(path):
    arm = (DATA / "three_joint_arm.urdf").read_text()
    depth = 100_000
    nested = "<x>" * depth + "</x>" * depth
    path.write_text(arm.replace('<link name="link_1"/>', f'<link name="link_1">{nested}</link>', 1))
    assert nested in path.read_text()
    return path


def oversize_urdf(path):
    shutil.copyfile(DATA / "three_joint_arm.urdf", path)
    with open(path, "r+b") as f:  # sparse: takes no room on disk
        f.truncate(65 * 2**20)
    return path


def fifo(path):
    os.mkfifo(path)
    return path


HOSTILE_URDF = [
    ("deep.urdf", deep_urdf, "nested more than 256 levels deep"),
    ("big.urdf", oversize_urdf, "the file is larger than 64 MiB"),
    ("fifo.urdf", fifo, "not a regular file"),
    ("/dev/zero", None, "not a regular file"),
]


@pytest.mark.parametrize("name, make, reason", HOSTILE_URDF, ids=[c[0] for c in HOSTILE_URDF])
def test_hostile_urdf_files_are_refused(tmp_path, run_python, name, make, reason):
    path = make(tmp_path / name) if make else pathlib.Path(name)
    code = (
        "import sys, tarvox.robots\n"
        "try:\n"
        "    tarvox.robots.CustomRobot.load_from_urdf_file(sys.argv[1])\n"
        "except tarvox.TarvoxError as e:\n"
        "    print(e)\n"
    )
    done = run_python(code, timeout=120, args=[str(path)])
    assert done.returncode == 0, done.stderr.decode()
    out = done.stdout.decode()
    assert "cannot load URDF file '" + str(path) + "'" in out and reason in out, out


def test_malformed_xml_names_the_line(tmp_path):
    with pytest.raises(TarvoxError, match=r"malformed XML at line 12: mismatched tag"):
        CustomRobot.load_from_urdf_file(DATA / "malformed.urdf")


# ------------------------------------------------- catalogue chains as URDF files


def catalogue():
    for candidate in (
        pathlib.Path(__file__).resolve().parents[2] / "core" / "data" / "catalogue.json",
        pathlib.Path("/work/shared/robot-data/catalogue.json"),
    ):
        if candidate.is_file():
            return json.loads(candidate.read_text())
    return None


CATALOGUE = catalogue()
SINGLE_ARMS = sorted(name for name, model in (CATALOGUE or {}).items() if model["joints"])


def write_urdf(model, path):
    """A URDF with the model's chain from base_link to flange (a fixed joint
    carries the flange frame)."""

    def origin(xyz, rpy):
        return '<origin xyz="%r %r %r" rpy="%r %r %r"/>' % (*xyz, *rpy)

    joints = model["joints"]
    links = ["base_link"] + [f"link_{i + 1}" for i in range(len(joints))] + ["flange"]
    text = ['<?xml version="1.0"?>', '<robot name="%s">' % model["model"]]
    text += ['  <link name="%s"/>' % link for link in links]
    for i, joint in enumerate(joints):
        limit = (
            '<limit effort="1" velocity="%r"/>' % joint["max_velocity"]
            if joint["type"] == "continuous"
            else '<limit lower="%r" upper="%r" effort="1" velocity="%r"/>'
            % (joint["lower"], joint["upper"], joint["max_velocity"])
        )
        text.append(
            '  <joint name="%s" type="%s"><parent link="%s"/><child link="%s"/>%s'
            '<axis xyz="%r %r %r"/>%s</joint>'
            % (
                joint["name"],
                joint["type"],
                links[i],
                links[i + 1],
                origin(joint["origin_xyz"], joint["origin_rpy"]),
                *joint["axis"],
                limit,
            )
        )
    flange = model["flange"]
    text.append(
        '  <joint name="flange_joint" type="fixed"><parent link="%s"/>'
        '<child link="flange"/>%s</joint>'
        % (links[-2], origin(flange["origin_xyz"], flange["origin_rpy"]))
    )
    text.append("</robot>")
    path.write_text("\n".join(text))
    return path


def chain_forward(model, q):
    """The flange pose computed directly from the model's joint chain."""
    t = np.eye(4)
    for joint, value in zip(model["joints"], q):
        t = t @ homogeneous(rpy(*joint["origin_rpy"]), joint["origin_xyz"])
        t = t @ homogeneous(rot(joint["axis"], value))
    flange = model["flange"]
    return t @ homogeneous(rpy(*flange["origin_rpy"]), flange["origin_xyz"])


def random_configs(model, count, seed):
    rng = np.random.default_rng(seed)
    low = [j["lower"] if j["lower"] is not None else -math.pi for j in model["joints"]]
    high = [j["upper"] if j["upper"] is not None else math.pi for j in model["joints"]]
    # Stay a little inside the limits, so that a round trip need not touch them.
    return [list(rng.uniform(np.add(low, 0.05), np.subtract(high, 0.05))) for _ in range(count)]


needs_catalogue = pytest.mark.skipif(CATALOGUE is None, reason="robot data not found")


@needs_catalogue
@pytest.mark.parametrize("name", SINGLE_ARMS)
def test_catalogue_chain_as_urdf_matches_the_model(name, tmp_path):
    model = CATALOGUE[name]
    robot = CustomRobot.load_from_urdf_file(write_urdf(model, tmp_path / f"{name}.urdf"))
    assert robot.degrees_of_freedom == model["dof"]
    assert robot.config_joint_names == [j["name"] for j in model["joints"]]
    assert robot.max_velocity == pytest.approx([j["max_velocity"] for j in model["joints"]])
    catalogue_class = getattr(tarvox.robots, name, None)
    reference = catalogue_class() if catalogue_class is not None else None
    for q in random_configs(model, 10, seed=len(name)):
        tcp = robot.calculate_tcp(q)
        assert_frame(tcp, chain_forward(model, q), tol=1e-9)
        if reference is not None:
            assert_frame(tcp, as_array(reference.calculate_tcp(q)), tol=1e-9)


@needs_catalogue
@pytest.mark.parametrize("name", SINGLE_ARMS)
def test_catalogue_chain_as_urdf_inverse_kinematics_round_trip(name, tmp_path):
    model = CATALOGUE[name]
    robot = CustomRobot.load_from_urdf_file(write_urdf(model, tmp_path / f"{name}.urdf"))
    rng = np.random.default_rng(7)
    configs = random_configs(model, 10, seed=11)
    far_references = random_configs(model, 5, seed=13)
    catalogue_class = getattr(tarvox.robots, name, None)
    reference_arm = catalogue_class() if catalogue_class is not None else None
    for i, q in enumerate(configs):
        target = robot.calculate_tcp(q)
        # Half of the references lie near the configuration, half anywhere.
        reference = (
            list(np.add(q, rng.uniform(-0.05, 0.05, len(q))))
            if i % 2 == 0
            else far_references[i // 2]
        )
        solution = robot.inverse_kinematics(target, reference)
        assert solution is not None, (q, reference)
        assert all(
            lo - 1e-9 <= v <= hi + 1e-9
            for lo, v, hi in zip(robot.min_position, solution, robot.max_position)
        )
        assert_frame(robot.calculate_tcp(solution), as_array(target), tol=1e-6)
        if reference_arm is not None:
            # The same chain, limits and reference: the catalogue arm's solver
            # picks the same solution.
            expected = reference_arm.inverse_kinematics(target, reference)
            np.testing.assert_allclose(solution, expected, atol=1e-6)
