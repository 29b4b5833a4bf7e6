import math

import pytest
import tarvox
from robot_reference import (
    BUILT_DATA,
    CATALOGUE_NAMES,
    ROBOT_DATA,
    arm_description,
    assert_frames_close,
    flange_pose,
    limits,
    maximum_reach,
    random_configurations,
)
from tarvox import Robot, RobotArm, robots

# The catalogue in registration order.
NAMES = [
    "ABBGoFaCRB1500010",
    "ABBIRB1200590",
    "ABBIRB1200770",
    "ABBIRB1300714",
    "ABBIRB130010115",
    "ABBIRB1600612",
    "ABBIRB260012185",
    "ABBIRB460060205",
    "ABBIRB5720125300",
    "ABBIRB6640185280",
    "ABBIRB6700150320",
    "ABBIRB6700155285",
    "ABBIRB6740240320",
    "DoosanP3020",
    "FanucCRX30iA",
    "FanucLR10iA10",
    "FanucLRMate200iD7L",
    "FanucM20iB25",
    "FanucM20iD25",
    "FanucM710iC45M",
    "FanucM710iC50",
    "FanucM710iD50M",
    "FlexivRizon4",
    "FlexivRizon4S",
    "FlexivRizon10",
    "FlexivRizon10S",
    "FrankaPanda",
    "KinovaGen37DoF",
    "KukaIiwa7",
    "KukaKR6R700sixx",
    "KukaKR70R2100",
    "MecademicMeca500",
    "UfactoryXArm7",
    "UniversalUR5e",
    "UniversalUR10",
    "UniversalUR10e",
    "UniversalUR20",
    "YaskawaGP12",
    "YaskawaGP50",
    "YaskawaGP180",
    "YaskawaGP180120",
    "YaskawaHC10",
    "YaskawaHC20",
]

# How each maker defines reach (see the robot data's README): the wrist centre's
# distance from the axis of joint 1 for industrial arms, the flange's for some
# collaborative arms, the shoulder-to-wrist-point distance for 7-joint arms.
FLANGE_REACH = {"DoosanP3020", "FanucCRX30iA", "FrankaPanda", "KinovaGen37DoF", "MecademicMeca500"}
WRIST_POINT_REACH = {
    "FlexivRizon4",
    "FlexivRizon4S",
    "FlexivRizon10",
    "FlexivRizon10S",
    "KukaIiwa7",
    "UfactoryXArm7",
}

# Models whose computed reach differs from the maker's figure by more than 2 %,
# with the deviation the chain gives and why.
REACH_EXCEPTIONS = {
    # ABB rounds the IRB 1600's 1.225 m wrist reach down to "1.2".
    "ABBIRB1600612": 0.021,
    # The description's chain reaches 2.1 % further than the 1.2 m datasheet value
    # (the data notes measure +0.9 % another way).
    "YaskawaHC10": 0.021,
    # The maker's kinematics file does not reproduce the marketed 1.2 m reach (open in the data).
    "FlexivRizon10": -0.274,
    "FlexivRizon10S": -0.274,
    # The published 0.70 m lies between the wrist point (0.65 m) and the flange (0.77 m).
    "UfactoryXArm7": -0.073,
    # UR's 850 mm for the UR5e is not its wrist reach a2 + a3 + d5 (0.927 m).
    "UniversalUR5e": 0.090,
}


def reach_kind(name):
    if name in FLANGE_REACH:
        return "flange"
    if name in WRIST_POINT_REACH:
        return "wrist_point"
    return "wrist"


def test_names_match_the_robot_data():
    assert sorted(NAMES) == sorted(CATALOGUE_NAMES)
    assert len(NAMES) == 43


def test_submodule_holds_the_classes_in_order():
    registered = [name for name, value in vars(robots).items() if isinstance(value, type)]
    expected = ["DualArm"] + NAMES + ["ABBYuMiIRB14000"]
    assert registered[: len(expected)] == expected
    assert registered[len(expected) :] in ([], ["CustomRobot"])
    assert robots.__doc__ == "Robots sub-module of the Tarvox Library."
    assert tarvox.robots is robots
    import tarvox.robots as imported

    assert imported is robots


# Poses that random restarts from anywhere in the joint space rarely solve: their
# solutions lie in a small corner of it (joints near their limits), some near a
# singularity.
HARD_POSES = [
    ("FlexivRizon4S", [-0.284, 1.914, -2.051, 0.383, -2.042, -1.129, 1.214]),
    (
        "FlexivRizon4S",
        [
            2.651513065798543,
            2.2143105334514166,
            -2.7240761482897766,
            0.49745775778041845,
            -2.213411141331619,
            -0.8246969274638327,
            1.451971721821422,
        ],
    ),
    (
        "FlexivRizon4",
        [
            2.752986667347366,
            -0.9101062088877077,
            0.9921787169160319,
            2.5797906317097854,
            1.9947593650437123,
            1.638452493789874,
            -2.24823089337632,
        ],
    ),
    (
        "FlexivRizon10S",
        [
            1.7505312063861314,
            2.643662134632911,
            -2.6451439535168193,
            0.2596943668993541,
            2.5416493136620297,
            -1.2106195299612161,
            1.8713820057906605,
        ],
    ),
    (
        "FlexivRizon10S",
        [
            -1.9527629576490795,
            2.632332134544515,
            2.3765131391698033,
            -0.3817391212402277,
            2.157579112195989,
            -1.3669258843283942,
            2.5839591760857963,
        ],
    ),
    (
        "YaskawaHC10",
        [
            -1.7835226320016146,
            -3.0927714114560256,
            0.00315212959404107,
            2.1586881002807137,
            -0.012339628647210166,
            2.6672102342726274,
        ],
    ),
    (
        "ABBGoFaCRB1500010",
        [
            4.311966096069029,
            3.115298118258802,
            1.4153477625125177,
            1.6423664688121185,
            -2.4502944593984823,
            -4.612615145982856,
        ],
    ),
    (
        "ABBGoFaCRB1500010",
        [
            -4.299990109873656,
            2.7526765281215595,
            1.2726146855751006,
            -0.5853111119474397,
            2.8549450331293924,
            -1.51297062641444,
        ],
    ),
    (
        "ABBGoFaCRB1500010",
        [
            3.2879411089385275,
            2.9096852892217937,
            1.356421281766659,
            2.9414821063105356,
            -0.32219697391722857,
            -0.36128505450632176,
        ],
    ),
    (
        "FanucCRX30iA",
        [
            -2.1266483869302952,
            -3.056339574904256,
            -1.56876357710156,
            -1.3747057261680173,
            -3.1391711424169593,
            3.60215172631885,
        ],
    ),
    (
        "FanucCRX30iA",
        [
            2.9934120077414064,
            3.0981454836831346,
            -1.6606800877033558,
            0.7781577740520222,
            -3.0702241635700918,
            2.8015418986999334,
        ],
    ),
    (
        "FanucCRX30iA",
        [
            1.3917826501086208,
            2.043898947317166,
            -4.640883694071744,
            -0.882435870703226,
            3.101758985250067,
            -0.5501954027967693,
        ],
    ),
    (
        "FlexivRizon4S",
        [
            2.5861614613332664,
            2.1499601701430504,
            -2.28222276632384,
            0.39661460834124473,
            -2.026034764005414,
            -1.3831115158505525,
            2.8295380849495735,
        ],
    ),
    (
        "FlexivRizon10",
        [
            2.349042066906921,
            1.9459871130406947,
            -2.728806280973832,
            0.14109535039970078,
            -1.8270344066723623,
            -1.116786708518838,
            2.345116208841026,
        ],
    ),
    (
        "FanucCRX30iA",
        [
            2.907464814595769,
            0.9249328121434233,
            -4.471113161853015,
            -1.5775509902308127,
            -3.10157414277742,
            1.2146492609600763,
        ],
    ),
]


@pytest.fixture(params=NAMES)
def name(request):
    return request.param


class TestCatalogueModel:
    def test_class_record(self, name):
        cls = getattr(robots, name)
        assert cls.__bases__ == (RobotArm,)
        assert cls.__doc__ == ""
        assert cls.__module__ == "tarvox.robots"
        assert cls.__qualname__ == name
        assert cls.__init__.__doc__.strip() == f"__init__(self: tarvox.robots.{name}) -> None"
        arm = cls()
        assert isinstance(arm, RobotArm) and isinstance(arm, Robot)
        assert repr(arm) == f"<tarvox.Robot model={name} with name=>"
        with pytest.raises(TypeError):
            cls(1)
        with pytest.raises(TypeError):
            cls(model=name)
        with pytest.raises(AttributeError):
            arm.no_such_attribute = 1

    def test_limits_as_in_the_data(self, name):
        arm = getattr(robots, name)()
        joints = arm_description(name)[0]
        assert arm.degrees_of_freedom == ROBOT_DATA[name]["dof"] == len(joints)
        assert arm.number_joints == len(joints)
        assert arm.joint_types == [getattr(tarvox, j["type"].capitalize()) for j in joints]
        lower, upper = limits(name)
        assert arm.min_position == pytest.approx(lower, abs=1e-12)
        assert arm.max_position == pytest.approx(upper, abs=1e-12)
        assert arm.max_velocity == pytest.approx([j["max_velocity"] for j in joints])
        for values, key in ((arm.max_acceleration, "max_acceleration"), (arm.max_jerk, "max_jerk")):
            assert len(values) == len(joints)
            for value, joint in zip(values, joints):
                assert math.isfinite(value) and value > 0
                if joint[key] is not None:
                    assert value == pytest.approx(joint[key])
        q = arm.default_position
        assert all(lo <= v <= hi for v, lo, hi in zip(q, lower, upper))
        # The link geometry: the fitted pieces where the data has them (link by
        # link, each tagged with its link: a capsule of its radius, or a convex
        # piece of its vertices), else one capsule of the link's radius.
        collision = BUILT_DATA[name].get("collision")
        if collision is None:
            expected = [(i, {"radius": r}) for i, r in enumerate(arm_description(name)[3])]
        else:
            assert len(collision["bodies"]) == len(joints) + 1
            expected = [(i, c) for i, body in enumerate(collision["bodies"]) for c in body]
        assert [o.tags for o in arm.link_obstacles] == [[f"link={i}"] for i, _ in expected]
        assert [o.name for o in arm.link_obstacles] == [f"link_{i}" for i, _ in expected]
        for o, (_, piece) in zip(arm.link_obstacles, expected):
            if "vertices" in piece:
                assert o.collision.vertices == piece["vertices"]
            else:
                assert o.collision.radius == pytest.approx(piece["radius"], rel=1e-6)

    def test_forward_kinematics_against_the_data(self, name):
        arm = getattr(robots, name)()
        zero = [0.0] * arm.degrees_of_freedom
        assert_frames_close(arm.calculate_tcp(zero), flange_pose(name, zero), atol=1e-9)
        _, stretched = maximum_reach(name, "flange", sweeps=1)
        assert_frames_close(arm.calculate_tcp(stretched), flange_pose(name, stretched), atol=1e-9)
        for q in random_configurations(name, 3, seed=11):
            assert_frames_close(arm.calculate_tcp(q), flange_pose(name, q), atol=1e-9)

    def test_fk_ik_fk_round_trips(self, name):
        arm = getattr(robots, name)()
        references = random_configurations(name, 8, seed=12)
        for q, reference in zip(random_configurations(name, 8, seed=13), references):
            target = arm.calculate_tcp(q)
            solution = arm.inverse_kinematics(target, reference)
            assert solution is not None, q
            assert all(
                lo - 1e-9 <= s <= hi + 1e-9
                for s, lo, hi in zip(solution, arm.min_position, arm.max_position)
            )
            reached = arm.calculate_tcp(solution)
            assert reached.translational_distance(target) < 1e-6
            assert reached.angular_distance(target) < 1e-6
            # with the configuration itself as reference, that configuration comes back
            assert arm.inverse_kinematics(target, q) == pytest.approx(q, abs=1e-6)

    def test_ik_without_a_reference_finds_every_reachable_pose(self, name):
        arm = getattr(robots, name)()
        hard = [q for model, q in HARD_POSES if model == name]
        for q in random_configurations(name, 40, seed=14) + hard:
            target = arm.calculate_tcp(q)
            solution = arm.inverse_kinematics(target)
            assert solution is not None, q
            reached = arm.calculate_tcp(solution)
            assert reached.translational_distance(target) < 1e-6
            assert reached.angular_distance(target) < 1e-6

    def test_maximum_reach(self, name):
        reach = ROBOT_DATA[name]["reach_m"]
        computed, _ = maximum_reach(name, reach_kind(name))
        deviation = computed / reach - 1.0
        expected = REACH_EXCEPTIONS.get(name, 0.0)
        tolerance = 0.005 if name in REACH_EXCEPTIONS else 0.02
        assert deviation == pytest.approx(expected, abs=tolerance), (name, computed, reach)

    def test_from_model_and_independent_instances(self, name):
        cls = getattr(robots, name)
        from_model = Robot.from_model(name)
        assert type(from_model) is cls
        a, b = cls(), cls()
        a.max_velocity = [0.1] * a.degrees_of_freedom
        a.link_obstacles[0].color = "123456"
        assert b.max_velocity != a.max_velocity
        assert b.link_obstacles[0].color != "123456"
        assert a.id != b.id

    def test_comes_back_from_a_dual_arm_as_itself(self, name):
        cls = getattr(robots, name)
        left, right = cls(), cls()
        dual = robots.DualArm(left, right)
        assert dual.left is left and dual.right is right
        assert type(dual.left) is cls
        del left
        # a new wrapper made by the dual-arm robot is of the model's class too
        assert type(dual.left) is cls
