import gc
import json
import math
import re
import sys
from pathlib import Path

import numpy as np
import pytest
import tarvox
from tarvox import (
    Box,
    Capsule,
    CartesianWaypoint,
    Convex,
    Cylinder,
    DepthMap,
    Environment,
    Frame,
    MeshFile,
    Obstacle,
    PointCloud,
    Sphere,
    robots,
)
from tarvox.exceptions import TarvoxError

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "robots"))
from robot_reference import (  # noqa: E402
    BUILT_DATA,
    CATALOGUE_NAMES,
    DUAL_ARM_NAME,
    arm_description,
    joint_frames,
    random_configurations,
)

DATA = Path(__file__).resolve().parents[1] / "data"
MODEL = "UniversalUR5e"


def f32(value):
    return float(np.float32(value))


@pytest.fixture
def arm():
    robot = robots.UniversalUR5e()
    robot.name = "ur"
    return robot


@pytest.fixture
def env(arm):
    return Environment(arm)


def link_capsules(q, moving_only=False):
    """(start, end, radius) of each link capsule of the model at q, written from the
    robot description: the fitted capsules of each link in its joint frame where
    the data has them, else link i runs from its joint frame to the next (the
    flange). With moving_only, the base's (never checked against obstacles) are
    left out."""
    frames = [np.eye(4)] + joint_frames(MODEL, q)
    collision = BUILT_DATA[MODEL].get("collision")
    if collision is None:
        radii = arm_description(MODEL)[3]
        capsules = [
            (i, frames[i][:3, 3], frames[i + 1][:3, 3], radii[i]) for i in range(len(radii))
        ]
    else:
        capsules = [
            (i, (frames[i] @ [*c["a"], 1.0])[:3], (frames[i] @ [*c["b"], 1.0])[:3], c["radius"])
            for i, body in enumerate(collision["bodies"])
            for c in body
        ]
    return [(a, b, r) for i, a, b, r in capsules if i > 0 or not moving_only]


def segment_point_distance(a, b, p):
    ab = b - a
    t = np.clip(np.dot(p - a, ab) / max(np.dot(ab, ab), 1e-300), 0.0, 1.0)
    return np.linalg.norm(a + t * ab - p)


# ------------------------------------------------------------------ construction


def test_constructors_and_margin(arm):
    assert Environment(arm).safety_margin == 0.0
    assert Environment(arm, 0.1).safety_margin == 0.10000000149011612
    env = Environment(arm)
    env.safety_margin = 0.25
    assert env.safety_margin == 0.25
    with pytest.raises(TarvoxError):
        env.safety_margin = -1.0
    with pytest.raises(TarvoxError):
        Environment(arm, float("nan"))


def two_arms():
    a, b = robots.UniversalUR5e(), robots.UniversalUR5e()
    a.name, b.name = "b_arm", "a_arm"
    b.base = Frame(x=2.0)
    return a, b


@pytest.mark.parametrize(
    "make",
    [set, frozenset, lambda r: dict.fromkeys(r).keys()],
    ids=["set", "frozenset", "dict_keys"],
)
def test_robot_sets(make):
    a, b = two_arms()
    env = Environment(make([a, b]))
    # A fixed order, by name, whatever the set's (address) order.
    assert [r.name for r in env.get_robots()] == ["a_arm", "b_arm"]
    assert env.get_robot("a_arm") is b


def test_abc_set_and_rejected_collections():
    import collections.abc

    class RobotSet(collections.abc.Set):
        def __init__(self, items):
            self.items = list(items)

        def __contains__(self, x):
            return x in self.items

        def __iter__(self):
            return iter(self.items)

        def __len__(self):
            return len(self.items)

    a, b = two_arms()
    assert len(Environment(RobotSet([a, b])).get_robots()) == 2
    for bad in ([a, b], (a, b), iter([a, b])):
        with pytest.raises(TypeError):
            Environment(bad)
    assert Environment(set()).get_robots() == []


@pytest.mark.parametrize("args", [(None,), ({None},), (set([None]), 0.1)])
def test_none_robots_are_refused(args):
    with pytest.raises((TypeError, TarvoxError)):
        Environment(*args)


def test_robot_lookups(env, arm):
    assert env.get_robot() is arm
    assert env.get_robot("ur") is arm
    assert isinstance(env.get_robot(), robots.UniversalUR5e)
    with pytest.raises(TarvoxError, match="nobody"):
        env.get_robot("nobody")
    arm.tags = ["left"]
    assert env.get_robot_by_tag("left") is arm
    assert env.get_robot_by_tag("right") is None
    a, b = two_arms()
    with pytest.raises(TarvoxError):
        Environment({a, b}).get_robot()


def test_waypoint_and_camera_lookups_when_empty(env):
    # Waypoints and cameras come from projects; an environment built here has none.
    assert env.get_waypoints() == []
    assert env.get_waypoints_by_tag("t") == []
    assert env.get_waypoint_by_tag("t") is None
    with pytest.raises(TarvoxError, match="home"):
        env.get_waypoint("home")
    if hasattr(tarvox, "Camera"):  # results convert once the Camera class is registered
        assert env.get_camera_by_tag("t") is None
        assert env.get_cameras_by_tag("t") == []
    with pytest.raises(TarvoxError, match="top"):
        env.get_camera("top")
    with pytest.raises(TarvoxError):
        env.get_camera()


# --------------------------------------------------------------------- obstacles


def test_add_lookup_remove(env):
    box = Obstacle("table", Box(1.0, 1.0, 0.1), Frame(z=-0.1))
    box.tags = ["fixed"]
    assert env.add_obstacle(box) is box
    sphere = env.add_obstacle("ball", Sphere(0.1), Frame(x=1.0), "ff0000", 0.1)
    assert isinstance(sphere, Obstacle)
    assert sphere.name == "ball" and sphere.color == "ff0000"
    assert sphere.safety_margin == 0.10000000149011612
    plain = env.add_obstacle(Capsule(0.1, 0.2))
    assert plain.color == "000000" and plain.safety_margin == 0.0
    assert env.get_obstacle("table") is box
    assert env.get_obstacles_by_tag("fixed") == [box]
    assert env.get_obstacles_by_tag("nothing") == []
    assert len(env.get_obstacles()) == 3
    with pytest.raises(TarvoxError, match="shelf"):
        env.get_obstacle("shelf")
    env.remove_obstacle("ball")
    env.remove_obstacle(box)
    assert env.get_obstacles() == [plain]
    with pytest.raises(TarvoxError, match="ball"):
        env.remove_obstacle("ball")
    with pytest.raises(TarvoxError):
        env.remove_obstacle(box)
    # A removed obstacle stays usable.
    del env
    gc.collect()
    box.name = "still here"
    assert box.collision.x == 1.0


def test_remove_by_tag(env):
    for i in range(3):
        o = env.add_obstacle(f"o{i}", Sphere(0.1), Frame(x=3.0 + i))
        o.tags = ["a"] if i < 2 else ["b"]
    env.remove_obstacles_by_tag("a")
    assert [o.name for o in env.get_obstacles()] == ["o2"]
    env.remove_obstacles_by_tag("none")


def test_add_obstacle_overloads(env):
    convex = Convex.load_from_file(str(DATA / "cube.obj"))[0]
    with pytest.raises(TypeError):
        env.add_obstacle(convex)
    # A shape by keyword reaches the Obstacle overload through the conversion.
    o = env.add_obstacle(obstacle=Box(0.1, 0.1, 0.1))
    assert isinstance(o, Obstacle)
    with pytest.raises((TypeError, TarvoxError)):
        env.add_obstacle(None)
    assert len(env.get_obstacles()) == 1


def corner_tetrahedron(edge):
    faces = [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]]
    return Convex([[0, 0, 0], [edge, 0, 0], [0, edge, 0], [0, 0, edge]], faces)


@pytest.mark.parametrize("edge", [1.0, 1e3, 1e6, 2e16, 1e18])
def test_a_convex_is_measured_right_or_refused(edge):
    # A point 1 cm inside a corner of the convex (the tool of an arm): its distance
    # (GJK) misses such contacts far beyond 1e6 m, so vertices beyond are refused.
    robot = robots.UniversalUR5e()
    robot.tool = Obstacle("point", Sphere(0.0), Frame(z=0.5))
    q = robot.default_position
    point = robot.calculate_tcp(q) * Frame(z=0.5)
    env = Environment(robot)
    try:
        convex = corner_tetrahedron(edge)
    except TarvoxError as error:
        assert edge > 1e6 and "more than 1e6 m from the origin" in str(error)
        return
    obstacle = Obstacle("corner", Box(1, 1, 1))
    obstacle.collision = convex
    obstacle.origin = point * Frame(x=-0.01, y=-0.01, z=-0.01)
    env.add_obstacle(obstacle)
    assert env.check_collision(q) is True


SHAPES = {
    "box": lambda: Box(0.1, 0.1, 0.1),
    "capsule": lambda: Capsule(0.05, 0.1),
    "cylinder": lambda: Cylinder(0.05, 0.1),
    "sphere": lambda: Sphere(0.05),
    "mesh": lambda: MeshFile(str(DATA / "cube.obj")),
    "cloud": lambda: PointCloud(
        [[x * 0.01, y * 0.01, 0.0] for x in range(-5, 6) for y in range(-5, 6)], 0.01
    ),
    "depth": lambda: DepthMap([[0.0] * 5 for _ in range(5)], 0.2, 0.2),
}


@pytest.mark.parametrize("kind", SHAPES)
def test_each_shape_collides_where_it_is(env, arm, kind):
    q = arm.default_position
    tcp = arm.calculate_tcp(q)
    o = env.add_obstacle(kind, SHAPES[kind](), Frame(x=5.0))
    assert env.check_collision(arm, q) is False
    o.origin = tcp
    assert env.check_collision(arm, q) is False  # not updated yet
    env.update_fixed_obstacles()
    assert env.check_collision(arm, q) is True
    env.remove_obstacle(o)
    assert env.check_collision(arm, q) is False


def test_point_cloud_update_and_carve(env, arm):
    q = arm.default_position
    tcp = arm.calculate_tcp(q).translation
    points = [[tcp[0] + dx, tcp[1], tcp[2]] for dx in np.linspace(-0.02, 0.02, 5)]
    cloud = env.add_obstacle(PointCloud([[5.0, 5.0, 5.0]], 0.01))
    assert env.check_collision(arm, q) is False
    cloud.collision.points = points
    assert env.check_collision(arm, q) is False
    env.update_point_cloud(cloud)
    assert env.check_collision(arm, q) is True
    carver = Obstacle(Sphere(0.2), Frame(x=tcp[0], y=tcp[1], z=tcp[2]))
    assert Environment.carve_point_cloud(cloud, carver) is None
    assert len(cloud.collision.points) == 0
    assert env.check_collision(arm, q) is True  # the model follows only after the update
    env.update_point_cloud(cloud)
    assert env.check_collision(arm, q) is False
    with pytest.raises(TarvoxError):
        env.update_point_cloud(env.add_obstacle(Sphere(0.1), Frame(x=9.0)))


def test_depth_map_update(env, arm):
    q = arm.default_position
    tcp = arm.calculate_tcp(q)
    depth = env.add_obstacle(DepthMap([[0.0] * 3 for _ in range(3)], 0.2, 0.2), tcp * Frame(z=1.0))
    assert env.check_collision(arm, q) is False
    depth.collision.depths = [[-1.0] * 3 for _ in range(3)]
    env.update_depth_map(depth)
    assert env.check_collision(arm, q) is True


DEPTH_CHILD = """
import json, resource, sys
import os
if 'libasan' not in os.environ.get('LD_PRELOAD', ''):  # the sanitizer's shadow memory needs far more
    resource.setrlimit(resource.RLIMIT_AS, (3 * 2**30, 3 * 2**30))
import numpy as np
from tarvox import Capsule, DepthMap, Environment, Frame, robots

cases = json.loads(sys.argv[1])
arm = robots.UniversalUR5e()
# Only the longest capsule, which the cases are placed against: the other pieces
# of the links would reach the map's plane too.
arm.link_obstacles = [
    max(arm.link_obstacles, key=lambda o: o.collision.length if isinstance(o.collision, Capsule) else 0)
]
env = Environment(arm)
depths = np.zeros((2000, 2000))
depths[1000, 1000] = 0.3  # one raised grid point
o = env.add_obstacle(DepthMap(depths.tolist(), 0.2, 0.2), Frame(x=9.0))
del depths
q = arm.default_position
found = {}
for name, matrix in cases.items():
    o.origin = Frame.from_matrix(matrix)
    env.update_fixed_obstacles()
    found[name] = env.check_collision(arm, q)
print(json.dumps(found))
"""


def test_large_depth_map_builds_within_memory_and_finds_collisions(arm, run_python):
    """A 2000 x 2000 depth map (0.2 m square, flat but for one raised grid point
    0.3 m high) beside the longest link capsule (the arm's only one there): its surface 1 mm off the link's capsule on
    either side, and the raised point's tip 1 mm off, are free; 1 mm into it collide.
    Built under a 3 GiB address-space limit."""
    q = arm.default_position
    a, b, r = max(link_capsules(q), key=lambda c: np.linalg.norm(c[1] - c[0]))
    middle = (a + b) / 2
    along = (b - a) / np.linalg.norm(b - a)
    side = np.cross(b - a, [0.0, 0.0, 1.0])
    side /= np.linalg.norm(side)

    def grid(i):  # the coordinate of grid point i, as the depth map spreads them
        return -0.5 * f32(0.2) + f32(0.2) * i / 1999

    def frame(normal, point, target):
        """The map's frame: local z along `normal`, local `point` at world `target`."""
        rotation = np.column_stack([along, np.cross(normal, along), normal])
        matrix = np.eye(4)
        matrix[:3, :3] = rotation
        matrix[:3, 3] = target - rotation @ point
        return [float(v) for v in matrix.ravel()]

    cases, expected = {}, {}
    for offset, collides in [(0.001, False), (-0.001, True)]:
        touch = middle + side * (r + offset)
        # The flat part (grid point 300, 300) on the link's side: the link below
        # the surface, or above it.
        for name, normal in [("below", side), ("above", -side)]:
            key = f"{name} {offset}"
            cases[key] = frame(normal, np.array([grid(300), grid(300), 0.0]), touch)
            expected[key] = collides
        # The raised point's tip, a corner of grid cells.
        key = f"corner {offset}"
        cases[key] = frame(-side, np.array([grid(1000), grid(1000), 0.3]), touch)
        expected[key] = collides
    done = run_python(DEPTH_CHILD, timeout=240, args=[json.dumps(cases)])
    assert done.returncode == 0, done.stderr.decode()[-2000:]
    assert json.loads(done.stdout) == expected


@pytest.mark.parametrize(
    "add",
    [
        lambda env, cloud: env.add_obstacle(cloud),
        lambda env, cloud: env.add_obstacle("far", cloud),
        lambda env, cloud: env.add_obstacle(Obstacle("far", cloud)),
    ],
    ids=["shape", "named shape", "obstacle"],
)
def test_point_cloud_beyond_its_resolution_is_refused_by_name(env, arm, add):
    far = PointCloud([[0.3, 0.0, 0.5], [400.0, 0.0, 0.0]], 0.01)
    with pytest.raises(TarvoxError, match="farther than"):
        add(env, far)
    assert env.get_obstacles() == []
    # Updated to such points: refused, naming it; the model keeps the old points.
    tcp = arm.calculate_tcp(arm.default_position).translation
    o = env.add_obstacle("near", PointCloud([list(tcp)], 0.01))
    o.collision = far
    with pytest.raises(TarvoxError, match=r'"near".*farther than'):
        env.update_point_cloud(o)
    assert env.get_obstacles() == [o]
    assert env.check_collision(arm, arm.default_position) is True


def item_scene(arm, margin=0.0, shape=lambda: Capsule(0.05, 0.2)):
    """The arm holding an item (by default a capsule of radius 0.05 and length 0.2)
    0.5 m beyond its TCP, clear of its links; returns the joint position and the
    item's world pose."""
    item = Obstacle(shape(), Frame(z=0.5))
    item.safety_margin = margin
    arm.item = item
    q = arm.default_position
    return q, arm.calculate_tcp(q) * Frame(z=0.5)


def test_carving_the_capsule_of_a_body_frees_it(arm):
    """Points 0.068 m from the capsule's axis in cells of 0.03 m whose boundary lies
    0.04 m from it: each cell reaches into the capsule, a cube centred on the point
    does not."""
    q, pose = item_scene(arm)
    env = Environment(arm)
    # Cloud frame: the capsule's axis along z at x = 0.5.
    points = [[0.568, 0.0, float(z)] for z in np.linspace(-0.09, 0.09, 20)]
    cloud = env.add_obstacle(PointCloud(points, 0.03), pose * Frame(x=-0.5))
    assert env.check_collision(arm, q) is True
    Environment.carve_point_cloud(cloud, Obstacle(Capsule(0.05, 0.2), pose))
    assert cloud.collision.points == []
    env.update_point_cloud(cloud)
    assert env.check_collision(arm, q) is False


@pytest.mark.parametrize(
    "margin, shape",
    [
        (0.0, lambda: Capsule(0.05, 0.2)),
        (0.01, lambda: Capsule(0.05, 0.2)),
        (0.01, lambda: Box(0.08, 0.1, 0.2)),
    ],
    ids=["capsule", "capsule with margin", "box with margin"],
)
def test_carving_removes_exactly_the_points_the_check_finds(arm, margin, shape):
    q, pose = item_scene(arm, margin, shape)
    rng = np.random.default_rng(26)
    origin = pose * Frame.from_euler(0.011, -0.007, 0.013, 0.3, 0.2, 0.1)
    points = rng.uniform([-0.11, -0.11, -0.2], [0.11, 0.11, 0.2], size=(3000, 3)).tolist()
    env = Environment(arm)
    cloud = env.add_obstacle(PointCloud(points, 0.03), origin)
    carver = Obstacle(shape(), pose)
    carver.safety_margin = margin
    Environment.carve_point_cloud(cloud, carver)
    kept = cloud.collision.points
    env.update_point_cloud(cloud)
    assert env.check_collision(arm, q) is False  # every point left is free
    kept_set = {tuple(p) for p in kept}
    removed = [p for p in cloud_points_f32(points) if p not in kept_set]
    assert 100 < len(removed) < 2900
    single = env.add_obstacle(PointCloud([], 0.03), origin)
    env.remove_obstacle(cloud)
    for p in removed:  # and each point removed collides on its own
        single.collision.points = [list(p)]
        env.update_point_cloud(single)
        assert env.check_collision(arm, q) is True, p
    arm.item = None  # only the item reaches the points
    single.collision.points = points
    env.update_point_cloud(single)
    env.update_robot(arm)
    assert env.check_collision(arm, q) is False


def cloud_points_f32(points):
    return [tuple(f32(v) for v in p) for p in points]


def test_many_changes_keep_the_model_equal_to_a_fresh_one(arm):
    """Adds, removals and moves in any order, with checks between them (which share
    the model), leave the same answers as an environment built anew."""
    rng = np.random.default_rng(15)
    env = Environment(arm)
    qs = [list(map(float, q)) for q in random_configurations(MODEL, 30, seed=5)]

    def box_frame():
        x, y, z = rng.uniform([-0.8, -0.8, 0.0], [0.8, 0.8, 0.9])
        return Frame.from_euler(x, y, z, *rng.uniform(0.0, 6.3, 3))

    held = []
    for step in range(1500):
        action = rng.uniform()
        if action < 0.5 or not held:
            held.append(env.add_obstacle(Box(*rng.uniform(0.02, 0.1, 3)), box_frame()))
        elif action < 0.8:
            env.remove_obstacle(held.pop(int(rng.integers(len(held)))))
        else:
            o = held.pop(int(rng.integers(len(held))))
            held.append(o)  # re-added: last in order
            o.origin = box_frame()
            env.remove_obstacle(o)
            env.add_obstacle(o)
        if step % 100 == 99:
            fresh = Environment(arm)
            for o in env.get_obstacles():
                fresh.add_obstacle(o)
            answers = [env.check_collision(arm, q) for q in qs]
            assert answers == [fresh.check_collision(arm, q) for q in qs]
    assert len(set(answers)) == 2
    assert env.get_obstacles() == held


ROW_CHILD = """
from tarvox import Environment, Frame, Sphere, robots
arm = robots.UniversalUR5e()
env = Environment(arm)
q = arm.default_position
sphere = Sphere(0.004)
count = 60000
for i in range(count):  # along y, 1 cm apart, beyond the arm's reach
    env.add_obstacle(sphere, Frame.from_translation(3.0, 0.01 * (i - count // 2), 0.3))
    if i == count // 2:
        env.add_obstacle("at tcp", sphere, arm.calculate_tcp(q))
touching = env.check_collision(arm, q)
env.remove_obstacle("at tcp")
print(len(env.get_obstacles()), touching, env.check_collision(arm, q))
"""


def test_obstacles_added_in_a_row_stay_quick_to_add(run_python):
    """60,000 spheres added one by one along a line, each next to the one before
    (which once made every addition walk all earlier ones: minutes), are in
    within the guard, and the checks see one added among them at the TCP, and its
    removal."""
    done = run_python(ROW_CHILD, timeout=90)
    assert done.returncode == 0, done.stderr.decode()[-2000:]
    assert done.stdout.split() == [b"60000", b"True", b"False"]


# ---------------------------------------------------------------------- checks


def test_collisions_against_segment_point_distance(arm):
    rng = np.random.default_rng(1)
    centres = rng.uniform([-0.8, -0.8, -0.2], [0.8, 0.8, 1.0], size=(10, 3))
    radii = rng.uniform(0.03, 0.1, size=10)
    margins = [f32(m) for m in rng.uniform(0.0, 0.02, size=10)]
    env = Environment(arm, 0.01)
    for c, r, m in zip(centres, radii, margins):
        env.add_obstacle(Sphere(r), Frame(x=c[0], y=c[1], z=c[2]), "000000", m)
    seen = set()
    for q in random_configurations(MODEL, 200, seed=2):
        q = [float(v) for v in q]
        gaps = [
            segment_point_distance(a, b, c) - rl - f32(r) - m - f32(0.01)
            for a, b, rl in link_capsules(q, moving_only=True)
            for c, r, m in zip(centres, radii, margins)
        ]
        if min(abs(g) for g in gaps) < 1e-5:
            continue
        expected = bool(min(gaps) <= 0.0)
        # Robots' own bodies may touch each other too; count only configurations
        # that are free of self-collision in an empty scene.
        if Environment(arm).check_collision(arm, q):
            continue
        assert env.check_collision(arm, q) is expected
        seen.add(expected)
    assert seen == {True, False}


@pytest.mark.parametrize("offset, collides", [(0.001, False), (-0.001, True)])
def test_margins_to_a_millimetre(arm, offset, collides):
    q = arm.default_position
    global_margin, own, radius = f32(0.03), f32(0.02), f32(0.05)
    pieces = link_capsules(q, moving_only=True)

    def placements():
        # beside the middle of a long piece, on a side where no other piece is nearer
        for k, (a, b, r) in sorted(
            enumerate(pieces), key=lambda c: -np.linalg.norm(c[1][1] - c[1][0])
        ):
            side = np.cross(b - a, [0.0, 0.0, 1.0])
            side /= np.linalg.norm(side)
            for sign in (1.0, -1.0):
                centre = (a + b) / 2 + sign * side * (r + radius + global_margin + own)
                others = [
                    segment_point_distance(pa, pb, centre) - pr
                    for j, (pa, pb, pr) in enumerate(pieces)
                    if j != k
                ]
                if min(others) - (segment_point_distance(a, b, centre) - r) > 0.005:
                    yield centre + sign * side * offset

    centre = next(placements())
    env = Environment(arm, 0.03)
    env.add_obstacle(Sphere(0.05), Frame(x=centre[0], y=centre[1], z=centre[2]), "000000", 0.02)
    assert env.check_collision(arm, q) is collides


def test_folded_arm_and_touching_robots(arm):
    env = Environment(arm)
    q = list(arm.default_position)
    q[2] = 3.1
    assert env.check_collision(q) is True
    q[2] = 1.0
    assert env.check_collision(q) is False
    a, b = two_arms()
    both = Environment({a, b})
    q2 = list(a.default_position) + list(b.default_position)
    assert both.check_collision(q2) is False
    b.base = Frame(x=0.05)
    both.update_robot(b)
    assert both.check_collision(q2) is True
    assert both.check_collision(a, a.default_position) is True  # b held where it is


def test_update_joint_position_moves_the_held_robot():
    a, b = two_arms()
    # A UR5e at zero reaches out along -x; b stands behind a, facing away.
    b.base = Frame(x=-1.2)
    env = Environment({a, b})
    env.update_robot(b)
    qa = list(a.default_position)
    assert env.check_collision(a, qa) is False
    reach = list(b.default_position)
    reach[0] = math.pi  # b turned round towards a
    env.update_joint_position(b, reach)
    assert env.check_collision(a, qa) is True
    with pytest.raises(TarvoxError):
        env.update_joint_position(b, [0.0])


@pytest.mark.parametrize("name", CATALOGUE_NAMES + [DUAL_ARM_NAME])
@pytest.mark.parametrize("base", [Frame(), Frame(x=0.4, y=-0.3, z=0.75, c=0.5)])
def test_robot_standing_on_a_table(name, base):
    # A table top at the robot's mounting plane (z = 0 of the robot's base):
    # the base stands on it, and no link reaches into it at the default position.
    robot = tarvox.Robot.from_model(name)
    robot.base = base
    # The two arms of a dual-arm robot meet at zero: each is checked on its own.
    arms = [robot.left, robot.right] if name == DUAL_ARM_NAME else [robot]
    for arm in arms:
        env = Environment(arm)
        env.add_obstacle(Box(1.2, 1.2, 0.05), base * Frame(z=-0.025))
        assert env.check_collision(arm, arm.default_position) is False


@pytest.mark.parametrize("bad", [[0.0] * 5, [0.0] * 7, [float("nan")] * 6, [float("inf")] * 6])
def test_unjudgeable_input_raises(env, arm, bad):
    with pytest.raises(TarvoxError):
        env.check_collision(arm, bad)
    with pytest.raises(TarvoxError):
        env.check_collision(bad)
    with pytest.raises(TarvoxError):
        env.get_collision_free_joint_position_nearby(bad)


def test_checks_refuse_unknown_robots_and_poses(env, arm):
    stranger = robots.UniversalUR5e()
    stranger.name = "stranger"
    with pytest.raises(TarvoxError, match="stranger"):
        env.check_collision(stranger, arm.default_position)
    with pytest.raises((TypeError, TarvoxError)):
        env.check_collision(None, arm.default_position)
    nan_pose = Frame(x=float("nan"))
    with pytest.raises(TarvoxError):
        env.check_collision(nan_pose)
    with pytest.raises(TarvoxError):
        env.check_collision(arm, nan_pose, None)


def test_joint_and_cartesian_forms_answer_opposite_questions(env, arm):
    q = arm.default_position
    pose = arm.calculate_tcp(q)
    # Free: the joint form says "no collision", the Cartesian forms "a free solution exists".
    assert env.check_collision(arm, q) is False
    assert env.check_collision(arm, pose) is True
    assert env.check_collision(pose) is True
    assert env.check_collision(arm, pose, q) is True
    assert env.check_collision(arm, CartesianWaypoint(pose)) is True
    assert env.check_collision(CartesianWaypoint(pose)) is True
    # An obstacle at the TCP: every solution collides.
    env.add_obstacle(Sphere(0.05), pose)
    assert env.check_collision(arm, q) is True
    assert env.check_collision(arm, pose) is False
    assert env.check_collision(pose, q) is False
    # Out of reach: no solution at all.
    assert env.check_collision(Frame(x=10.0)) is False


def test_collision_free_position_nearby(env, arm):
    q = list(arm.default_position)
    assert env.get_collision_free_joint_position_nearby(q) == q
    tcp = arm.calculate_tcp(q)
    env.add_obstacle(Sphere(0.03), tcp)
    nearby = env.get_collision_free_joint_position_nearby(q, arm)
    assert nearby is not None
    assert env.check_collision(arm, nearby) is False
    assert max(abs(x - y) for x, y in zip(nearby, q)) < 1.0
    lo, hi = arm.min_position, arm.max_position
    assert all(a <= v <= b for a, v, b in zip(lo, nearby, hi))
    # Nothing is free when the robot sits inside a box.
    env.add_obstacle(Box(10.0, 10.0, 10.0))
    assert env.get_collision_free_joint_position_nearby(q) is None


# ---------------------------------------------------------------- binding shape

# pybind11 3.1 writes a float argument as "typing.SupportsFloat | typing.SupportsIndex".
SUPPORTS_INDEX = " | typing.SupportsIndex"


def signatures(function):
    return function.__doc__.replace(SUPPORTS_INDEX, "")


def test_member_order_and_overload_tables():
    doc = signatures(Environment.add_obstacle)
    rows = [line for line in doc.splitlines() if re.match(r"\d+\. add_obstacle", line)]
    kinds = ["Obstacle"] + [
        "Box",
        "Capsule",
        "Cylinder",
        "DepthMap",
        "MeshFile",
        "PointCloud",
        "Sphere",
    ] * 2
    assert len(rows) == 15
    for row, kind in zip(rows, kinds):
        assert f": tarvox.{kind}" in row
    assert (
        "name: str, object: tarvox.Box, origin: tarvox.Frame = Frame(), color: str = '000000', "
        "safety_margin: typing.SupportsFloat = 0.0" in rows[8]
    )
    checks = [
        line
        for line in signatures(Environment.check_collision).splitlines()
        if line[:2] in ("1.", "2.", "3.", "4.", "5.", "6.")
    ]
    assert [c.split("(", 1)[1].split(")")[0].split(", ")[1].split(":")[0] for c in checks] == [
        "robot",
        "joint_position",
        "robot",
        "robot",
        "waypoint",
        "tcp",
    ]
    assert (
        "reference_config: collections.abc.Sequence[typing.SupportsFloat] | None = None"
        in checks[3]
    )
    assert (
        "sync_with(self: tarvox.Environment, scenio: tarvox::Scenio = '') -> None"
        in Environment.sync_with.__doc__
    )


@pytest.mark.parametrize(
    "member, brief",
    [
        ("get_robot", "//! Get the robot with the given name from the environment. !"),
        (
            "get_obstacles_by_tag",
            "//! Get all obstacles within the environment that carry the given tag.\n!",
        ),
        (
            "update_fixed_obstacles",
            "//! Updates all fixed obstacles for the internal collision checking.\nThis should be "
            "called after changing e.g. the position or size of an\nobstacle.",
        ),
        ("carve_point_cloud", "//! Carves (subtracts) an obstacle from a point cloud. !"),
        (
            "get_collision_free_joint_position_nearby",
            "//! Calculate a collision free joint position close to the reference\nposition. !",
        ),
    ],
)
def test_docstrings(member, brief):
    assert brief in getattr(Environment, member).__doc__


def test_margin_property_doc_and_remove_by_tag_without_doc():
    assert Environment.safety_margin.__doc__.startswith(
        "//! Environment's global safety margin for collision checking [m] !"
    )
    assert Environment.remove_obstacles_by_tag.__doc__.strip().startswith(
        "remove_obstacles_by_tag(self: tarvox.Environment, tag: str) -> None"
    )
    assert Environment.remove_obstacles_by_tag.__doc__.strip().endswith("-> None")


def test_scenio_property_and_sync_with(env):
    assert env.scenio is None
    env.scenio = None
    assert env.scenio is None
    with pytest.raises(TypeError):
        env.sync_with()
    with pytest.raises(TypeError):
        env.sync_with("client")
    if hasattr(tarvox, "Scenio"):
        env.sync_with(None)  # no client: nothing to send
        assert env.scenio is None


def test_class_shape():
    assert Environment.__doc__ in ("", None)
    doc = signatures(Environment.__init__)
    assert doc.count("safety_margin: typing.SupportsFloat = 0.0") == 2
    assert "robots: collections.abc.Set[tarvox.Robot]" in doc
