import gc
import math
import os
import pathlib
import pickle

import pytest
import tarvox
from tarvox import (
    Box,
    Capsule,
    Convex,
    Cylinder,
    DepthMap,
    FileReference,
    MeshFile,
    PointCloud,
    Sphere,
)

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
CUBE = DATA / "cube.obj"
TWO = DATA / "two_tetrahedra.obj"
F32_01 = 0.10000000149011612  # the nearest 32-bit float to 0.1, widened


# ---------------------------------------------------------------- primitive shapes


@pytest.mark.parametrize(
    "shape, fields, state",
    [
        (Box(1, 2, 3), {"x": 1.0, "y": 2.0, "z": 3.0}, (1.0, 2.0, 3.0)),
        (Box(0.1, 0.2, 0.3), {"x": F32_01}, None),
        (Capsule(0.5, 2.0), {"radius": 0.5, "length": 2.0}, (0.5, 2.0)),
        (Capsule(radius=0.1, length=-1), {"radius": F32_01, "length": -1.0}, (F32_01, -1.0)),
        (Cylinder(0.25, 3), {"radius": 0.25, "length": 3.0}, (0.25, 3.0)),
        (Sphere(0.1), {"radius": F32_01}, (F32_01,)),
        (Sphere(1e39), {"radius": math.inf}, (math.inf,)),
        (
            DepthMap([[1, 2], [3]], 1.0, 2.0),
            {"depths": [[1.0, 2.0], [3.0]], "x": 1.0, "y": 2.0, "max_depth": 100.0},
            ([[1.0, 2.0], [3.0]], 1.0, 2.0, 100.0),
        ),
        (DepthMap([], 1.0, 1.0), {"depths": []}, ([], 1.0, 1.0, 100.0)),
        (DepthMap(((0.1,),), 0.1, 1), {"depths": [[0.1]], "x": F32_01}, None),
    ],
)
def test_primitive_fields_and_state(shape, fields, state):
    for name, value in fields.items():
        assert getattr(shape, name) == value
    if state is not None:
        assert shape.__getstate__() == state
        assert type(shape.__getstate__()) is tuple
    again = pickle.loads(pickle.dumps(shape))
    assert type(again) is type(shape) and again.__getstate__() == shape.__getstate__()


def test_nan_size_is_kept():
    assert math.isnan(Box(float("nan"), 0, 0).x)


@pytest.mark.parametrize(
    "cls, state, error",
    [
        (Box, (1.0, 2.0, 3.0, 4.0), None),
        (Box, (1.0, 2.0), IndexError),
        (Box, [1.0, 2.0, 3.0], TypeError),
        (Box, ("a", 2.0, 3.0), RuntimeError),
        (Capsule, (1, 2), None),
        (Capsule, (1,), IndexError),
        (Cylinder, (1.0, None), RuntimeError),
        (Sphere, (), IndexError),
        (Sphere, (2, "extra"), None),
        (DepthMap, ([[1.0]], 1.0, 2.0, 5.0), None),
        (DepthMap, ([[1.0]], 1.0, 2.0), IndexError),
        (DepthMap, ([1.0], 1.0, 2.0, 5.0), RuntimeError),
    ],
)
def test_setstate(cls, state, error):
    obj = cls.__new__(cls)
    if error is None:
        obj.__setstate__(state)
        assert list(obj.__getstate__()) == [
            [[float(v) for v in row] for row in item] if isinstance(item, list) else float(item)
            for item in state[: len(obj.__getstate__())]
        ]
    else:
        with pytest.raises(error) as info:
            obj.__setstate__(state)
        if error is RuntimeError:
            assert str(info.value).startswith("Unable to cast Python instance of type ")


def test_depth_map_keeps_max_depth_through_pickle():
    d = DepthMap.__new__(DepthMap)
    d.__setstate__(([[1.0]], 1.0, 2.0, 7.5))
    assert d.max_depth == 7.5
    assert pickle.loads(pickle.dumps(d)).max_depth == 7.5


@pytest.mark.parametrize(
    "obj, name",
    [
        (Box(1, 1, 1), "x"),
        (Box(1, 1, 1), "z"),
        (Capsule(1, 1), "radius"),
        (Cylinder(1, 1), "length"),
        (Sphere(1), "radius"),
        (DepthMap([], 1, 1), "max_depth"),
        (DepthMap([], 1, 1), "x"),
        (Box(1, 1, 1), "other"),
    ],
)
def test_read_only_fields(obj, name):
    with pytest.raises(AttributeError):
        setattr(obj, name, 1.0)


@pytest.mark.parametrize(
    "call",
    [
        lambda: Box(1, 2),
        lambda: Box("1", 2, 3),
        lambda: Sphere(None),
        lambda: DepthMap([[1, "a"]], 1, 1),
        lambda: DepthMap([1, 2], 1, 1),
        lambda: PointCloud([[0, 0]]),
        lambda: PointCloud([[0, 0, 0, 0]]),
        lambda: PointCloud([[0, 0, 0]], "fine"),
    ],
)
def test_constructor_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_depth_map_depths_are_copied():
    d = DepthMap([[1.0, 2.0]], 1.0, 1.0)
    d.depths[0].append(3.0)
    d.depths.append([4.0])
    assert d.depths == [[1.0, 2.0]]
    d.depths = [[5, 6], []]
    assert d.depths == [[5.0, 6.0], []]


def test_point_cloud():
    pc = PointCloud([[0, 0, 0]])
    assert pc.resolution == 0.01 and pc.points == [[0.0, 0.0, 0.0]]
    pc.points.append([1, 2, 3])
    assert len(pc.points) == 1
    pc.points = pc.points + [[0.1, 2, 3]]
    assert pc.points == [[0.0, 0.0, 0.0], [F32_01, 2.0, 3.0]]
    pc.resolution = 0.1
    assert pc.resolution == 0.1  # a double, not narrowed
    assert PointCloud([], resolution=0.5).points == []
    with pytest.raises(TypeError):
        pc.points = [[1, 2]]
    assert len(pc.points) == 2
    with pytest.raises(TypeError):
        pickle.dumps(pc)
    assert PointCloud.__doc__ is None
    assert "resolution: " in PointCloud.__init__.__doc__ and "= 0.01" in PointCloud.__init__.__doc__


# ---------------------------------------------------------------- mesh shapes


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return path


TRIANGLE = [[0, 0, 0], [1, 0, 0], [0, 1, 0]]


def test_convex_from_vertices_and_triangles():
    c = Convex(TRIANGLE, [[0, 1, 2]])
    assert c.vertices == [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]
    assert c.triangles == [[0, 1, 2]]
    assert c.bounding_box_minimum == [0.0, 0.0, 0.0]
    assert c.bounding_box_maximum == [1.0, 1.0, 0.0]
    assert c.bounding_box_maximum is not c.bounding_box_maximum
    assert Convex(vertices=[[0.1, 0, 0]], triangles=[]).vertices == [[F32_01, 0.0, 0.0]]
    empty = Convex([], [])
    assert empty.vertices == [] and empty.triangles == []
    for name in ("vertices", "triangles", "bounding_box_minimum"):
        with pytest.raises(AttributeError):
            setattr(c, name, [])
    with pytest.raises(TypeError):
        pickle.dumps(c)


@pytest.mark.parametrize(
    "vertices, triangles",
    [
        ([[0, 0]], []),
        ([[0, 0, 0]], [[0, 1, -2]]),
        ([[0, 0, 0]], [[0, 1.0, 2]]),
        ([[0, 0, 0]], [[0, 1]]),
        ("abc", []),
    ],
)
def test_convex_type_errors(vertices, triangles):
    with pytest.raises(TypeError):
        Convex(vertices, triangles)


@pytest.mark.parametrize(
    "vertices, triangles",
    [
        (TRIANGLE, [[0, 1, 3]]),
        (TRIANGLE, [[0, 1, 2], [2, 1, 2**40]]),
        ([], [[0, 0, 0]]),
        ([[0, 0, float("nan")]], []),
        ([[0, 0, 0], [1e16, 0, 0], [0, 1, 0]], [[0, 1, 2]]),
        ([[0, 0, 0], [1, 0, 0], [0, -1.01e6, 0]], [[0, 1, 2]]),  # beyond 1e6 m
    ],
)
def test_convex_bad_geometry_is_tarvox_error(vertices, triangles):
    with pytest.raises(tarvox.TarvoxError) as info:
        Convex(vertices, triangles)
    assert "[tarvox.exception.convex]" in str(info.value)


def test_convex_load_from_file():
    pieces = Convex.load_from_file(TWO)
    assert type(pieces) is list and len(pieces) == 2
    assert [len(p.vertices) for p in pieces] == [4, 4]
    assert [len(p.triangles) for p in pieces] == [4, 4]
    assert pieces[0].bounding_box_maximum == [1.0, 1.0, 1.0]
    assert pieces[1].bounding_box_minimum == [2.0, 0.0, 0.0]
    scaled = Convex.load_from_file(str(TWO), scale=2)
    assert scaled[1].bounding_box_maximum == [6.0, 2.0, 2.0]
    (cube,) = Convex.load_from_file(os.fsencode(CUBE), None)
    assert len(cube.vertices) == 8 and len(cube.triangles) == 12
    assert cube.bounding_box_minimum == [-0.5, -0.5, -0.5]


def test_convex_groups_without_objects(tmp_path):
    path = write(
        tmp_path,
        "groups.obj",
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\ng a\nf 1 2 3\ng b\nf 1 2 4\nf 2 3 4\n",
    )
    pieces = Convex.load_from_file(path)
    assert [len(p.triangles) for p in pieces] == [1, 2]
    assert [len(p.vertices) for p in pieces] == [3, 4]


BAD_FILES = [
    ("missing.obj", None, "the file does not exist"),
    ("empty.obj", "", "no faces"),
    ("points.obj", "v 0 0 0\nv 1 0 0\n", "no faces"),
    ("zero_index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", ""),
    ("big_index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", ""),
    ("big_quad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 9\n", ""),
    ("relative.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -7\n", ""),
    ("degenerate.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2\n", ""),
    ("infinite.obj", "v 1e999 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", ""),
    # Coordinates that are not numbers used to be read as 0.
    ("nan.obj", "v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n", "line 2: a vertex needs three"),
    ("inf.obj", "# c\n\nv 0 0 0\nv 1 0 0\nv 0 -inf 0\nf 1 2 3\n", "line 5: a vertex needs three"),
    ("text.obj", "v 0 0 0\nv 1 zero 0\nv 0 1 0\nf 1 2 3\n", "line 2: a vertex needs three"),
    ("short.obj", "v 0 0 0\nv 1 0 0\nv 0 1\nf 1 2 3\n", "line 3: a vertex needs three"),
    ("long.obj", "v 0 0 0 1 1 1 1 1\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "line 1: a vertex needs three"),
    # A valid start followed by a hole (as in a sparse file) used to load.
    ("hole.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n" + "\0" * 64, "NUL byte at offset 32"),
]


@pytest.mark.parametrize("name, text, reason", BAD_FILES)
@pytest.mark.parametrize("load", [Convex.load_from_file, MeshFile, lambda p: MeshFile(CUBE, p)])
def test_bad_files_are_tarvox_errors_naming_the_path(tmp_path, name, text, reason, load):
    path = tmp_path / name if text is None else write(tmp_path, name, text)
    with pytest.raises(tarvox.TarvoxError) as info:
        load(path)
    assert str(path) in str(info.value) and reason in str(info.value)


def test_convex_file_with_a_vertex_too_far_out_names_the_path(tmp_path):
    path = write(tmp_path, "far.obj", "v 0 0 0\nv 2e6 0 0\nv 0 1 0\nf 1 2 3\n")
    with pytest.raises(tarvox.TarvoxError) as info:
        Convex.load_from_file(path)
    assert str(path) in str(info.value) and "more than 1e6 m from the origin" in str(info.value)
    assert Convex.load_from_file(path, scale=0.5)[0].vertices[1] == [1e6, 0.0, 0.0]


def test_bad_index_fixture():
    with pytest.raises(tarvox.TarvoxError):
        Convex.load_from_file(DATA / "bad_index.obj")
    with pytest.raises(tarvox.TarvoxError):
        MeshFile(DATA / "bad_index.obj")


@pytest.mark.parametrize("scale", [0, -1, float("nan"), float("inf")])
def test_impossible_scale(scale):
    with pytest.raises(tarvox.TarvoxError):
        MeshFile(CUBE, scale)
    with pytest.raises(tarvox.TarvoxError):
        Convex.load_from_file(CUBE, scale)


def test_directory_is_not_a_mesh(tmp_path):
    with pytest.raises(tarvox.TarvoxError) as info:
        MeshFile(tmp_path)
    assert str(tmp_path) in str(info.value)


def refs(mesh):
    return [
        (r.path, r.scale)
        for r in (mesh.original_reference, mesh.visual_reference, mesh.collision_reference)
    ]


VISUAL = DATA / "visual.dae"  # never read: only the collision file is


# Constructor call -> (visual path, collision path, scale) that the chosen constructor stored.
@pytest.mark.parametrize(
    "call, visual, collision, scale",
    [
        (lambda: MeshFile(str(VISUAL), str(CUBE)), VISUAL, CUBE, None),
        (lambda: MeshFile(str(CUBE), 2), CUBE, CUBE, 2.0),
        (lambda: MeshFile(str(CUBE), None), CUBE, CUBE, None),
        (lambda: MeshFile(str(CUBE), 0.5), CUBE, CUBE, 0.5),
        (lambda: MeshFile(path=CUBE), CUBE, CUBE, None),
        (lambda: MeshFile(os.fsencode(CUBE), scale=0.001), CUBE, CUBE, 0.0010000000474974513),
        (
            lambda: MeshFile(visual_path=VISUAL, collision_path=CUBE, scale=0.001),
            VISUAL,
            CUBE,
            0.0010000000474974513,
        ),
        (lambda: MeshFile(os.fsencode(VISUAL), CUBE, 3), VISUAL, CUBE, 3.0),
    ],
)
def test_mesh_file_constructors(call, visual, collision, scale):
    mesh = call()
    assert refs(mesh) == [(visual, scale), (visual, scale), (collision, scale)]
    assert all(
        type(r.path) is pathlib.PosixPath for r in (mesh.original_reference, mesh.visual_reference)
    )
    assert mesh.inside_project is False


def test_mesh_file_argument_errors():
    with pytest.raises(TypeError):
        MeshFile(1)
    with pytest.raises(TypeError):
        MeshFile(CUBE, "big", "bad")
    with pytest.raises(TypeError):
        MeshFile()


def test_file_reference_views_keep_the_mesh_alive():
    mesh = MeshFile(CUBE)
    r = mesh.visual_reference
    r.scale = 2.0
    assert mesh.visual_reference.scale == 2.0
    r.scale = None
    assert mesh.visual_reference.scale is None
    r.scale = 0.1
    assert mesh.visual_reference.scale == F32_01
    r.path = "elsewhere.obj"
    assert mesh.visual_reference.path == pathlib.Path("elsewhere.obj")
    r.path = b"bytes.obj"
    assert mesh.visual_reference.path == pathlib.Path("bytes.obj")
    with pytest.raises(TypeError):
        r.path = 5
    with pytest.raises(TypeError):
        r.scale = "x"
    mesh.inside_project = True
    assert mesh.inside_project is True
    del mesh
    gc.collect()
    assert r.path == pathlib.Path("bytes.obj") and r.scale == F32_01


def test_mesh_classes_refuse_construction_and_pickling():
    with pytest.raises(TypeError):
        FileReference()
    with pytest.raises(TypeError):
        pickle.dumps(MeshFile(CUBE))
    with pytest.raises(TypeError):
        pickle.dumps(MeshFile(CUBE).collision_reference)
    with pytest.raises(AttributeError):
        MeshFile(CUBE).visual_reference = None


def test_vertex_lines_with_weights_colours_and_comments_load(tmp_path):
    path = write(
        tmp_path, "extras.obj", "v 0 0 0 1\nv +1 0 0 1 0 0\n  v\t0 1.5e0 0\nvn 0 0 1\nf 1 2 3\n"
    )
    [piece] = Convex.load_from_file(path)
    assert piece.vertices == [[0, 0, 0], [1, 0, 0], [0, 1.5, 0]]


def test_material_libraries_are_never_opened(tmp_path, run_python):
    # A collision mesh needs no materials; a FIFO as material library used to
    # block the loader for ever, a device such as /dev/zero to exhaust memory.
    os.mkfifo(tmp_path / "fifo.mtl")
    path = tmp_path / "cube.obj"
    path.write_text(
        "mtllib fifo.mtl\nmtllib " + "../" * 30 + "dev/zero\nusemtl red\n" + CUBE.read_text()
    )
    code = (
        "import sys, tarvox\n"
        "print(len(tarvox.MeshFile(sys.argv[1]).collision_reference.path.name),\n"
        "      sum(len(c.triangles) for c in tarvox.Convex.load_from_file(sys.argv[1])))\n"
    )
    done = run_python(code, timeout=60, args=[str(path)])
    assert done.returncode == 0, done.stderr.decode()
    expected = sum(len(c.triangles) for c in Convex.load_from_file(CUBE))
    assert done.stdout.decode().split() == [str(len("cube.obj")), str(expected)]
