"""Helpers shared by the robot tests: the robot data and an independent forward
kinematics written from its description (URDF composition with numpy), against
which the library's numbers are checked."""

import json
import math
import os
from pathlib import Path

import numpy as np


def _find_robot_data():
    candidates = []
    if os.environ.get("TARVOX_ROBOT_DATA"):
        candidates.append(Path(os.environ["TARVOX_ROBOT_DATA"]))
    here = Path(__file__).resolve()
    # The shared robot data first (the source), then the copy the library is built from.
    for parent in here.parents:
        candidates.append(parent / "shared" / "robot-data" / "catalogue.json")
    for parent in here.parents:
        candidates.append(parent / "core" / "data" / "catalogue.json")
    for candidate in candidates:
        if candidate.is_file():
            return candidate
    raise FileNotFoundError("catalogue.json of the robot data not found")


ROBOT_DATA = json.loads(_find_robot_data().read_text())
# The copy the library is built from: it also holds the fitted collision geometry.
BUILT_DATA = json.loads(
    (Path(__file__).resolve().parents[2] / "core" / "data" / "catalogue.json").read_text()
)
DUAL_ARM_NAME = "ABBYuMiIRB14000"
CATALOGUE_NAMES = [name for name in ROBOT_DATA if name != DUAL_ARM_NAME]


def rpy_matrix(roll, pitch, yaw):
    """R = Rz(yaw) Ry(pitch) Rx(roll), the URDF convention."""
    cr, sr = math.cos(roll), math.sin(roll)
    cp, sp = math.cos(pitch), math.sin(pitch)
    cy, sy = math.cos(yaw), math.sin(yaw)
    rx = np.array([[1, 0, 0], [0, cr, -sr], [0, sr, cr]])
    ry = np.array([[cp, 0, sp], [0, 1, 0], [-sp, 0, cp]])
    rz = np.array([[cy, -sy, 0], [sy, cy, 0], [0, 0, 1]])
    return rz @ ry @ rx


def origin_matrix(entry):
    t = np.eye(4)
    t[:3, :3] = rpy_matrix(*entry["origin_rpy"])
    t[:3, 3] = entry["origin_xyz"]
    return t


def axis_rotation(axis, angle):
    """Rodrigues' formula: rotation by `angle` about the unit `axis`."""
    a = np.asarray(axis, dtype=float)
    a = a / np.linalg.norm(a)
    k = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
    t = np.eye(4)
    t[:3, :3] = np.eye(3) + math.sin(angle) * k + (1 - math.cos(angle)) * (k @ k)
    return t


def arm_description(name, side=None):
    """(joints, flange, mount, link radii) of a catalogue model or a YuMi arm."""
    entry = ROBOT_DATA[name]
    if side is not None:
        entry = entry["arms"][side]
        mount = origin_matrix(entry["mount"])
    else:
        mount = np.eye(4)
    return entry["joints"], entry["flange"], mount, entry["link_radii_m"]


def joint_frames(name, q, side=None):
    """World frames (base at identity) of each joint after its motion, then the flange."""
    joints, flange, mount, _ = arm_description(name, side)
    assert len(q) == len(joints)
    t = mount.copy()
    frames = []
    for joint, value in zip(joints, q):
        t = t @ origin_matrix(joint) @ axis_rotation(joint["axis"], value)
        frames.append(t.copy())
    frames.append(t @ origin_matrix(flange))
    return frames


def flange_pose(name, q, side=None):
    return joint_frames(name, q, side)[-1]


def limits(name, side=None):
    """Lower and upper position limits; continuous joints turn one turn either way."""
    joints = arm_description(name, side)[0]
    lower = [j["lower"] if j["lower"] is not None else -2 * math.pi for j in joints]
    upper = [j["upper"] if j["upper"] is not None else 2 * math.pi for j in joints]
    return lower, upper


def random_configurations(name, count, seed, margin=0.05, side=None):
    """Random joint positions within the limits (kept `margin` rad inside them)."""
    rng = np.random.default_rng(seed)
    lower, upper = limits(name, side)
    lo = np.array(lower) + margin
    hi = np.array(upper) - margin
    return [list(rng.uniform(lo, hi)) for _ in range(count)]


def matrix_of(frame):
    """The 4x4 matrix of a Frame (its `matrix` lists the rows one after the other)."""
    return np.array(frame.matrix, dtype=float).reshape(4, 4)


def assert_frames_close(frame, expected, atol=1e-9):
    actual = matrix_of(frame)
    np.testing.assert_allclose(actual, expected, atol=atol, rtol=0)


# ------------------------------------------------------------------ reach


def batch_positions(name, configurations, side=None):
    """Origins of the joint frames and of the flange for many joint positions at
    once: an array (count, joints + 1, 3), base at identity."""
    joints, flange, mount, _ = arm_description(name, side)
    q = np.asarray(configurations, dtype=float)
    count = q.shape[0]
    rotation = np.broadcast_to(mount[:3, :3], (count, 3, 3)).copy()
    position = np.broadcast_to(mount[:3, 3], (count, 3)).copy()
    points = []
    for index, joint in enumerate(joints):
        origin = origin_matrix(joint)
        position = position + rotation @ origin[:3, 3]
        rotation = rotation @ origin[:3, :3]
        axis = np.asarray(joint["axis"], dtype=float)
        axis = axis / np.linalg.norm(axis)
        k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
        s = np.sin(q[:, index])[:, None, None]
        c = np.cos(q[:, index])[:, None, None]
        rotation = rotation @ (np.eye(3) + s * k + (1 - c) * (k @ k))
        points.append(position.copy())
    points.append(position + rotation @ np.asarray(flange["origin_xyz"], dtype=float))
    return np.stack(points, axis=1)


def _distance_from_axis(points, origin, axis):
    d = points - origin
    return np.linalg.norm(d - (d @ axis)[..., None] * axis, axis=-1)


def reach_measure(name, kind):
    """The function of joint positions whose maximum is the reach of `kind`:
    "wrist": horizontal distance of the wrist centre (joint 5) from the axis of
    joint 1; "flange": the same for the flange; "wrist_point": distance from the
    shoulder (joint 2) to the wrist point (joint 6); "shoulder_flange": distance
    from the shoulder to the flange."""
    joints = arm_description(name)[0]
    axis1 = np.asarray(joints[0]["axis"], dtype=float)
    axis1 = axis1 / np.linalg.norm(axis1)
    origin1 = np.asarray(joints[0]["origin_xyz"], dtype=float)

    def measure(configurations):
        p = batch_positions(name, configurations)
        if kind == "wrist":
            return _distance_from_axis(p[:, 4], origin1, axis1)
        if kind == "flange":
            return _distance_from_axis(p[:, -1], origin1, axis1)
        if kind == "wrist_point":
            return np.linalg.norm(p[:, 5] - p[:, 1], axis=-1)
        if kind == "shoulder_flange":
            return np.linalg.norm(p[:, -1] - p[:, 1], axis=-1)
        raise ValueError(kind)

    return measure


def maximum_reach(name, kind, seed=0, samples=3000, starts=3, sweeps=3, grid=91):
    """Maximum of reach_measure within the position limits, and a joint position
    that reaches it: random samples, then coordinate ascent from the best few on
    a grid per joint, refined around each joint's best value."""
    rng = np.random.default_rng(seed)
    lower, upper = (np.array(v) for v in limits(name))
    measure = reach_measure(name, kind)
    candidates = rng.uniform(lower, upper, size=(samples, len(lower)))
    values = measure(candidates)
    best = candidates[np.argsort(values)[-starts:]]
    result, result_q = float(values.max()), candidates[np.argmax(values)]
    for start in best:
        q = start.copy()
        for _ in range(sweeps):
            for j in range(len(q)):
                trial = np.repeat(q[None, :], grid, axis=0)
                trial[:, j] = np.linspace(lower[j], upper[j], grid)
                trial_values = measure(trial)
                q[j] = trial[np.argmax(trial_values), j]
                # refine around the best value of this joint
                span = (upper[j] - lower[j]) / (grid - 1)
                fine = np.repeat(q[None, :], grid, axis=0)
                fine[:, j] = np.clip(
                    np.linspace(q[j] - span, q[j] + span, grid), lower[j], upper[j]
                )
                fine_values = measure(fine)
                q[j] = fine[np.argmax(fine_values), j]
        value = float(measure(q[None, :])[0])
        if value > result:
            result, result_q = value, q
    return result, list(result_q)
