import gc
import weakref

import numpy as np
import pytest
from robot_reference import assert_frames_close, flange_pose, random_configurations
from tarvox import Frame, Robot, RobotArm, robots
from tarvox.exceptions import TarvoxError

DualArm = robots.DualArm
YuMi = robots.ABBYuMiIRB14000


@pytest.fixture
def arms():
    return robots.UniversalUR5e(), robots.FrankaPanda()


class TestDualArm:
    def test_shares_the_given_arms(self, arms):
        left, right = arms
        dual = DualArm(left=left, right=right)
        assert dual.left is left
        assert dual.right is right
        assert dual.left is dual.left
        # a change through the arm is seen by the dual-arm robot
        left.max_velocity = [1.0] * 6
        assert dual.max_velocity[:6] == [1.0] * 6

    def test_class_records(self, arms):
        dual = DualArm(*arms)
        assert isinstance(dual, Robot)
        assert not isinstance(dual, RobotArm)
        assert DualArm.__doc__ == ""
        assert DualArm.__module__ == "tarvox.robots"
        assert DualArm.left.__doc__ == "//! The left arm of the robot"
        assert DualArm.right.__doc__ == "//! The right arm of the robot"

    def test_robot_values_join_both_arms(self, arms):
        left, right = arms
        dual = DualArm(left, right)
        assert dual.degrees_of_freedom == 13
        assert dual.joint_types == left.joint_types + right.joint_types
        for name in [
            "min_position",
            "max_position",
            "max_velocity",
            "max_acceleration",
            "max_jerk",
        ]:
            assert getattr(dual, name) == getattr(left, name) + getattr(right, name)
        assert dual.control_rate is None
        assert dual.model == "DualArm"

    def test_arms_are_read_only(self, arms):
        dual = DualArm(*arms)
        with pytest.raises(AttributeError):
            dual.left = arms[1]
        assert dual.left is arms[0]

    @pytest.mark.parametrize("which", ["left", "right", "both"])
    def test_missing_arm_is_an_error(self, arms, which):
        left = None if which in ("left", "both") else arms[0]
        right = None if which in ("right", "both") else arms[1]
        with pytest.raises(TarvoxError):
            DualArm(left, right)

    def test_same_arm_twice_is_an_error(self, arms):
        with pytest.raises(TarvoxError):
            DualArm(arms[0], arms[0])

    def test_wrong_argument_types(self, arms):
        with pytest.raises(TypeError):
            DualArm(arms[0], "right")
        with pytest.raises(TypeError):
            DualArm(arms[0], YuMi())

    def test_arms_outlive_the_dual_arm(self):
        dual = DualArm(robots.UniversalUR5e(), robots.KukaKR6R700sixx())
        left = dual.left
        alive = weakref.ref(dual)
        del dual
        gc.collect()
        assert alive() is None
        assert isinstance(left, robots.UniversalUR5e)
        assert left.degrees_of_freedom == 6

    def test_dual_arm_keeps_its_arms(self):
        dual = DualArm(robots.UniversalUR5e(), robots.KukaKR6R700sixx())
        gc.collect()
        # the arms' Python objects were temporary; the robot still holds the arms
        assert type(dual.left) is robots.UniversalUR5e
        assert type(dual.right) is robots.KukaKR6R700sixx


class TestYuMi:
    def test_structure(self):
        yumi = YuMi()
        assert isinstance(yumi, DualArm)
        assert isinstance(yumi, Robot)
        assert YuMi.__doc__ == ""
        assert yumi.degrees_of_freedom == 14
        for arm in (yumi.left, yumi.right):
            assert type(arm) is YuMi.Arm
            assert isinstance(arm, RobotArm)
            assert arm.degrees_of_freedom == 7
        assert yumi.left is yumi.left
        assert yumi.left is not yumi.right

    def test_arm_class(self):
        assert YuMi.Arm.__qualname__ == "ABBYuMiIRB14000.Arm"
        assert YuMi.Arm.__module__ == "tarvox.robots"
        assert YuMi.Arm.__doc__ == ""
        assert not hasattr(robots, "Arm")
        with pytest.raises(TypeError, match=": No constructor defined!$"):
            YuMi.Arm()
        with pytest.raises(TypeError):
            YuMi(1)

    def test_arms_form_a_dual_arm_again(self):
        yumi = YuMi()
        dual = DualArm(yumi.left, yumi.right)
        assert dual.left is yumi.left
        assert dual.degrees_of_freedom == 14

    @pytest.mark.parametrize("side", ["left", "right"])
    def test_forward_kinematics_against_the_data(self, side):
        yumi = YuMi()
        arm = getattr(yumi, side)
        for q in [[0.0] * 7] + random_configurations("ABBYuMiIRB14000", 4, seed=7, side=side):
            assert_frames_close(
                arm.calculate_tcp(q), flange_pose("ABBYuMiIRB14000", q, side), atol=1e-9
            )

    @pytest.mark.parametrize("side", ["left", "right"])
    def test_inverse_kinematics_round_trip(self, side):
        arm = getattr(YuMi(), side)
        for q in random_configurations("ABBYuMiIRB14000", 5, seed=8, side=side):
            target = arm.calculate_tcp(q)
            solution = arm.inverse_kinematics(target, q)
            assert solution == pytest.approx(q, abs=1e-6)

    def test_moving_the_robot_moves_the_arms(self):
        yumi = YuMi()
        q = [0.1] * 7
        before = np.array(yumi.left.calculate_tcp(q).matrix).reshape(4, 4)
        base = Frame(x=0.4, c=0.5)
        yumi.base = base
        after = np.array(yumi.left.calculate_tcp(q).matrix).reshape(4, 4)
        np.testing.assert_allclose(after, np.array(base.matrix).reshape(4, 4) @ before, atol=1e-12)

    def test_from_model(self):
        yumi = Robot.from_model("ABBYuMiIRB14000")
        assert type(yumi) is YuMi
        assert type(yumi.left) is YuMi.Arm
