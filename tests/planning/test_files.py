"""Every reader takes only a regular file of bounded size; every writer replaces
only a regular file (through symbolic links), keeping its mode and owner."""

import json
import os
import pathlib
import stat

import pytest
import tarvox
from tarvox import Intrinsics, Trajectory

ONE_GIB = 2**30

INTRINSICS = {
    "focal_length_x": 600.0,
    "focal_length_y": 600.0,
    "optical_center_x": 320.0,
    "optical_center_y": 240.0,
    "width": 640,
    "height": 480,
}


def project_naming_mesh(folder, mesh):
    """A project whose only obstacle is the mesh file `mesh`."""
    path = folder / "project.json"
    path.write_text(
        json.dumps(
            {
                "robots": [{"name": "arm", "model": "UniversalUR5e"}],
                "obstacles": [{"name": "part", "mesh": str(mesh)}],
            }
        )
    )
    return path


# Each reader, as code run in a fresh interpreter on the path in sys.argv[1].
READERS = {
    "trajectory": "tarvox.Trajectory.from_json_file(path)",
    "project": "tarvox.Planner.load_from_project_file(path)",
    "json project": "tarvox.Planner.load_from_json_file(path, '.')",
    "intrinsics": "tarvox.Intrinsics.load_from_file(path)",
    "mesh of a project": "tarvox.Planner.load_from_project_file(project)",
}


def fifo(folder):
    path = folder / "fifo"
    os.mkfifo(path)
    return path


def sparse(folder):
    """Just over the cap, taking no room on disk; its start is a valid document."""
    path = folder / "big"
    with open(path, "wb") as f:
        f.write(b"{}")
        f.truncate(ONE_GIB + 1)
    return path


def directory(folder):
    path = folder / "folder"
    path.mkdir()
    return path


HOSTILE = [
    ("fifo", fifo, "not a regular file"),
    ("/dev/zero", lambda folder: pathlib.Path("/dev/zero"), "not a regular file"),
    ("sparse file over 1 GiB", sparse, "larger than 1024 MiB"),
    ("directory", directory, "is a directory"),
    ("missing", lambda folder: folder / "missing.json", "does not exist"),
]


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("name, make, reason", HOSTILE, ids=[c[0] for c in HOSTILE])
def test_readers_refuse_what_is_not_a_bounded_regular_file(
    tmp_path, run_python, reader, name, make, reason
):
    # Before, a FIFO blocked the reader for ever with the interpreter lock held,
    # and /dev/zero or a large file was read until memory ran out.
    path = make(tmp_path)
    code = (
        "import resource, sys\n"
        "import os\n"
        "if 'libasan' not in os.environ.get('LD_PRELOAD', ''):  # shadow memory needs more\n"
        f"    resource.setrlimit(resource.RLIMIT_AS, ({3 * ONE_GIB}, {3 * ONE_GIB}))\n"
        "import tarvox\n"
        "path = sys.argv[1]\n"
        "project = sys.argv[2]\n"
        "try:\n"
        f"    {READERS[reader]}\n"
        "    print('loaded')\n"
        "except tarvox.TarvoxError as e:\n"
        "    print(e)\n"
    )
    project = project_naming_mesh(tmp_path, path)
    done = run_python(code, timeout=60, args=[str(path), str(project)])
    assert done.returncode == 0, done.stderr.decode()
    out = done.stdout.decode()
    assert str(path) in out and reason in out, out


# ------------------------------------------------------------------- writers


def write_trajectory(path):
    Trajectory(2).to_json_file(path)


def read_trajectory(path):
    return Trajectory.from_json_file(path).__getstate__()[0] == 2


def write_intrinsics(path):
    Intrinsics(**INTRINSICS).save(path)


def read_intrinsics(path):
    return Intrinsics.load_from_file(path).width


WRITERS = [
    pytest.param(write_trajectory, read_trajectory, id="trajectory"),
    pytest.param(write_intrinsics, read_intrinsics, id="intrinsics"),
]


def only_entries(folder):
    return sorted(os.listdir(folder))


@pytest.mark.parametrize("write, read", WRITERS)
def test_writing_over_a_file_keeps_its_mode(tmp_path, write, read):
    path = tmp_path / "out.json"
    path.write_text("old")
    path.chmod(0o640)
    write(path)
    assert read(path)
    assert stat.S_IMODE(path.stat().st_mode) == 0o640  # was 0600 or the umask's
    assert only_entries(tmp_path) == ["out.json"]


@pytest.mark.parametrize("write, read", WRITERS)
def test_writing_over_a_file_keeps_its_owner(tmp_path, write, read):
    if os.geteuid() != 0:
        pytest.skip("only root may give a file to another user")
    path = tmp_path / "out.json"
    path.write_text("old")
    os.chown(path, 65534, 65534)
    write(path)
    assert (path.stat().st_uid, path.stat().st_gid) == (65534, 65534)


@pytest.mark.parametrize("relative", [False, True], ids=["absolute", "relative"])
@pytest.mark.parametrize("dangling", [False, True], ids=["existing", "dangling"])
@pytest.mark.parametrize("write, read", WRITERS)
def test_writing_through_a_symlink_replaces_its_target(tmp_path, write, read, relative, dangling):
    (tmp_path / "here").mkdir()
    (tmp_path / "there").mkdir()
    target = tmp_path / "there" / "target.json"
    if not dangling:
        target.write_text("old")
        target.chmod(0o604)
    link = tmp_path / "here" / "link.json"
    link.symlink_to(pathlib.Path("..", "there", "target.json") if relative else target)
    write(link)
    # The link stays a link, and the target (in its own folder) has the content.
    assert link.is_symlink() and os.path.samefile(link, target)
    assert read(target)
    if not dangling:
        assert stat.S_IMODE(target.stat().st_mode) == 0o604
    assert only_entries(tmp_path / "here") == ["link.json"]
    assert only_entries(tmp_path / "there") == ["target.json"]


def a_fifo(folder):
    path = folder / "fifo"
    os.mkfifo(path)
    return path, stat.S_ISFIFO


def a_directory(folder):
    path = folder / "folder"
    path.mkdir()
    return path, stat.S_ISDIR


def a_socket(folder):
    import socket

    path = folder / "socket"
    server = socket.socket(socket.AF_UNIX)
    server.bind(str(path))
    server.close()  # the socket file stays
    return path, stat.S_ISSOCK


def a_link_to_a_fifo(folder):
    path, _ = a_fifo(folder)
    link = folder / "link"
    link.symlink_to(path)
    return path, stat.S_ISFIFO


def dev_full(folder):
    # Only looked at: it must be refused before anything is written or renamed.
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    return pathlib.Path("/dev/full"), stat.S_ISCHR


NOT_REGULAR = [
    ("fifo", a_fifo, "not a regular file"),
    ("directory", a_directory, "the path is a directory"),
    ("socket", a_socket, "not a regular file"),
    ("symlink to a fifo", a_link_to_a_fifo, "not a regular file"),
    ("/dev/full", dev_full, "not a regular file"),
]


@pytest.mark.parametrize("name, make, reason", NOT_REGULAR, ids=[c[0] for c in NOT_REGULAR])
@pytest.mark.parametrize("write, read", WRITERS)
def test_writers_refuse_what_is_not_a_regular_file(tmp_path, write, read, name, make, reason):
    path, kind = make(tmp_path)
    given = tmp_path / "link" if name.startswith("symlink") else path
    before = sorted(os.listdir(path.parent))
    with pytest.raises(tarvox.TarvoxError, match=f"Cannot write '{given}': {reason}"):
        write(given)
    assert kind(os.lstat(path).st_mode)
    assert sorted(os.listdir(path.parent)) == before
