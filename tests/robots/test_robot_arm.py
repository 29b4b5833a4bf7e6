import copy
import gc
import json
import math
import pickle
import sys
import weakref

import numpy as np
import pytest
import tarvox
from robot_reference import (
    BUILT_DATA,
    arm_description,
    assert_frames_close,
    flange_pose,
    joint_frames,
    matrix_of,
    random_configurations,
)
from tarvox import Capsule, CartesianWaypoint, Frame, Obstacle, RobotArm, Twist, robots
from tarvox.exceptions import TarvoxError

# One model per solver family: UR-type closed form, spherical-wrist closed form,
# numeric (7 joints).
FAMILIES = ["UniversalUR5e", "KukaKR6R700sixx", "FrankaPanda"]


@pytest.fixture
def arm():
    return robots.UniversalUR5e()


@pytest.fixture
def box_obstacle():
    return Obstacle("gripper", tarvox.Box(0.1, 0.1, 0.2), Frame(z=0.1), "00ff00")


# ------------------------------------------------------------------ data members


class TestMembers:
    def test_arm_members(self, arm):
        assert arm.control_rate is None
        assert arm.degrees_of_freedom == 6
        assert arm.number_joints == 6
        assert arm.joint_types == [tarvox.Revolute] * 6
        assert all(type(t) is tarvox.JointType for t in arm.joint_types)
        assert arm.joint_types is not arm.joint_types
        assert arm.default_position == [0.0] * 6
        # Several obstacles per link, each tagged with its link: all seven links.
        assert {o.tags[0] for o in arm.link_obstacles} == {f"link={i}" for i in range(7)}
        assert len(arm.link_frames) == 7

    @pytest.mark.parametrize(
        "name",
        [
            "control_rate",
            "degrees_of_freedom",
            "number_joints",
            "joint_types",
            "default_position",
            "link_frames",
            "tcp",
            "tcp_position",
            "tcp_velocity",
            "tcp_acceleration",
        ],
    )
    def test_read_only(self, arm, name):
        value = getattr(arm, name)
        with pytest.raises(AttributeError):
            setattr(arm, name, value)

    @pytest.mark.parametrize(
        "name", ["min_position", "max_position", "max_velocity", "max_acceleration", "max_jerk"]
    )
    def test_writable_limits(self, arm, name):
        setattr(arm, name, [1, 2])
        assert getattr(arm, name) == [1.0, 2.0]
        assert getattr(tarvox.Robot, name).__get__(arm) == [1.0, 2.0]
        setattr(arm, name, (0.5,) * 6)
        got = getattr(arm, name)
        got.append(3.0)
        assert getattr(arm, name) == [0.5] * 6

    def test_limits_of_wrong_length_are_refused_where_used(self, arm):
        q = arm.default_position
        target = arm.calculate_tcp(q)
        arm.max_position = [1.0, 2.0]
        with pytest.raises(TarvoxError):
            arm.inverse_kinematics(target, q)
        arm.max_position = [math.nan] * 6
        with pytest.raises(TarvoxError):
            arm.inverse_kinematics(target, q)

    @pytest.mark.parametrize("name", ["min_position", "max_position"])
    def test_infinite_limits_are_refused_where_used(self, arm, name):
        # Position limits are finite: the arm's users of them say so (IK used to
        # raise from deep inside the solver, while the arm accepted the limits).
        q = arm.default_position
        target = arm.calculate_tcp(q)
        limits = getattr(arm, name)
        limits[2] = math.inf if name == "max_position" else -math.inf
        setattr(arm, name, limits)
        with pytest.raises(TarvoxError, match="position limits of joint 3 must be finite"):
            arm.inverse_kinematics(target, q)

    def test_docstrings(self):
        assert RobotArm.control_rate.__doc__ == "//! The (optional) default control rate. [Hz]"
        assert RobotArm.link_obstacles.__doc__ == "//! The obstacles for each robot link."
        assert RobotArm.max_jerk.__doc__ == "//! Maximum absolute jerk for each joint. [rad/s^3]"
        assert RobotArm.tool.__doc__ == RobotArm.end_effector.__doc__
        assert RobotArm.tool.__doc__.startswith(
            "//! Get the (optional) end effector attached to the robot\u2019s flange. !"
        )
        assert (
            RobotArm.item.__doc__
            == "//! \\internal An (optional) obstacle attached to the robot\u2019s TCP."
        )
        assert RobotArm.tcp.__doc__ == RobotArm.tcp_position.__doc__

    @pytest.mark.parametrize(
        "name, doc",
        [
            ("degrees_of_freedom", "//! The degrees of freedom (or number of axis) of the robot."),
            ("number_joints", "//! The number of joints with links in between."),
            ("joint_types", ""),
            (
                "default_position",
                "//! The default robot position - used for initializing the current\nrobot position.",
            ),
            ("min_position", "//! Minimum position for each joint. [rad]"),
            ("max_position", "//! Maximum position for each joint. [rad]"),
            ("max_velocity", "//! Maximum absolute velocity for each joint. [rad/s]"),
            ("max_acceleration", "//! Maximum absolute acceleration for each joint. [rad/s^2]"),
            ("link_frames", ""),
            (
                "tool",
                "//! Get the (optional) end effector attached to the robot\u2019s flange. !\n\n"
                "Returns:\n    An (optional) end effector attached to the robot\u2019s flange.",
            ),
            (
                "item_obstacle",
                "//! \\internal An (optional) obstacle attached to the robot\u2019s TCP.",
            ),
            (
                "flange_to_tcp",
                "//! \\internal The transformation from the robot\u2019s flange to the\nrobot\u2019s TCP, "
                "e.g., for using inverse kinematics or an item obstacle.",
            ),
            (
                "tcp_position",
                "//! Retrieves the frame of the robot\u2019s TCP. !\n\nReturns:\n    A "
                "`Frame` representing the frame of the robot\u2019s TCP.",
            ),
            (
                "tcp_velocity",
                "//! Retrieves the Cartesian velocity of the robot\u2019s TCP. !\n\n"
                "Returns:\n    A `Twist` representing the Cartesian velocity of the "
                "robot\u2019s TCP.",
            ),
            (
                "tcp_acceleration",
                "//! Retrieves the Cartesian acceleration of the robot\u2019s TCP. "
                "!\n\nReturns:\n    A `Twist` representing the Cartesian "
                "acceleration of the robot\u2019s\n    TCP.",
            ),
        ],
    )
    def test_property_docstrings(self, name, doc):
        assert getattr(RobotArm, name).__doc__ == doc

    @pytest.mark.parametrize(
        "name, doc",
        [
            (
                "set_speed",
                "//! Sets the velocity, acceleration, and jerk limits to a factor [0,\n1] of "
                "their respective default (maximum) values. !\n\nParameter ``speed``:\n"
                "    A double representing the speed to be set for the robot.",
            ),
            (
                "calculate_tcp",
                "//! Calculates the forward_kinematics and returns the frame of the\n"
                "robot\u2019s TCP. !\n\nParameter ``joint_position``:\n    The joint "
                "position of the robot.\n\nReturns:\n    The frame of the robot\u2019s "
                "TCP.",
            ),
            (
                "calculate_tcp_speed",
                "//! Calculates the forward_kinematics and returns the norm of "
                "the\nCartesian velocity of the robot\u2019s TCP. !\n\nParameter "
                "``joint_position``:\n    The joint position of the robot.\n\n"
                "Parameter ``joint_velocity``:\n    The joint velocity of the "
                "robot.\n\nReturns:\n    The Cartesian speed of the TCP.",
            ),
            (
                "calculate_orientation_deviation",
                "//! Calculates the orientation deviation between the robot\u2019s TCP and a\ntarget "
                "vector. !\n\nParameter ``joint_position``:\n    The joint position of the robot.\n\n"
                "Parameter ``target``:\n    The target vector to compare against.\n\nReturns:\n    The "
                "orientation deviation in radians.",
            ),
        ],
    )
    def test_method_docstrings(self, name, doc):
        signature, text = getattr(RobotArm, name).__doc__.split("\n\n", 1)
        assert signature.startswith(name + "(self: tarvox.RobotArm")
        assert text == doc + "\n"

    def test_inverse_kinematics_docstrings_in_overload_order(self):
        returns = (
            "Returns:\n    An optional `Config` object representing the joint positions "
            "of\n    the robot."
        )
        first = (
            "//! Computes the inverse kinematics for a Cartesian waypoint. !\n\nParameter "
            "``waypoint``:\n    The Cartesian waypoint to compute the inverse kinematics "
            "for.\n\n" + returns
        )
        second = (
            "//! Computes the inverse kinematics for a Cartesian position and a\nreference "
            "configuration. !\n\nFinds a joint position so that the robot\u2019s TCP is at "
            "the given frame,\nwhich is defined in the world coordinate system. In "
            "general, the\nsolution will try to stay close to the reference_config "
            "parameter. We\nuse a numerical optimization for robots with more than 6 "
            "degrees of\nfreedom. Then, the reference configuration is used as a starting "
            "point\nfor the optimization. This method does not take the environment\u2019s"
            "\ncollision model into account.\n\nParameter ``tcp``:\n    The Cartesian "
            "position to compute the inverse kinematics for.\n\nParameter "
            "``reference_config``:\n    The reference configuration to use for the inverse "
            "kinematics.\n\n" + returns
        )
        doc = RobotArm.inverse_kinematics.__doc__
        assert (
            "1. inverse_kinematics(self: tarvox.RobotArm, waypoint: tarvox.CartesianWaypoint)"
            " -> list[float] | None\n\n" + first + "\n"
        ) in doc
        assert "\n\n2. inverse_kinematics(self: tarvox.RobotArm, tcp: tarvox.Frame, " in doc
        assert doc.endswith("= None) -> list[float] | None\n\n" + second + "\n")


# ------------------------------------------------------------- tool and item


class TestAttachments:
    @pytest.mark.parametrize("getter, other", [("tool", "end_effector"), ("item", "item_obstacle")])
    def test_copied_in_and_out(self, arm, box_obstacle, getter, other):
        assert getattr(arm, getter) is None
        setattr(arm, getter, box_obstacle)
        first = getattr(arm, getter)
        assert first is not box_obstacle
        assert first is not getattr(arm, getter)
        assert first.name == "gripper"
        assert getattr(arm, other).name == "gripper"
        # later changes of the assigned obstacle are not seen by the arm
        box_obstacle.name = "changed"
        box_obstacle.color = "ff0000"
        assert getattr(arm, getter).name == "gripper"
        # nor are changes of an object read from it
        first.name = "changed too"
        assert getattr(arm, other).name == "gripper"
        setattr(arm, other, None)
        assert getattr(arm, getter) is None
        assert getattr(arm, other) is None

    def test_wrong_type(self, arm):
        with pytest.raises(TypeError):
            arm.tool = "gripper"
        assert arm.tool is None

    @pytest.mark.parametrize(
        "body, what",
        [("tool", "The end effector"), ("item", "The item"), ("link_obstacles", "Link obstacle")],
    )
    def test_a_depth_map_is_no_robot_body(self, arm, box_obstacle, body, what):
        # Depth maps are never checked against each other: one carried by the arm
        # would fail mid-plan where it meets a depth map of the cell.
        depth = Obstacle("scan", tarvox.DepthMap([[0.0, 0.0], [0.0, 0.0]], 0.1, 0.1))
        setattr(arm, body, [box_obstacle] if body == "link_obstacles" else box_obstacle)
        value = [box_obstacle, depth] if body == "link_obstacles" else depth
        with pytest.raises(TarvoxError, match=f"{what} 'scan' is a DepthMap"):
            setattr(arm, body, value)
        kept = getattr(arm, body)
        assert (kept[-1] if body == "link_obstacles" else kept).name == "gripper"

    def test_a_depth_map_put_in_place_is_refused_by_the_environment(self, arm):
        arm.link_obstacles[2].collision = tarvox.DepthMap([[0.0, 0.0], [0.0, 0.0]], 0.1, 0.1)
        with pytest.raises(TarvoxError, match="is a DepthMap"):
            tarvox.Environment(arm)

    @pytest.mark.parametrize(
        "body, what",
        [
            ("end_effector", "The end effector"),
            ("item", "The item"),
            ("link_obstacles", "Link obstacle"),
        ],
    )
    @pytest.mark.parametrize(
        "margin,shown", [(math.inf, "inf"), (math.nan, "nan"), (-0.01, "-0.01")]
    )
    def test_a_body_margin_that_is_not_finite_is_refused_where_it_is_set(
        self, arm, box_obstacle, body, what, margin, shown
    ):
        # Once taken, and refused only by a plan (without the value).
        setattr(arm, body, [box_obstacle] if body == "link_obstacles" else box_obstacle)
        bad = Obstacle("pad", tarvox.Box(0.1, 0.1, 0.1), Frame(), "", margin)
        with pytest.raises(TarvoxError) as raised:
            setattr(arm, body, [box_obstacle, bad] if body == "link_obstacles" else bad)
        message = str(raised.value)
        assert f"{what} 'pad': the safety margin must be finite and not negative, not {shown}." in (
            message
        )
        kept = getattr(arm, body)
        assert (kept[-1] if body == "link_obstacles" else kept).name == "gripper"

    def test_a_margin_changed_in_place_is_refused_by_the_environment(self, arm):
        arm.link_obstacles[2].safety_margin = math.inf
        with pytest.raises(TarvoxError, match="Link obstacle .*: the safety margin .* not inf"):
            tarvox.Environment(arm)

    def test_update_fixed_obstacles_names_the_obstacle_whose_margin_it_refuses(self, arm):
        env = tarvox.Environment(arm)
        ball = env.add_obstacle("ball", tarvox.Sphere(0.1), Frame(x=2.0))
        ball.safety_margin = math.nan
        with pytest.raises(TarvoxError, match="obstacle 'ball' must be finite .*, not nan"):
            env.update_fixed_obstacles()


# -------------------------------------------------------------- element views


class TestLinkObstacleViews:
    def test_in_place_edits_change_the_arm(self, arm):
        arm.link_obstacles[0].color = "ff0000"
        assert arm.link_obstacles[0].color == "ff0000"
        view = arm.link_obstacles[2]
        view.name = "upper arm"
        assert arm.link_obstacles[2].name == "upper arm"
        assert arm.link_obstacles[2] is view  # the same view while it lives

    def test_list_changes_do_not_change_the_arm(self, arm, box_obstacle):
        listed = arm.link_obstacles
        count = len(listed)
        listed.append(box_obstacle)
        del listed[0]
        assert len(arm.link_obstacles) == count
        assert arm.link_obstacles[0].name == "link_0"

    def test_assignment_copies(self, arm, box_obstacle):
        arm.link_obstacles = [box_obstacle]
        assert len(arm.link_obstacles) == 1
        assert arm.link_obstacles[0] is not box_obstacle
        box_obstacle.name = "changed"
        assert arm.link_obstacles[0].name == "gripper"

    def test_old_views_stay_valid_after_replacement(self, arm, box_obstacle):
        old = arm.link_obstacles
        names = [o.name for o in old]
        old[1].name = "before"
        arm.link_obstacles = [box_obstacle] * 3
        gc.collect()
        # the old views read (and write) the old elements, not freed storage
        assert [o.name for o in old] == [names[0], "before"] + names[2:]
        old[3].name = "written after replacement"
        assert old[3].name == "written after replacement"
        assert [o.name for o in arm.link_obstacles] == ["gripper"] * 3
        # a fresh read is new storage
        assert arm.link_obstacles[0] is not old[0]

    def test_view_keeps_the_arm_alive(self):
        arm = robots.UniversalUR5e()
        alive = weakref.ref(arm)
        view = arm.link_obstacles[3]
        name = view.name
        del arm
        gc.collect()
        assert alive() is not None
        assert view.name == name
        del view
        gc.collect()
        assert alive() is None

    def test_rereading_live_views_takes_no_extra_references(self, arm):
        held = arm.link_obstacles + arm.link_frames
        before = sys.getrefcount(arm)
        for _ in range(50):
            again = arm.link_obstacles + arm.link_frames
            assert all(a is b for a, b in zip(again, held))
        del again
        assert sys.getrefcount(arm) == before

    def test_view_passes_where_a_shared_obstacle_is_taken(self, arm):
        native = pytest.importorskip("_tarvox_geometry_testing")
        view = arm.link_obstacles[1]
        name = view.name
        assert native.pass_obstacle(view) is view
        del arm
        gc.collect()
        assert native.pass_obstacle(view).name == name

    def test_capsules_around_the_links(self, arm):
        # Each link's pieces as the data fits them (in the link's frame), or
        # where it has none one capsule from the link's joint to the next; the
        # base stands on the mounting plane (its lowest point 1 mm above it).
        link_frames = [np.eye(4)] + joint_frames("UniversalUR5e", [0.0] * 6)
        collision = BUILT_DATA["UniversalUR5e"].get("collision")
        if collision is not None:
            expect_link_pieces(arm, collision["bodies"], link_frames)
            return
        radii = arm_description("UniversalUR5e")[3]
        bodies = []
        for i, r in enumerate(radii):
            b = (np.linalg.inv(link_frames[i]) @ link_frames[i + 1])[:3, 3]
            a = np.zeros(3)
            if i == 0:
                a[2] = max(a[2], r + 0.001)
                b[2] = max(b[2], r + 0.001)
            bodies.append([{"a": a, "b": b, "radius": r}])
        expect_link_pieces(arm, bodies, link_frames)

    def test_convex_pieces_become_convex_obstacles(self):
        # A model whose bodies mix capsules and convex polytopes (read as the
        # catalogue reads its data; every body pair skipped): one obstacle per
        # piece in the data's order, a convex one a Convex of the data's vertices
        # and triangles in the link's frame; and the checker finds it where it is.
        native = pytest.importorskip("_tarvox_robots_testing")
        bodies = [
            [convex_box([-0.08, -0.08, 0.001], [0.08, 0.08, 0.12])],
            [{"a": [0, 0, -0.05], "b": [0, 0, 0.1], "radius": 0.06}],
            [
                {"a": [0, 0, 0.13], "b": [-0.42, 0, 0.13], "radius": 0.06},
                convex_box([-0.1, -0.05, 0.0], [0.05, 0.05, 0.2]),
            ],
            [{"a": [0, 0, 0.02], "b": [-0.39, 0, 0.02], "radius": 0.05}],
            [{"a": [0, 0, -0.05], "b": [0, 0, 0.05], "radius": 0.045}],
            [
                {
                    "vertices": [[0, 0, -0.05], [0.05, 0, 0], [0, 0.05, 0], [0, 0, 0.05]],
                    "triangles": [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]],
                }
            ],
            [{"a": [0, 0, -0.02], "b": [0, 0, 0.0], "radius": 0.04}],
        ]
        pairs = [[i, j] for i in range(7) for j in range(i + 1, 7)]
        arm = native.arm_with_collision(
            "UniversalUR5e",
            json.dumps(
                {"fitted": "meshes", "source": "test", "bodies": bodies, "skip_pairs": pairs}
            ),
        )
        assert isinstance(arm, RobotArm)
        expect_link_pieces(arm, bodies, [np.eye(4)] + joint_frames("UniversalUR5e", [0.0] * 6))
        assert [type(o.collision).__name__ for o in arm.link_obstacles] == [
            "Convex", "Capsule", "Capsule", "Convex", "Capsule", "Capsule", "Convex", "Capsule"
        ]  # fmt: skip
        # A small sphere in link 2's box, 9 cm or more from every capsule's
        # axis; then 1.5 cm beyond the box's face.
        q = arm.default_position
        env = tarvox.Environment(arm)
        probe = env.add_obstacle(tarvox.Sphere(0.005), Frame(x=5.0))
        assert env.check_collision(arm, q) is False
        probe.origin = arm.link_frames[2] * Frame(x=-0.09, y=0.0, z=0.02)
        env.update_fixed_obstacles()
        assert env.check_collision(arm, q) is True
        probe.origin = arm.link_frames[2] * Frame(x=-0.09, y=0.0, z=-0.02)
        env.update_fixed_obstacles()
        assert env.check_collision(arm, q) is False

    def test_bad_convex_pieces_are_refused_with_their_reason(self):
        native = pytest.importorskip("_tarvox_robots_testing")
        piece = {"vertices": [[0, 0, 0]] * 3, "triangles": [[0, 1, 2]] * 4}
        bodies = [[{"a": [0, 0, 0.1], "b": [0, 0, 0.1], "radius": 0.05}]] * 6 + [[piece]]
        text = json.dumps(
            {"fitted": "meshes", "source": "test", "bodies": bodies, "skip_pairs": []}
        )
        with pytest.raises(ValueError, match="a convex piece needs 4 to 128 vertices"):
            native.arm_with_collision("UniversalUR5e", text)


def convex_box(lo, hi):
    """The collision entry of a box from lo to hi: corner k has the upper x when bit
    0 of k is set, y for bit 1, z for bit 2; twelve outward triangles."""
    corners = [[(hi if k >> axis & 1 else lo)[axis] for axis in range(3)] for k in range(8)]
    triangles = [[0, 4, 6], [0, 6, 2], [1, 3, 7], [1, 7, 5], [0, 1, 5], [0, 5, 4]]
    triangles += [[2, 6, 7], [2, 7, 3], [0, 2, 3], [0, 3, 1], [4, 5, 7], [4, 7, 6]]
    return {"vertices": corners, "triangles": triangles}


def expect_link_pieces(arm, bodies, link_frames):
    """The arm's link obstacles are the pieces of `bodies` (the collision entry's,
    each in its link's frame) in their order, named and tagged with their link: a
    capsule (a, b, radius) a Capsule along a-b, a convex piece a Convex of its
    vertices and triangles at the link's origin; placed where `link_frames` (4x4,
    at the arm's position) put them. The base's lowest point is 1 mm above its
    mounting plane or higher."""
    pieces = [(i, piece) for i, body in enumerate(bodies) for piece in body]
    assert len(arm.link_obstacles) == len(pieces)
    for obstacle, (link, piece) in zip(arm.link_obstacles, pieces):
        assert obstacle.tags == [f"link={link}"]
        assert obstacle.name == f"link_{link}"
        pose = matrix_of(obstacle.origin)
        placed = matrix_of(arm.link_frames[link]) @ pose
        np.testing.assert_allclose(matrix_of(arm.link_frames[link]), link_frames[link], atol=1e-6)
        if "vertices" in piece:
            assert isinstance(obstacle.collision, tarvox.Convex)
            np.testing.assert_array_equal(pose, np.eye(4))
            np.testing.assert_array_equal(obstacle.collision.vertices, piece["vertices"])
            assert obstacle.collision.triangles == [list(t) for t in piece["triangles"]]
            if link == 0:
                assert min(v[2] for v in piece["vertices"]) >= 0.001 - 1e-9
            continue
        a, b, r = np.asarray(piece["a"], float), np.asarray(piece["b"], float), piece["radius"]
        assert isinstance(obstacle.collision, Capsule)
        half = 0.5 * obstacle.collision.length * pose[:3, 2]
        ends = [pose[:3, 3] - half, pose[:3, 3] + half]
        if np.linalg.norm(ends[0] - a) > np.linalg.norm(ends[1] - a):
            ends.reverse()
        np.testing.assert_allclose(ends, [a, b], atol=1e-6)
        assert obstacle.collision.radius == pytest.approx(r, rel=1e-6)
        if link == 0:
            assert min(a[2], b[2]) - r >= 0.001 - 1e-9
        # placed by the link frames: the centre is halfway between the ends
        middle = link_frames[link] @ [*(0.5 * (a + b)), 1.0]
        np.testing.assert_allclose(placed[:3, 3], middle[:3], atol=1e-6)


class TestLinkObstacleTags:
    # Each link obstacle belongs to the link its tag "link=<i>" names; untagged,
    # to the link at its position in the list.
    @pytest.mark.parametrize(
        "tags, collides",
        [(["link=6"], True), (["link=2"], False), (["LINK=6", "red"], True)],
    )
    def test_the_tag_attaches_an_obstacle_to_its_link(self, tags, collides):
        arm = robots.UniversalUR5e()
        q = arm.default_position
        target = arm.calculate_tcp(q) * Frame(z=0.3)  # 30 cm beyond the flange
        env = tarvox.Environment(arm)
        env.add_obstacle(tarvox.Sphere(0.02), target)
        assert env.check_collision(arm, q) is False
        # A probe around the target, in the frame of link 6 (the wrist).
        local = arm.link_frames[6].inverse() * target
        probe = Obstacle("probe", tarvox.Sphere(0.05), local, "00ff00", 0.0, tags)
        arm.link_obstacles = list(arm.link_obstacles) + [probe]
        env.update_robot(arm)
        assert env.check_collision(arm, q) is collides

    @pytest.mark.parametrize(
        "tags, reason",
        [
            ([], "names no link"),
            (["link=7"], "the arm's links are 0 to 6"),
            (["link=two"], "the arm's links are 0 to 6"),
            (["link=abc"], "the arm's links are 0 to 6"),
            (["link=-1"], "the arm's links are 0 to 6"),
            (["link=999"], "the arm's links are 0 to 6"),
            (["link="], "the arm's links are 0 to 6"),
            (["link=1", "LINK=3"], "has 2 tags"),
            (["link=2", "link=2"], "has 2 tags"),
        ],
    )
    def test_an_obstacle_that_names_no_link_is_refused_where_it_is_set(self, tags, reason):
        arm = robots.UniversalUR5e()
        env = tarvox.Environment(arm)
        before = [(o.name, o.tags) for o in arm.link_obstacles]
        stray = Obstacle("stray", tarvox.Sphere(0.05), Frame(), "00ff00", 0.0, tags)
        with pytest.raises(TarvoxError, match=reason) as info:
            arm.link_obstacles = list(arm.link_obstacles) + [stray]
        assert "'stray'" in str(info.value)
        assert [(o.name, o.tags) for o in arm.link_obstacles] == before
        assert env.check_collision(arm, arm.default_position) is False

    @pytest.mark.parametrize(
        "name, duplicate",
        [
            ("UniversalUR5e", copy.copy),
            ("UniversalUR5e", copy.deepcopy),
            ("UniversalUR5e", lambda o: pickle.loads(pickle.dumps(o))),
            ("KukaKR6R700sixx", copy.copy),  # convex pieces (no pickling of their own)
        ],
    )
    def test_copies_lose_their_tags_and_are_refused(self, name, duplicate):
        # Copies and pickles of an obstacle keep no tags: pieces placed by their
        # tags must be tagged again.
        arm = getattr(robots, name)()
        pieces = list(arm.link_obstacles)
        copies = [duplicate(o) for o in pieces]
        assert all(c.tags == [] for c in copies)
        with pytest.raises(TarvoxError, match=r"names no link \(tag it \"link=<link>\"") as info:
            arm.link_obstacles = copies
        assert f"link obstacle '{copies[arm.number_joints + 1].name}'" in str(info.value)
        for c, o in zip(copies, pieces):
            c.tags = o.tags
        arm.link_obstacles = copies
        assert tarvox.Environment(arm).check_collision(arm.default_position) is False

    @pytest.mark.parametrize("tags", [["link=999"], ["link=1", "link=2"], ["red"]])
    def test_tags_changed_in_place_are_refused_by_the_environment(self, tags):
        # Through a view no setter sees the change: the environment refuses the
        # arm when it is added or updated.
        arm = robots.KukaKR6R700sixx()
        env = tarvox.Environment(arm)
        arm.link_obstacles[-1].tags = tags  # the last piece, beyond the last link untagged
        with pytest.raises(TarvoxError, match="link obstacle '|Link obstacle '"):
            tarvox.Environment(arm)
        with pytest.raises(TarvoxError, match="link obstacle '|Link obstacle '"):
            env.update_robot(arm)
        assert env.check_collision(arm, arm.default_position) is False


class TestLinkFrameViews:
    def test_frames_follow_the_chain(self, arm):
        frames = arm.link_frames
        expected = joint_frames("UniversalUR5e", arm.default_position)
        assert_frames_close(frames[0], np.eye(4))
        for view, reference in zip(frames[1:], expected[:-1]):
            # compare positions (the library's link frames may differ in rotation by the
            # fixed joint-frame convention, never in where the joint sits)
            np.testing.assert_allclose(matrix_of(view)[:3, 3], reference[:3, 3], atol=1e-9)

    def test_old_views_stay_valid(self, arm):
        old = arm.link_frames
        arm.base = Frame(x=2.0)  # the arm updates its frames
        gc.collect()
        assert old[0].matrix == arm.link_frames[0].matrix
        alive = weakref.ref(arm)
        del arm
        gc.collect()
        assert alive() is not None
        assert old[0].translation[0] == pytest.approx(2.0)


# ------------------------------------------------------- joint vectors as arrays

F64 = np.array([0.1, -1.2, 1.0, -0.5, 1.3, 0.2])


@pytest.mark.parametrize(
    "position",
    [
        pytest.param(F64, id="float64"),
        pytest.param(np.repeat(F64, 2)[::2], id="strided"),
        pytest.param(F64.astype(">f8"), id="big-endian"),
        pytest.param(F64.astype(np.float32), id="float32"),
        pytest.param(np.array([0, 1, 0, 1, 0, 1]), id="int"),
        pytest.param(memoryview(F64), id="memoryview"),
    ],
)
def test_joint_arrays_give_what_lists_give(arm, position):
    expected = arm.calculate_tcp([float(v) for v in position])
    assert arm.calculate_tcp(position).matrix == expected.matrix
    assert arm.inverse_kinematics(expected, position) is not None


@pytest.mark.parametrize(
    "position",
    [
        pytest.param(F64[:5], id="short"),
        pytest.param(np.append(F64[:5], np.nan), id="nan"),
    ],
)
def test_bad_joint_arrays_are_refused(arm, position):
    with pytest.raises(TarvoxError):
        arm.calculate_tcp(position)


def test_two_dimensional_array_is_a_type_error(arm):
    with pytest.raises(TypeError):
        arm.calculate_tcp(F64.reshape(2, 3))


# ---------------------------------------------------------------- TCP frames


class TestTcp:
    def test_tcp_and_tcp_position(self, arm):
        a, b = arm.tcp, arm.tcp_position
        assert a is not b
        assert a.matrix == b.matrix
        assert arm.tcp is not a

    def test_flange_to_tcp(self, arm):
        assert_frames_close(arm.flange_to_tcp, np.eye(4))
        offset = Frame(z=0.15, a=0.3)
        arm.flange_to_tcp = offset
        read = arm.flange_to_tcp
        assert read is not arm.flange_to_tcp
        assert read.matrix == pytest.approx(offset.matrix)
        q = [0.1, -1.2, 1.0, -0.5, 1.3, 0.2]
        np.testing.assert_allclose(
            matrix_of(arm.calculate_tcp(q)),
            flange_pose("UniversalUR5e", q) @ matrix_of(offset),
            atol=1e-9,
        )
        np.testing.assert_allclose(
            matrix_of(arm.tcp),
            flange_pose("UniversalUR5e", arm.default_position) @ matrix_of(offset),
            atol=1e-9,
        )

    def test_velocity_and_acceleration_at_rest(self, arm):
        assert isinstance(arm.tcp_velocity, Twist)
        assert isinstance(arm.tcp_acceleration, Twist)

    @pytest.mark.parametrize(
        "q", [[0.1] * 5, [0.1] * 7, [0.1] * 5 + [math.nan], [0.1] * 5 + [math.inf]]
    )
    def test_bad_joint_positions(self, arm, q):
        with pytest.raises(TarvoxError):
            arm.calculate_tcp(q)
        with pytest.raises(TarvoxError):
            arm.calculate_tcp_speed(q, [0.0] * 6)
        with pytest.raises(TarvoxError):
            arm.calculate_orientation_deviation(q)
        with pytest.raises(TarvoxError):
            arm.inverse_kinematics(arm.tcp, q)
        if all(math.isfinite(v) for v in q):
            with pytest.raises(TarvoxError):
                arm.inverse_kinematics(CartesianWaypoint(arm.tcp, q))

    def test_non_finite_target_frame(self, arm):
        with pytest.raises(TarvoxError):
            arm.inverse_kinematics(Frame(x=math.nan))
        with pytest.raises(TarvoxError):
            arm.flange_to_tcp = Frame(z=math.inf)
        assert_frames_close(arm.flange_to_tcp, np.eye(4))

    @pytest.mark.parametrize("robot", ["UniversalUR5e", "ABBYuMiIRB14000"])
    @pytest.mark.parametrize("frame", [Frame(x=math.nan), Frame(z=math.inf)])
    def test_non_finite_origin_is_refused(self, robot, frame):
        robot = getattr(robots, robot)()
        with pytest.raises(TarvoxError):
            robot.origin = frame
        assert_frames_close(robot.origin, np.eye(4))
        # other elements keep any origin (an obstacle is checked where it is used)
        obstacle = Obstacle(tarvox.Box(1, 1, 1))
        obstacle.origin = frame
        assert not math.isfinite(sum(obstacle.origin.matrix))

    @pytest.mark.parametrize("model", FAMILIES)
    @pytest.mark.parametrize("reference", [1e200, -1e300, 1e15])
    def test_inverse_kinematics_with_extreme_references(self, model, reference):
        # A reachable pose is found however far the (finite) reference lies.
        arm = getattr(robots, model)()
        q = [0.3] * arm.degrees_of_freedom
        solution = arm.inverse_kinematics(arm.calculate_tcp(q), [reference] * len(q))
        assert solution is not None
        assert_frames_close(arm.calculate_tcp(solution), matrix_of(arm.calculate_tcp(q)))

    @pytest.mark.parametrize("scale", [1e200, 1e-200])
    def test_orientation_deviation_of_extreme_targets(self, arm, scale):
        q = [0.0] * 6
        z = arm.calculate_tcp(q).matrix[2:11:4]  # the TCP's z-axis
        assert arm.calculate_orientation_deviation(q, [scale * v for v in z]) == pytest.approx(
            0.0, abs=1e-7
        )
        assert arm.calculate_orientation_deviation(q, [-scale * v for v in z]) == pytest.approx(
            math.pi, abs=1e-7
        )

    def test_wrong_argument_types(self, arm):
        with pytest.raises(TypeError):
            arm.calculate_tcp("abc")
        with pytest.raises(TypeError):
            arm.calculate_orientation_deviation([0.0] * 6, [1, 0])


class TestOrientationDeviation:
    def test_default_target_is_z(self, arm):
        q = [0.3, -1.0, 1.2, 0.4, -0.8, 0.1]
        z = flange_pose("UniversalUR5e", q)[:3, 2]
        expected = math.acos(np.clip(z @ [0.0, 0.0, 1.0], -1, 1))
        assert arm.calculate_orientation_deviation(q) == pytest.approx(expected, abs=1e-9)
        assert arm.calculate_orientation_deviation(
            joint_position=q, target=[0, 0, 2]
        ) == pytest.approx(expected, abs=1e-9)

    def test_against_tcp_axis(self, arm):
        q = [0.0] * 6
        z = matrix_of(arm.calculate_tcp(q))[:3, 2]
        assert arm.calculate_orientation_deviation(q, list(z)) == pytest.approx(0.0, abs=1e-7)
        assert arm.calculate_orientation_deviation(q, list(-z)) == pytest.approx(math.pi, abs=1e-7)

    @pytest.mark.parametrize("target", [[0, 0, 0], [math.nan, 0, 1], [math.inf, 0, 0]])
    def test_bad_target(self, arm, target):
        with pytest.raises(TarvoxError):
            arm.calculate_orientation_deviation([0.0] * 6, target)


# ------------------------------------------------------------------ kinematics


@pytest.mark.parametrize("name", FAMILIES)
def test_forward_kinematics_against_the_data(name):
    arm = getattr(robots, name)()
    configurations = [[0.0] * arm.degrees_of_freedom] + random_configurations(name, 5, seed=1)
    for q in configurations:
        assert_frames_close(arm.calculate_tcp(q), flange_pose(name, q), atol=1e-9)


def test_forward_kinematics_hand_values():
    # UR5e in the controller's base frame at zero: stretched along -x.
    arm = robots.UniversalUR5e()
    tcp = matrix_of(arm.calculate_tcp([0.0] * 6))
    np.testing.assert_allclose(
        tcp[:3, 3], [-(0.425 + 0.3922), -(0.1333 + 0.0997), 0.1625 - 0.0996], atol=2e-4
    )


@pytest.mark.parametrize("name", FAMILIES)
def test_fk_ik_fk_round_trips(name):
    arm = getattr(robots, name)()
    references = random_configurations(name, 20, seed=2)
    for i, q in enumerate(random_configurations(name, 20, seed=3)):
        target = arm.calculate_tcp(q)
        solution = arm.inverse_kinematics(target, references[i])
        assert solution is not None, (name, q)
        assert all(
            lo - 1e-9 <= s <= hi + 1e-9
            for s, lo, hi in zip(solution, arm.min_position, arm.max_position)
        )
        reached = arm.calculate_tcp(solution)
        assert reached.translational_distance(target) < 1e-6
        assert reached.angular_distance(target) < 1e-6


@pytest.mark.parametrize("name", FAMILIES)
def test_ik_with_its_own_reference_returns_it(name):
    arm = getattr(robots, name)()
    for q in random_configurations(name, 10, seed=4):
        solution = arm.inverse_kinematics(arm.calculate_tcp(q), reference_config=q)
        assert solution == pytest.approx(q, abs=1e-6)


def test_ik_overloads(arm):
    q = [0.2, -1.1, 1.3, -0.6, 1.2, 0.4]
    target = arm.calculate_tcp(q)
    # a Frame alone uses the current position as reference
    assert arm.inverse_kinematics(target) is not None
    assert arm.inverse_kinematics(target, None) is not None
    assert arm.inverse_kinematics(tcp=target, reference_config=q) == pytest.approx(q, abs=1e-6)
    waypoint = CartesianWaypoint(target, q)
    assert arm.inverse_kinematics(waypoint) == pytest.approx(q, abs=1e-6)
    # a Frame given by keyword `waypoint=` is converted into a waypoint
    assert arm.inverse_kinematics(waypoint=target) is not None


@pytest.mark.parametrize("name", FAMILIES)
def test_ik_of_unreachable_frames_is_none(name):
    arm = getattr(robots, name)()
    far = Frame(x=5.0, y=0.0, z=0.5)
    assert arm.inverse_kinematics(far) is None
    assert arm.inverse_kinematics(CartesianWaypoint(far)) is None
    # reachable pose of a moved arm, unreachable once the base moves away
    target = arm.calculate_tcp(arm.default_position)
    arm.base = Frame(z=10.0)
    assert arm.inverse_kinematics(target) is None


def test_ik_honours_the_world_base_and_tcp(arm):
    arm.base = Frame(x=0.3, y=-0.4, z=0.8, c=1.0, a=0.2)
    arm.flange_to_tcp = Frame(z=0.12, b=0.3)
    q = [0.5, -1.4, 1.1, -0.9, -1.2, 0.6]
    target = arm.calculate_tcp(q)
    assert arm.inverse_kinematics(target, q) == pytest.approx(q, abs=1e-6)


@pytest.mark.parametrize("name", FAMILIES)
def test_tcp_speed_against_finite_difference(name):
    arm = getattr(robots, name)()
    arm.flange_to_tcp = Frame(x=0.02, z=0.1)
    rng = np.random.default_rng(5)
    for q in random_configurations(name, 5, seed=6):
        qd = rng.uniform(-1.0, 1.0, size=len(q))
        h = 1e-6
        ahead = matrix_of(arm.calculate_tcp(list(np.array(q) + h * qd)))
        behind = matrix_of(arm.calculate_tcp(list(np.array(q) - h * qd)))
        expected = np.linalg.norm((ahead[:3, 3] - behind[:3, 3]) / (2 * h))
        assert arm.calculate_tcp_speed(q, list(qd)) == pytest.approx(expected, rel=1e-6, abs=1e-9)
    assert arm.calculate_tcp_speed(q, [0.0] * len(q)) == 0.0
    with pytest.raises(TarvoxError):
        arm.calculate_tcp_speed(q, [0.0] * (len(q) + 1))
