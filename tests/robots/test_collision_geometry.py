"""The catalogue's collision geometry: fitted to the real arms, standing on the mounting
plane, skipped pairs decided by sampling (tools/collision_geometry/fit.py makes it)."""

import json
from collections import Counter
from pathlib import Path

import numpy as np
import pytest
from robot_reference import random_configurations
from tarvox import Box, Environment, Frame, Obstacle, Planner, Sphere, Trajectory, robots

DATA = json.loads(
    (Path(__file__).resolve().parents[2] / "core" / "data" / "catalogue.json").read_text()
)


def arm_entries():
    for name, entry in DATA.items():
        if entry.get("arms"):
            for side, arm in entry["arms"].items():
                yield f"{name}/{side}", arm
        else:
            yield name, entry


ARMS = dict(arm_entries())
MODELS = list(DATA)

# Fitted to the link meshes of a public model of the real arm; the rest from their
# kinematic offsets and link radii.
FROM_MESHES = {
    "UniversalUR5e",
    "UniversalUR10",
    "FrankaPanda",
    "KinovaGen37DoF",
    "UfactoryXArm7",
    "KukaIiwa7",
    "KukaKR6R700sixx",
    "YaskawaHC10",
    "FanucM20iB25",
    "FanucM710iC45M",
    "FanucM710iC50",
    "ABBIRB6640185280",
    "ABBIRB1200590",
    "ABBIRB1200770",
    "YaskawaHC20",
    "YaskawaGP12",
    "YaskawaGP50",
    "YaskawaGP180",
    "YaskawaGP180120",
    "UniversalUR10e",
    "UniversalUR20",
    "ABBIRB460060205",
    "FanucLRMate200iD7L",
    "ABBIRB1600612",
    "FlexivRizon4",
    "FlexivRizon10",
    "FlexivRizon4S",
    "MecademicMeca500",
    "FlexivRizon10S",
    "DoosanP3020",
    "ABBGoFaCRB1500010",
    "FanucM710iD50M",
    "FanucCRX30iA",
    "FanucLR10iA10",
    "FanucM20iD25",
    "KukaKR70R2100",
    "ABBIRB260012185",
}


@pytest.mark.parametrize("name", list(ARMS))
def test_every_arm_has_geometry_that_says_where_it_comes_from(name):
    arm = ARMS[name]
    col = arm["collision"]
    assert col["fitted"] == ("meshes" if name in FROM_MESHES else "kinematic offsets")
    assert col["source"]
    assert len(col["bodies"]) == len(arm["joints"]) + 1
    assert all(1 <= len(body) <= 10 for body in col["bodies"])
    # the base stands on its mounting plane
    assert all(lowest(p) >= 0.001 - 1e-9 for p in col["bodies"][0])


def lowest(piece):
    if "vertices" in piece:
        return min(v[2] for v in piece["vertices"])
    return min(piece["a"][2], piece["b"][2]) - piece["radius"]


CONVEX = [
    (name, k, i, piece)
    for name, arm in ARMS.items()
    for k, body in enumerate(arm["collision"]["bodies"])
    for i, piece in enumerate(body)
    if "vertices" in piece
]


@pytest.mark.parametrize(
    ("name", "body", "index", "piece"), CONVEX, ids=[f"{c[0]}-{c[1]}-{c[2]}" for c in CONVEX]
)
def test_convex_pieces_are_closed_convex_polytopes(name, body, index, piece):
    v = np.array(piece["vertices"])
    t = np.array(piece["triangles"])
    assert 4 <= len(v) <= 128
    assert t.min() >= 0 and t.max() < len(v)
    # closed: every edge is shared by exactly two triangles, once each way round
    edges = Counter(map(tuple, np.concatenate([t[:, [0, 1]], t[:, [1, 2]], t[:, [2, 0]]])))
    assert all(edges[(b, a)] == 1 for (a, b), n in edges.items() if n == 1)
    assert all(n == 1 for n in edges.values())
    # convex, faces outwards: every vertex on the inner side of every face
    n = np.cross(v[t[:, 1]] - v[t[:, 0]], v[t[:, 2]] - v[t[:, 0]])
    n /= np.linalg.norm(n, axis=1, keepdims=True)
    assert ((v @ n.T) - np.einsum("ij,ij->i", n, v[t[:, 0]]) <= 1e-7).all()


# Pairs a length-versus-radius rule would drop but the real arms do collide in: checked.
# Pairs decided by sampling for a few models (touching in every pose, or never within 10 mm).
SKIPPED = {
    "UniversalUR5e": [(0, 1), (0, 2), (1, 2), (2, 3), (3, 4), (3, 5), (4, 5), (4, 6), (5, 6)],
    "KukaKR6R700sixx": [
        (0, 1),
        (1, 2),
        (1, 3),
        (2, 3),
        (2, 5),
        (2, 6),
        (3, 4),
        (3, 5),
        (3, 6),
        (4, 5),
        (4, 6),
        (5, 6),
    ],
    "UfactoryXArm7": [
        (0, 1),
        (0, 2),
        (0, 3),
        (1, 2),
        (1, 3),
        (1, 4),
        (2, 3),
        (3, 4),
        (3, 5),
        (3, 6),
        (3, 7),
        (4, 5),
        (4, 6),
        (4, 7),
        (5, 6),
        (5, 7),
        (6, 7),
    ],
}
CHECKED = [
    ("UfactoryXArm7", (2, 4)),
    ("KukaKR6R700sixx", (2, 4)),
    ("KukaKR6R700sixx", (0, 2)),
    ("UniversalUR10", (3, 5)),
    # joined in a fit to the package's collision hulls; the real base and upper arm
    # touch where the upper arm swings down beside the base
    ("YaskawaHC10", (0, 2)),
]


@pytest.mark.parametrize("name", list(SKIPPED))
def test_skipped_pairs_per_model(name):
    assert [tuple(p) for p in DATA[name]["collision"]["skip_pairs"]] == SKIPPED[name]


@pytest.mark.parametrize(("name", "pair"), CHECKED)
def test_pairs_that_really_collide_are_checked(name, pair):
    assert list(pair) not in DATA[name]["collision"]["skip_pairs"]


def test_ur5e_folded_elbow_is_in_self_collision():
    # The wrist housings reach the upper-arm tube, which is offset along the shoulder
    # axis: the real links overlap by 25 mm here.
    env = Environment(robots.UniversalUR5e())
    assert env.check_collision([0.0, -1.571, 2.713, 0.0, 0.0, 0.0])
    assert not env.check_collision([0.0, -1.571, 1.9, 0.0, 0.0, 0.0])


# Poses where the real links overlap (by about 26 mm: the HC10's upper arm swung
# down beside its base; by more than 10 mm: the LR Mate's wrist folded onto its
# upper arm, which its geometry estimated from kinematic offsets missed).
REAL_COLLISIONS = [
    ("YaskawaHC10", [-1.707, -2.992, 4.287, -1.025, -0.993, -1.408]),
    ("FanucLRMate200iD7L", [-1.976, 1.483, -0.847, -0.711, -2.169, -0.482]),
    # the IRB 1600's forearm swung down onto its base, which estimated geometry missed too
    ("ABBIRB1600612", [-0.429, 1.772, 0.635, 1.795, 1.134, 2.568]),
    # the IRB 4600's forearm on its base, 10 mm deep, missed by estimated geometry too
    ("ABBIRB460060205", [-0.429, 2.413, 1.023, 3.589, 1.164, 2.568]),
    # the xArm 7's link 2 on its wrist links, 10 mm deep: missed where links 1 and 2 were
    # placed turned half a turn (a mirrored alignment of the public model)
    ("UfactoryXArm7", [1.507, 1.972, -5.177, 0.228, 0.648, 2.923, 2.343]),
    ("UfactoryXArm7", [5.51, -1.939, -4.557, 0.046, -0.797, 0.167, 4.652]),
    # the Rizon 4's wrist housing (link 6) on its base and on link 2, 10 mm deep: it
    # reaches far behind the joint-7 axis, which geometry estimated from kinematic
    # offsets missed
    ("FlexivRizon4", [-2.629, -2.065, -0.285, 2.118, 2.463, 0.77, 2.299]),
    ("FlexivRizon4", [2.161, 1.2, -0.379, 2.623, 0.418, 4.419, 1.314]),
    # the Meca500's wrist on its base, 6 mm deep, missed by estimated geometry too
    ("MecademicMeca500", [2.812, 0.732, 1.134, 0.112, -0.034, 3.0]),
]


@pytest.mark.parametrize(("name", "q"), REAL_COLLISIONS)
def test_links_that_really_overlap_collide(name, q):
    assert Environment(getattr(robots, name)()).check_collision(q)


# Poses where the real links keep apart but a single capsule around a whole upper arm
# or wrist housing reached into the next link, or a capsule round a block-like casting
# bulged into it: pieces that follow the link keep free.
FREE_POSES = [
    ("KukaKR6R700sixx", [-1.637, -0.017, -1.712, -2.407, 1.294, 0.368]),
    ("UniversalUR5e", [2.509, 1.746, -2.596, 0.917, -4.652, 5.374]),
    ("UniversalUR5e", [0.127, -3.766, 0.377, -5.88, 3.759, -3.366]),
    # the forearm and the wrist housings 17 mm apart
    ("UniversalUR10", [-2.679, 0.685, -0.204, 1.383, 5.409, -3.193]),
    # cast links whose capsules bulged past their flat faces: the real surfaces keep
    # at least 10 mm, 49 mm and 26 mm apart
    ("FanucM20iB25", [-1.925, -1.456, -0.116, -2.826, -1.958, -2.068]),
    ("YaskawaGP50", [-1.373, 2.355, 1.708, 0.882, -1.066, 2.138]),
    ("KukaKR6R700sixx", [1.221, -2.422, -1.732, -1.5, 0.516, -1.361]),
    # the IRB 1600's flange swung back past the end of its forearm, 4 mm from it: one
    # hull round the forearm's end bridged the hollow the flange passes through
    ("ABBIRB1600612", [2.424, 1.794, -2.809, -1.799, -1.778, 3.487]),
]


@pytest.mark.parametrize(("name", "q"), FREE_POSES)
def test_links_close_but_apart_are_free(name, q):
    assert not Environment(getattr(robots, name)()).check_collision(q)


def on_a_table(robot):
    env = Environment(robot)
    env.add_obstacle(Box(3.0, 3.0, 0.1), Frame(z=-0.05))  # its top is the base plane
    return env


# Where the real arm is not free at its all-zero default either: the UR10's flange
# hangs 12 mm above its base plane (its wrist housing reaches below it); the YuMi's
# two wrist centres lie 16 mm apart (each arm alone is free).
NOT_FREE_AT_HOME = {"UniversalUR10", "ABBYuMiIRB14000"}


@pytest.mark.parametrize("name", [n for n in MODELS if n not in NOT_FREE_AT_HOME])
def test_free_at_default_position_on_a_table(name):
    robot = getattr(robots, name)()
    arms = [robot.left, robot.right] if hasattr(robot, "left") else [robot]
    q = [v for arm in arms for v in arm.default_position]
    assert not on_a_table(robot).check_collision(q)


@pytest.mark.parametrize("name", ["UfactoryXArm7", "YaskawaHC10"])
def test_free_at_all_zeros(name):
    robot = getattr(robots, name)()
    assert not Environment(robot).check_collision([0.0] * robot.degrees_of_freedom)


# Arms whose checked link pairs stay within 2 cm of each other in every pose (the
# UR10's links 0-2 and 3-5, the GoFa's and IRB 1600's links 4-6) or at their default
# position (M-20iB/25, xArm7).
CLOSE_LINKS = [
    "UniversalUR10",
    "ABBGoFaCRB1500010",
    "ABBIRB1600612",
    "FanucM20iB25",
    "UfactoryXArm7",
]


def with_link_margins(robot, margin):
    for piece in robot.link_obstacles:
        piece.safety_margin = margin
    return robot


@pytest.mark.parametrize("name", CLOSE_LINKS)
def test_link_margins_keep_an_arm_usable(name):
    # A link's margin keeps other bodies away, not its own arm's links: the arm
    # collides with itself exactly where it did without margins.
    plain = Environment(getattr(robots, name)())
    robot = with_link_margins(getattr(robots, name)(), 0.01)
    env = Environment(robot)
    assert not env.check_collision(robot.default_position)
    poses = random_configurations(name, 200, seed=7)
    assert [env.check_collision(q) for q in poses] == [plain.check_collision(q) for q in poses]
    assert sum(not plain.check_collision(q) for q in poses) > 100


@pytest.mark.parametrize("name", ["UniversalUR10", "ABBIRB1600612"])
def test_link_margins_keep_obstacles_away(name):
    robot = getattr(robots, name)()
    q = robot.default_position
    flange = robot.calculate_tcp(q)

    def env_with_ball(distance):  # a ball on the flange axis, `distance` beyond it
        env = Environment(robot)
        env.add_obstacle(Sphere(0.02), flange * Frame(z=distance))
        return env

    near, far = 0.0, 0.5  # where the ball touches the last link, to 0.1 mm
    while far - near > 1e-4:
        middle = 0.5 * (near + far)
        near, far = (
            (near, middle) if not env_with_ball(middle).check_collision(q) else (middle, far)
        )
    env = env_with_ball(far + 0.005)
    assert not env.check_collision(q)
    with_link_margins(robot, 0.01)
    env.update_robot(robot)
    assert env.check_collision(q)


def tooled(name, margin):
    """The arm with a gripper box at its flange (12 cm long, the TCP at its end)
    and an item box of 4 cm at the TCP, both with the margin `margin`."""
    robot = getattr(robots, name)()
    robot.flange_to_tcp = Frame(z=0.12)
    robot.end_effector = Obstacle("gripper", Box(0.08, 0.08, 0.12), Frame(z=0.06), "", margin)
    robot.item = Obstacle("part", Box(0.04, 0.04, 0.04), Frame(z=0.02), "", margin)
    return robot


@pytest.mark.parametrize(("name", "margin"), [("UniversalUR5e", 0.05), ("ABBIRB1600612", 0.02)])
def test_a_tool_margin_keeps_obstacles_away_not_its_own_arm(name, margin):
    # The margins of the end effector and the item keep obstacles away, not
    # the arm's own links, nor each other: the arm collides with itself exactly
    # where it does with margins of 0 (once every random position collided).
    robot = tooled(name, margin)
    plain = Environment(tooled(name, 0.0))
    env = Environment(robot)
    poses = random_configurations(name, 200, seed=11)
    assert [env.check_collision(q) for q in poses] == [plain.check_collision(q) for q in poses]
    assert sum(not env.check_collision(q) for q in poses) > 100
    if name == "UniversalUR5e":
        planner = Planner(env, 0.004)
        planner.set_seed(5)
        start, goal = [-1, -1.2, 1.5, -1.8, -1.57, 0], [1, -1.2, 1.5, -1.8, -1.57, 0]
        assert isinstance(planner.plan(start, goal), Trajectory)
    # A ball `distance` beyond the item's far end collides within the margin only.
    q = [0, -1.2, 1.5, -1.8, -1.57, 0] if name == "UniversalUR5e" else robot.default_position
    tcp = robot.calculate_tcp(q)
    for distance, collides in [(0.5 * margin, True), (1.5 * margin, False)]:
        near = Environment(robot)
        near.add_obstacle(Sphere(0.01), tcp * Frame(z=0.04 + 0.01 + distance))
        assert near.check_collision(q) is collides, distance
