import math

import numpy as np
import pytest
import tarvox
from robot_reference import ROBOT_DATA, assert_frames_close, matrix_of
from tarvox import Frame, Robot, RobotArm, robots
from tarvox.exceptions import TarvoxError


@pytest.fixture
def arm():
    return robots.UniversalUR5e()


@pytest.fixture
def dual():
    return robots.ABBYuMiIRB14000()


@pytest.mark.parametrize("cls", [Robot, RobotArm])
def test_no_constructor(cls):
    with pytest.raises(TypeError, match=r"^tarvox\.%s: No constructor defined!$" % cls.__name__):
        cls()


def test_class_records():
    assert issubclass(Robot, tarvox.Element)
    assert issubclass(RobotArm, Robot)
    assert Robot.__doc__ == ""
    assert RobotArm.__doc__ == ""
    assert Robot.model.__doc__ == "//! The model name of the robot"


def test_repr_uses_robot_for_every_class(arm, dual):
    assert repr(arm) == "<tarvox.Robot model=UniversalUR5e with name=>"
    arm.name = "left one"
    assert repr(arm) == "<tarvox.Robot model=UniversalUR5e with name=left one>"
    arm.model = ""
    arm.name = ""
    assert repr(arm) == "<tarvox.Robot model= with name=>"
    assert repr(dual) == "<tarvox.Robot model=ABBYuMiIRB14000 with name=>"


def test_model_is_writable_and_id_is_not(arm):
    arm.model = "mine"
    assert arm.model == "mine"
    assert Robot.model.__get__(arm) == "mine"
    with pytest.raises(AttributeError):
        arm.id = 5
    assert isinstance(arm.id, int)
    assert arm.id != robots.UniversalUR5e().id


@pytest.mark.parametrize(
    "name",
    [
        "control_rate",
        "degrees_of_freedom",
        "joint_types",
        "min_position",
        "max_position",
        "max_velocity",
        "max_acceleration",
        "max_jerk",
    ],
)
def test_read_only_robot_properties(dual, name):
    before = getattr(dual, name)
    with pytest.raises(AttributeError):
        setattr(dual, name, before)
    assert getattr(dual, name) == before


def test_robot_getters_through_the_virtual_table(arm):
    # Robot's own properties (not the arm's members) answer with the arm's values.
    assert Robot.degrees_of_freedom.__get__(arm) == 6
    assert Robot.joint_types.__get__(arm) == [tarvox.Revolute] * 6
    assert Robot.control_rate.__get__(arm) is None
    arm.max_velocity = [1, 2, 3, 4, 5, 6]
    assert Robot.max_velocity.__get__(arm) == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    got = Robot.min_position.__get__(arm)
    got.append(1.0)
    assert len(Robot.min_position.__get__(arm)) == 6


class TestBase:
    def test_reads_are_copies(self, arm):
        first, second = arm.base, arm.base
        assert first is not second
        assert first.matrix == second.matrix
        assert_frames_close(first, np.eye(4))
        # a Frame read is a copy: a change to it does not move the robot
        first2 = first * Frame(x=1.0)
        assert first2.matrix != arm.base.matrix

    def test_assignment_moves_the_robot(self, arm):
        q = arm.default_position
        tcp_before = matrix_of(arm.calculate_tcp(q))
        base = Frame(x=0.5, y=-0.2, z=1.0, c=0.7)
        arm.base = base
        assert arm.base.matrix == pytest.approx(base.matrix)
        assert arm.origin.matrix == pytest.approx(base.matrix)
        np.testing.assert_allclose(
            matrix_of(arm.calculate_tcp(q)), matrix_of(base) @ tcp_before, atol=1e-12
        )
        np.testing.assert_allclose(matrix_of(arm.link_frames[0]), matrix_of(base), atol=1e-12)

    def test_non_finite_base_is_refused(self, arm):
        with pytest.raises(TarvoxError):
            arm.base = Frame(x=math.nan)
        assert_frames_close(arm.base, np.eye(4))

    def test_dual_arm_moves_both_arms(self, dual):
        left_before = matrix_of(dual.left.tcp)
        right_before = matrix_of(dual.right.tcp)
        base = Frame(x=1.0, z=0.5, c=math.pi / 2)
        dual.base = base
        np.testing.assert_allclose(
            matrix_of(dual.left.tcp), matrix_of(base) @ left_before, atol=1e-12
        )
        np.testing.assert_allclose(
            matrix_of(dual.right.tcp), matrix_of(base) @ right_before, atol=1e-12
        )
        assert dual.left.base.matrix == pytest.approx(base.matrix)


class TestSetSpeed:
    def test_scales_velocity_acceleration_and_jerk(self, arm):
        v, a, j = arm.max_velocity, arm.max_acceleration, arm.max_jerk
        arm.set_speed(0.5)
        assert arm.max_velocity == pytest.approx([0.5 * x for x in v])
        assert arm.max_acceleration == pytest.approx([0.5 * x for x in a])
        assert arm.max_jerk == pytest.approx([0.5 * x for x in j])
        # always a factor of the defaults, not of the current values
        Robot.set_speed(arm, speed=0.25)
        assert arm.max_velocity == pytest.approx([0.25 * x for x in v])
        arm.set_speed(1)
        assert arm.max_velocity == pytest.approx(v)

    def test_dual_arm(self, dual):
        v = dual.max_velocity
        dual.set_speed(0.5)
        assert dual.max_velocity == pytest.approx([0.5 * x for x in v])
        assert dual.left.max_velocity == pytest.approx([0.5 * x for x in v[:7]])

    @pytest.mark.parametrize("speed", [0.0, -0.5, 1.5, math.nan, math.inf, -math.inf])
    def test_bad_factor_is_refused(self, arm, dual, speed):
        for robot in (arm, dual):
            v = robot.max_velocity
            with pytest.raises(TarvoxError):
                robot.set_speed(speed)
            assert robot.max_velocity == v

    def test_wrong_type(self, arm):
        with pytest.raises(TypeError):
            arm.set_speed("1")


class TestFromModel:
    @pytest.mark.parametrize("name", ["UniversalUR5e", "FrankaPanda", "KukaKR6R700sixx"])
    def test_returns_the_catalogue_class(self, name):
        robot = Robot.from_model(name)
        assert type(robot) is getattr(robots, name)
        assert isinstance(robot, RobotArm)
        assert robot.model == name
        assert Robot.from_model(model=name) is not robot

    def test_dual_arm_model(self):
        robot = Robot.from_model("ABBYuMiIRB14000")
        assert type(robot) is robots.ABBYuMiIRB14000
        assert robot.degrees_of_freedom == 14

    @pytest.mark.parametrize("name", ["", "NoSuchRobot", "universalur5e", "DualArm", "Arm"])
    def test_unknown_name_is_an_error(self, name):
        with pytest.raises(TarvoxError, match="Unknown robot model"):
            Robot.from_model(name)

    def test_every_catalogue_name_is_known(self):
        for name in ROBOT_DATA:
            assert Robot.from_model(name).model == name
