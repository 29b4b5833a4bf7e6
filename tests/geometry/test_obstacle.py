import copy
import gc
import json
import os
import pathlib
import pickle
import weakref

import pytest
import tarvox
from tarvox import (
    Box,
    Capsule,
    Convex,
    Cylinder,
    DepthMap,
    Element,
    Frame,
    MeshFile,
    Obstacle,
    PointCloud,
    Sphere,
)

if os.environ.get("TARVOX_TESTING_PATH"):
    import _tarvox_geometry_testing as native
else:
    native = pytest.importorskip("_tarvox_geometry_testing")

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
CUBE = DATA / "cube.obj"
F32_01 = 0.10000000149011612

TRIANGLE = Convex([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 2]])
TETRA = Convex(
    [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]]
)

# The seven shapes that an obstacle can be made from, with a key field to check.
SHAPES = [
    (lambda: Box(1, 2, 3), Box, lambda s: (s.x, s.y, s.z) == (1, 2, 3)),
    (lambda: Capsule(0.5, 2), Capsule, lambda s: (s.radius, s.length) == (0.5, 2)),
    (lambda: Cylinder(0.25, 1), Cylinder, lambda s: (s.radius, s.length) == (0.25, 1)),
    (lambda: DepthMap([[1, 2]], 1, 2), DepthMap, lambda s: s.depths == [[1, 2]]),
    (lambda: MeshFile(CUBE), MeshFile, lambda s: s.collision_reference.path == CUBE),
    (lambda: PointCloud([[1, 2, 3]]), PointCloud, lambda s: s.points == [[1, 2, 3]]),
    (lambda: Sphere(0.75), Sphere, lambda s: s.radius == 0.75),
]
# Geometry alternative index of each shape class (the order of the variant).
INDEX = {
    Box: 0,
    Capsule: 1,
    Convex: 2,
    list: 3,
    Cylinder: 4,
    DepthMap: 5,
    MeshFile: 6,
    PointCloud: 7,
    Sphere: 8,
}


def assert_default_fields(o, name=""):
    assert o.name == name
    assert o.origin.matrix == Frame.Identity().matrix
    assert o.color == "000000"
    assert o.safety_margin == 0.0
    assert o.tags == []
    assert o.for_visual is True and o.for_collision is True
    assert o.robot is None


@pytest.mark.parametrize("make, cls, check", SHAPES)
def test_constructors(make, cls, check):
    o = Obstacle(make())
    assert isinstance(o, Element)
    assert type(o.collision) is cls and check(o.collision)
    assert native.geometry_index(o) == INDEX[cls]
    assert_default_fields(o)

    o = Obstacle("table", make())
    assert type(o.collision) is cls and check(o.collision)
    assert_default_fields(o, "table")

    origin = Frame(x=1, c=0.5)
    o = Obstacle(make(), origin, "FF5733", 0.1, ["a", "b=2"])
    assert o.origin.matrix == origin.matrix and o.origin is not origin
    assert (o.name, o.color, o.safety_margin, o.tags) == ("", "FF5733", F32_01, ["a", "b=2"])

    o = Obstacle(
        tags=("t",), safety_margin=1, color="00FF00", origin=origin, collision=make(), name="kw"
    )
    assert type(o.collision) is cls and check(o.collision)
    assert (o.name, o.color, o.safety_margin, o.tags) == ("kw", "00FF00", 1.0, ["t"])

    o = Obstacle("pos", make(), origin, "0000FF", 0.5, [])
    assert (o.name, o.color, o.safety_margin) == ("pos", "0000FF", 0.5)


@pytest.mark.parametrize(
    "call",
    [
        lambda: Obstacle(TRIANGLE),
        lambda: Obstacle([TRIANGLE]),
        lambda: Obstacle("n", TRIANGLE),
        lambda: Obstacle(),
        lambda: Obstacle(None),
        lambda: Obstacle(Box(1, 1, 1), None),
        lambda: Obstacle(Box(1, 1, 1), tags="abc"),
        lambda: Obstacle(Box(1, 1, 1), safety_margin="x"),
        lambda: Obstacle(Box(1, 1, 1), Frame(), "c", 0.0, [], "extra"),
    ],
)
def test_constructor_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_signature_and_class_record():
    assert Obstacle.__doc__ == ""
    assert Obstacle.__mro__[1] is Element
    doc = Obstacle.__init__.__doc__
    assert doc.count("origin: tarvox.Frame = Frame()") == 14
    assert "color: str = '000000'" in doc and "tags: collections.abc.Sequence[str] = []" in doc
    first, named = doc.index("collision: tarvox.Box"), doc.index("name: str, collision: tarvox.Box")
    assert first < doc.index("collision: tarvox.Sphere") < named


def test_frame_default_is_a_fresh_identity_each_call():
    a, b = Obstacle(Box(1, 1, 1)), Obstacle(Box(1, 1, 1))
    a.origin = Frame(x=3)
    assert b.origin.matrix == Frame.Identity().matrix
    assert Obstacle(Box(1, 1, 1)).origin.matrix == Frame.Identity().matrix


# Value assigned to `collision` -> class read back and alternative index.
@pytest.mark.parametrize(
    "value, cls, index",
    [
        (Box(1, 2, 3), Box, 0),
        (Capsule(1, 2), Capsule, 1),
        (TRIANGLE, Convex, 2),
        ([TRIANGLE, TETRA], list, 3),
        ((TRIANGLE,), list, 3),
        ([], list, 3),
        ((c for c in [TETRA]), list, 3),
        ({TRIANGLE}, list, 3),
        (Cylinder(1, 2), Cylinder, 4),
        (DepthMap([[1]], 1, 1), DepthMap, 5),
        (MeshFile(CUBE), MeshFile, 6),
        (PointCloud([]), PointCloud, 7),
        (Sphere(2), Sphere, 8),
    ],
)
def test_collision_assignment(value, cls, index):
    o = Obstacle(Box(9, 9, 9))
    o.collision = value
    got = o.collision
    assert type(got) is cls and native.geometry_index(o) == index
    if cls is list:
        assert all(type(c) is Convex for c in got)


def test_collision_assignment_copies_and_views_refer_into_the_obstacle():
    box = Box(1, 2, 3)
    o = Obstacle(box)
    assert o.collision is not box
    d = DepthMap([[1.0]], 1, 1)
    o.collision = d
    view = o.collision
    assert view is not d and view is o.collision  # the same view while it lives
    view.depths = [[2.0, 3.0]]
    assert o.collision.depths == [[2.0, 3.0]] and d.depths == [[1.0]]
    assert o.__getstate__()[2].depths == [[2.0, 3.0]]

    o.collision = [TRIANGLE, TETRA]
    pieces = o.collision
    pieces.append(TRIANGLE)
    assert len(o.collision) == 2 and o.collision is not pieces
    assert o.collision[1].vertices == TETRA.vertices


@pytest.mark.parametrize("bad", ["nope", None, 1.0, [TRIANGLE, 1], [Box(1, 1, 1)], Frame(), b"xyz"])
def test_failed_assignment_leaves_the_old_geometry(bad):
    o = Obstacle(Capsule(0.5, 2))
    view = o.collision
    with pytest.raises(TypeError):
        o.collision = bad
    assert native.geometry_index(o) == 1
    assert (o.collision.radius, o.collision.length) == (0.5, 2.0)
    assert o.collision is view


def test_safety_margin_and_flags():
    o = Obstacle(Box(1, 1, 1))
    o.safety_margin = 0.1
    assert o.safety_margin == F32_01
    o.for_visual = False
    o.for_collision = False
    o.color = "ABCDEF"
    assert (o.for_visual, o.for_collision, o.color) == (False, False, "ABCDEF")
    with pytest.raises(TypeError):
        o.safety_margin = "1"
    with pytest.raises(AttributeError):
        o.robot = None


def test_with_origin_and_with_name():
    o = Obstacle("a", Sphere(1), Frame(x=1), "112233", 0.5, ["t"])
    moved = o.with_origin(Frame(y=2))
    renamed = o.with_name(name="b")
    for other in (moved, renamed):
        assert type(other) is Obstacle and other is not o
        assert other.collision.radius == 1.0 and other.color == "112233" and other.tags == ["t"]
    assert moved.origin.translation == [0.0, 2.0, 0.0] and moved.name == "a"
    assert renamed.name == "b" and renamed.origin.translation == [1.0, 0.0, 0.0]
    assert o.name == "a" and o.origin.translation == [1.0, 0.0, 0.0]
    # The copies own their geometry.
    renamed.collision = Box(1, 1, 1)
    assert type(o.collision) is Sphere
    with pytest.raises(TypeError):
        o.with_origin(None)


# ---------------------------------------------------------------- pickling

PICKLABLE = [
    Box(1, 2, 3),
    Capsule(0.1, 2),
    Cylinder(1, 2),
    DepthMap([[1, 2], [3]], 1, 2),
    Sphere(0.5),
]


@pytest.mark.parametrize("shape", PICKLABLE)
@pytest.mark.parametrize(
    "duplicate", [lambda o: pickle.loads(pickle.dumps(o)), copy.copy, copy.deepcopy]
)
def test_pickle_round_trip(shape, duplicate):
    o = Obstacle("n", shape, Frame(x=1, a=0.3), "FF0000", 0.1, ["dropped"])
    o.for_visual = False
    again = duplicate(o)
    assert type(again) is Obstacle and again is not o
    assert again.__getstate__()[:2] == ("n", "FF0000")
    assert again.collision.__getstate__() == shape.__getstate__()
    assert again.origin.matrix == o.origin.matrix
    assert (again.for_visual, again.for_collision, again.safety_margin) == (False, True, F32_01)
    assert again.tags == [] and again.robot is None


def test_state_layout():
    o = Obstacle("n", Box(1, 2, 3), Frame(x=1), "FF0000", 0.25, ["t"])
    state = o.__getstate__()
    assert type(state) is tuple and len(state) == 7
    name, color, shape, origin, visual, collision, margin = state
    assert (name, color, visual, collision, margin) == ("n", "FF0000", True, True, 0.25)
    assert type(shape) is Box and shape.__getstate__() == (1.0, 2.0, 3.0)
    assert type(origin) is Frame and origin.matrix == o.origin.matrix
    # The state holds copies.
    origin_before = list(o.origin.matrix)
    state[3].__setstate__((Frame(x=5).matrix,))
    assert o.origin.matrix == origin_before


@pytest.mark.parametrize(
    "geometry", [TRIANGLE, [TRIANGLE, TETRA], MeshFile(CUBE), PointCloud([[0, 0, 0]])]
)
def test_unpicklable_geometries(geometry):
    o = Obstacle(Box(1, 1, 1))
    o.collision = geometry
    state = o.__getstate__()
    assert len(state) == 7
    if isinstance(geometry, list):
        assert type(state[2]) is list and [c.vertices for c in state[2]] == [
            c.vertices for c in geometry
        ]
    with pytest.raises(TypeError):
        pickle.dumps(o)


def restored(state):
    o = Obstacle.__new__(Obstacle)
    o.__setstate__(state)
    return o


def test_setstate_accepts_all_alternatives_and_extra_items():
    base = ("n", "c", Box(1, 1, 1), Frame(), True, False, 0.5)
    o = restored(base + ("ignored",))
    assert (o.name, o.for_collision, o.safety_margin) == ("n", False, 0.5)
    assert restored(base[:2] + ((TRIANGLE,),) + base[3:]).collision[0].vertices == TRIANGLE.vertices
    assert type(restored(base[:2] + (TRIANGLE,) + base[3:]).collision) is Convex
    o = restored(base[:4] + (0, 1) + base[6:])
    assert (o.for_visual, o.for_collision) == (False, True)


@pytest.mark.parametrize(
    "state, error",
    [
        (("n", "c", Box(1, 1, 1), Frame(), True, True), IndexError),
        ((), IndexError),
        (("n", 1, Box(1, 1, 1), Frame(), True, True, 0.0), RuntimeError),
        (("n", "c", "box", Frame(), True, True, 0.0), RuntimeError),
        (("n", "c", Box(1, 1, 1), Frame(), True, True, "x"), RuntimeError),
        (("n", "c", Box(1, 1, 1), None, True, True, 0.0), TypeError),
        (["n", "c", Box(1, 1, 1), Frame(), True, True, 0.0], TypeError),
    ],
)
def test_bad_states(state, error):
    with pytest.raises(error) as info:
        restored(state)
    if error is RuntimeError:
        assert str(info.value).startswith("Unable to cast Python instance of type ")


# ---------------------------------------------------------------- views stay valid


def test_old_view_survives_replacement_by_another_kind():
    o = Obstacle(Box(1, 2, 3))
    box = o.collision
    o.collision = Sphere(4)
    assert (box.x, box.y, box.z) == (1.0, 2.0, 3.0)  # the old value, not a re-typed sphere
    assert o.collision.radius == 4.0
    o.collision = [TETRA]
    assert box.__getstate__() == (1.0, 2.0, 3.0)
    del o
    gc.collect()
    assert box.x == 1.0


def test_old_convex_views_survive_a_new_list():
    o = Obstacle(Box(1, 1, 1))
    o.collision = [TRIANGLE, TETRA]
    old = o.collision
    o.collision = [TETRA] * 50
    o.collision = Box(2, 2, 2)
    gc.collect()
    assert old[0].vertices == TRIANGLE.vertices and old[1].triangles == TETRA.triangles
    assert old[1].bounding_box_maximum == [1.0, 1.0, 1.0]


def test_writing_an_old_view_does_not_touch_the_obstacle():
    o = Obstacle(DepthMap([[1.0]], 1, 1))
    old = o.collision
    o.collision = PointCloud([[1, 2, 3]])
    old.depths = [[float(i) for i in range(100)]] * 10
    assert o.collision.points == [[1.0, 2.0, 3.0]]
    o.collision = DepthMap([[5.0]], 1, 1)
    assert o.collision.depths == [[5.0]] and len(old.depths) == 10


def test_views_of_a_mesh_reference_survive():
    o = Obstacle(MeshFile(CUBE))
    mesh = o.collision
    ref = mesh.collision_reference
    o.collision = Box(1, 1, 1)
    del mesh
    gc.collect()
    assert ref.path == CUBE
    ref.scale = 2.0
    assert ref.scale == 2.0


def test_native_replacement_keeps_old_views_valid():
    o = Obstacle(Capsule(1, 2))
    old = o.collision
    native.set_sphere(o, 3.0)
    assert (old.radius, old.length) == (1.0, 2.0)
    assert o.collision.radius == 3.0


def test_views_keep_the_obstacle_alive():
    o = Obstacle(Box(1, 1, 1))
    alive = weakref.ref(o)
    view = o.collision
    del o
    gc.collect()
    assert alive() is not None
    del view
    gc.collect()
    assert alive() is None


def test_repeated_reads_share_one_view():
    o = Obstacle(Box(1, 1, 1))
    view = o.collision
    for _ in range(1000):
        assert o.collision is view


# ---------------------------------------------------------------- robot


def test_robot_is_a_weak_reference():
    models = getattr(tarvox, "robots", None)
    if models is None or not hasattr(models, "ABBIRB1200590"):
        pytest.skip("no catalogue robot in this build")
    robot = models.ABBIRB1200590()
    o = Obstacle(Box(1, 1, 1))
    native.attach_robot(o, robot)
    assert o.robot is robot
    alive = weakref.ref(robot)
    del robot
    gc.collect()
    assert alive() is None
    assert o.robot is None
    assert pickle.loads(pickle.dumps(o)).robot is None


# ---------------------------------------------------------------- conversions into Obstacle


@pytest.mark.parametrize("make, cls, check", SHAPES)
def test_shapes_convert_into_obstacle(make, cls, check):
    shape = make()
    o = native.pass_obstacle(shape)
    assert type(o) is Obstacle and type(o.collision) is cls and check(o.collision)
    assert_default_fields(o)
    assert native.pass_obstacle_by_value(make()) == INDEX[cls]


def test_conversion_accepts_subclasses_and_passes_obstacles_through():
    class MyBox(Box):
        pass

    assert native.pass_obstacle(MyBox(1, 2, 3)).collision.z == 3.0
    o = Obstacle(Sphere(1))
    assert native.pass_obstacle(o) is o


@pytest.mark.parametrize("value", [TRIANGLE, [TRIANGLE], None, Frame(), "box", (1, 2, 3)])
def test_no_conversion_from_other_objects(value):
    with pytest.raises(TypeError):
        native.pass_obstacle(value)


# ---------------------------------------------------------------- the core's use


@pytest.mark.parametrize(
    "geometry",
    [
        Box(1, 0, 2),
        Capsule(0.1, 0),
        Cylinder(1, 1),
        Sphere(0),
        DepthMap([[1, 2], [3, 4]], 1, 1),
        MeshFile(CUBE),
        PointCloud([[0, 0, 0]]),
        TRIANGLE,
        [TRIANGLE, TETRA],
    ],
)
def test_usable_geometry_validates(geometry):
    o = Obstacle(Box(1, 1, 1))
    o.collision = geometry
    native.validate(o)


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize(
    "geometry",
    [
        Box(1, -1, 1),
        Cylinder(1, -2),
        DepthMap([[1, 2], [3]], 1, 1),
        DepthMap([], 1, 1),
        DepthMap([[1]], 0, 1),
        # one row, one column or one point: no triangle between grid points
        DepthMap([[1, 2, 3]], 1, 1),
        DepthMap([[1], [2], [3]], 1, 1),
        DepthMap([[1]], 1, 1),
        PointCloud([[0, 0, 0]], 0.0),
        Convex([], []),
        [],
        [TRIANGLE, Convex([], [])],
    ],
)
def test_impossible_geometry_is_refused_where_the_core_uses_it(geometry):
    o = Obstacle("bad", Box(1, 1, 1))
    o.collision = geometry
    with pytest.raises(tarvox.TarvoxError) as info:
        native.validate(o)
    assert "[tarvox.exception.obstacle]" in str(info.value) and '"bad"' in str(info.value)


NON_FINITE = [
    Box(NAN, 1, 1),
    Capsule(INF, 1),
    Cylinder(1, -INF),
    Sphere(NAN),
    Sphere(1e39),
    DepthMap([[NAN]], 1, 1),
    DepthMap([[1, INF]], 1, 1),
    DepthMap([[1]], INF, 1),
    PointCloud([[0, NAN, 0]]),
    PointCloud([[0, 0, 0]], INF),
]


@pytest.mark.parametrize("geometry", NON_FINITE)
def test_non_finite_geometry_is_refused_where_the_obstacle_is_built(geometry):
    # JSON cannot hold it (it used to be written as null and then refused when
    # read back): an obstacle never holds it, so every obstacle round-trips.
    with pytest.raises(tarvox.TarvoxError, match="must be finite"):
        Obstacle("bad", geometry)
    o = Obstacle("bad", Box(1, 1, 1))
    with pytest.raises(tarvox.TarvoxError, match="must be finite"):
        o.collision = geometry
    assert o.collision.x == 1.0
    with pytest.raises(tarvox.TarvoxError, match="must be finite"):
        Obstacle.__new__(Obstacle).__setstate__(
            ("bad", "000000", geometry, Frame(), True, True, 0.0)
        )


@pytest.mark.parametrize(
    "state, field",
    [
        (([[1, 2], [3, 4]], 1, 1, NAN), "a maximum depth of nan"),
        (([[1, 2], [3, 4]], 1, INF, 100), "a size of inf"),
    ],
)
def test_non_finite_depth_map_fields_are_named(state, field):
    depth = DepthMap.__new__(DepthMap)
    depth.__setstate__(state)
    with pytest.raises(tarvox.TarvoxError) as info:
        Obstacle("bad", depth)
    assert f"the depth map has {field}." in str(info.value)


@pytest.mark.parametrize(
    "depths", [[[1.0, 2.0, 3.0]], [[1.0], [2.0], [3.0]], [[1.0]]], ids=["1x3", "3x1", "1x1"]
)
def test_depth_maps_without_a_surface_are_refused_where_they_are_added(depths):
    env = tarvox.Environment(tarvox.robots.UniversalUR5e())
    with pytest.raises(tarvox.TarvoxError, match="it needs at least 2 x 2 to have a surface"):
        env.add_obstacle("scan", DepthMap(depths, 1.0, 1.0))
    assert env.get_obstacles() == []


@pytest.mark.parametrize(
    "change",
    [
        lambda o: setattr(o.collision, "depths", [[INF]]),
        lambda o: setattr(o, "origin", Frame(x=NAN)),
        lambda o: setattr(o, "safety_margin", INF),
    ],
)
def test_values_made_non_finite_later_are_refused_when_written(change):
    # Written as null, they made a document that reading refused.
    o = Obstacle("bad", DepthMap([[1.0]], 1, 1))
    change(o)
    with pytest.raises(tarvox.TarvoxError, match="must be finite"):
        native.to_json(o)


GOOD_DOCUMENT = {
    "name": "n",
    "origin": {"position": [0, 0, 0], "quaternion": [1, 0, 0, 0]},
    "geometry": {
        "type": "convex",
        "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]],
        "triangles": [[0, 1, 2]],
    },
}


def changed(path, value):
    document = copy.deepcopy(GOOD_DOCUMENT)
    *keys, last = path
    target = document
    for key in keys:
        target = target[key]
    target[last] = value
    return json.dumps(document)


@pytest.mark.parametrize(
    "text",
    [
        changed(["geometry", "triangles"], [[0, 1, 2**70]]),  # beyond 64 bits
        changed(["geometry", "triangles"], [[0, 1, 1.5]]),  # fractional
        changed(["geometry", "triangles"], [[0, 1, -1]]),  # negative
        changed(["geometry", "triangles"], [[0, 1, 1e300]]),
        changed(["geometry", "triangles"], [[0, 1]]),
        changed(["geometry", "triangles"], [[0, 1, 2, 0]]),
        changed(["geometry", "triangles"], [[0, 1, "2"]]),
        changed(["geometry", "vertices"], [[0, 0, 0, 7], [1, 0, 0], [0, 1, 0]]),  # four values
        changed(["geometry", "vertices"], [[0, 0], [1, 0, 0], [0, 1, 0]]),
        changed(["origin", "position"], [0, 0, 0, 0]),
        changed(["origin", "quaternion"], [1, 0, 0, 0, 0]),
        changed(["geometry"], {"type": "sphere", "radius": 1e300}),  # beyond float32
        changed(["geometry"], {"type": "box", "x": 1, "y": 1, "z": "1"}),
        changed(["geometry"], {"type": "point_cloud", "points": [[0, 0, 0, 0]], "resolution": 0.1}),
        changed(["geometry"], {"type": "sphere", "radius": None}),  # an infinity written as null
        changed(["safety_margin"], 1e300),
    ],
)
def test_malformed_values_in_json_are_refused(text):
    assert native.to_json(native.from_json(json.dumps(GOOD_DOCUMENT)))
    with pytest.raises(tarvox.TarvoxError, match=r"\[tarvox.exception.obstacle\]"):
        native.from_json(text)


@pytest.mark.parametrize(
    "change",
    [
        lambda o: setattr(o, "safety_margin", NAN),
        lambda o: setattr(o, "safety_margin", -0.1),
        lambda o: setattr(o, "origin", Frame(x=INF)),
    ],
)
def test_impossible_obstacle_fields_are_refused(change):
    o = Obstacle(Box(1, 1, 1))
    change(o)
    with pytest.raises(tarvox.TarvoxError):
        native.validate(o)


@pytest.mark.parametrize(
    "geometry",
    [
        Box(1, 2, 3),
        Capsule(0.5, 1),
        TRIANGLE,
        [TRIANGLE, TETRA],
        Cylinder(1, 2),
        DepthMap([[1, 2]], 1, 2),
        MeshFile(CUBE, 2),
        PointCloud([[1, 2, 3]], 0.5),
        Sphere(0.25),
    ],
)
def test_json_round_trip(geometry):
    o = Obstacle("n", Box(1, 1, 1), Frame(x=1, y=2, c=0.5), "FF0000", 0.25, ["t=1"])
    o.collision = geometry
    o.for_collision = False
    text = native.to_json(o)
    document = json.loads(text)
    assert document["name"] == "n" and document["color"] == "FF0000" and document["tags"] == ["t=1"]
    again = native.from_json(text)
    document_again = json.loads(native.to_json(again))
    assert document_again.pop("origin")["position"] == document.pop("origin")["position"]
    assert document_again == document
    assert native.geometry_index(again) == native.geometry_index(o)
    assert again.origin.matrix == pytest.approx(o.origin.matrix, abs=1e-15)


def test_malformed_json_is_tarvox_error():
    with pytest.raises(tarvox.TarvoxError):
        native.from_json('{"name": "n"}')
    with pytest.raises(tarvox.TarvoxError):
        native.from_json(
            '{"name": "n", "origin": {"position": [0, 0, 0], "quaternion": [1, 0, 0, 0]},'
            ' "geometry": {"type": "cone"}}'
        )
