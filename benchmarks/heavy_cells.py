"""Planning among heavy obstacles: dense point clouds and large meshes, against arms
of convex link pieces and of capsules.

Every cell plans one point-to-point `Motion` turning joint 1 from
[-1, 0.3, -0.3, 0, 0.8, 0] to [1, 0.3, -0.3, 0, 0.8, 0] (fixed seed), with the
obstacle where the middle of that motion would put the TCP, or around the arm:

- cloud cube: 1,000,000 random points in a 0.15 m cube (5 mm cells) centred on the
  TCP at the middle of the motion;
- cloud ring: points 5 cm apart filling a ring 1.6-2.2 m from the base axis, from
  the floor to 1 m up (about 60,000 points, 5 cm cells), below the large arms' reach;
- mesh: a UV sphere of radius 0.1 m (an OBJ file of about 100,000 triangles)
  centred on that TCP.

For each cell and budget (`max_calculation_duration`, or none) it prints the wall
time of the `plan` call and its outcome. The obstacle is added and the collision
model built (one check) before the clock starts. A plan without a budget runs in a
subprocess, stopped after --cap seconds (then printed as "> cap").

Targets: every budgeted plan returns within its budget + 1 ms; without a budget
every plan ends in under 3 s.

Usage: PYTHONPATH=build/<dir>/python python benchmarks/heavy_cells.py
           [--cells cube,ring,mesh] [--cap 60]
"""

import argparse
import json
import math
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from tarvox import Environment, MeshFile, Motion, Planner, PlanningError, PointCloud, robots

START = [-1.0, 0.3, -0.3, 0.0, 0.8, 0.0]
GOAL = [1.0, 0.3, -0.3, 0.0, 0.8, 0.0]
MIDDLE = [0.0] + START[1:]

# (scene, arm, budgets in seconds)
CELLS = [
    ("cube", "ABBIRB6640185280", [0.1, 1.0]),
    ("cube", "ABBIRB1600612", [0.1, 1.0]),
    ("cube", "UniversalUR5e", [0.1, 1.0]),
    ("ring", "ABBIRB6640185280", [0.1]),
    ("ring", "FanucM20iB25", [0.1]),
    ("ring", "ABBIRB1600612", [0.1]),
    ("ring", "UniversalUR5e", [0.1]),
    ("mesh", "FanucM20iB25", [0.001, 0.01]),
    ("mesh", "ABBIRB6640185280", [0.01]),
    ("mesh", "UniversalUR5e", [0.01, 1.0]),
]


def cube_points(centre):
    rng = np.random.default_rng(1)
    return (np.asarray(centre) + rng.uniform(-0.075, 0.075, size=(1_000_000, 3))).astype(np.float32)


def ring_points():
    step = 0.05
    axis = np.arange(-2.2, 2.2 + 1e-9, step)
    x, y, z = np.meshgrid(axis, axis, np.arange(0.0, 1.0 + 1e-9, step), indexing="ij")
    r = np.hypot(x, y)
    keep = (r >= 1.6) & (r <= 2.2)
    return np.stack([x[keep], y[keep], z[keep]], axis=1).astype(np.float32)


def write_uv_sphere(path, radius=0.1, rings=224, segments=224):
    """A UV sphere of 2 * segments * (rings - 1) triangles (100,352 here)."""
    lines = [f"v 0 0 {radius}"]
    for i in range(1, rings):
        theta = math.pi * i / rings
        for j in range(segments):
            phi = 2 * math.pi * j / segments
            lines.append(
                f"v {radius * math.sin(theta) * math.cos(phi)} "
                f"{radius * math.sin(theta) * math.sin(phi)} {radius * math.cos(theta)}"
            )
    bottom = 2 + (rings - 1) * segments
    lines.append(f"v 0 0 {-radius}")

    def v(i, j):
        return 2 + (i - 1) * segments + j % segments

    for j in range(segments):
        lines.append(f"f 1 {v(1, j)} {v(1, j + 1)}")
        lines.append(f"f {v(rings - 1, j)} {bottom} {v(rings - 1, j + 1)}")
    for i in range(1, rings - 1):
        for j in range(segments):
            lines.append(f"f {v(i, j)} {v(i + 1, j)} {v(i + 1, j + 1)}")
            lines.append(f"f {v(i, j)} {v(i + 1, j + 1)} {v(i, j + 1)}")
    Path(path).write_text("\n".join(lines) + "\n")


def planner_for(scene, model, mesh_path):
    arm = getattr(robots, model)()
    env = Environment(arm)
    middle = arm.calculate_tcp(MIDDLE)
    if scene == "cube":
        env.add_obstacle(PointCloud(cube_points(list(middle.translation)).tolist(), 0.005))
    elif scene == "ring":
        env.add_obstacle(PointCloud(ring_points().tolist(), 0.05))
    else:
        env.add_obstacle(MeshFile(mesh_path), middle)
    env.check_collision(arm, START)  # builds the collision model
    return Planner(env, 0.004), Motion(arm, START, GOAL)


def plan_once(planner, motion, budget):
    planner.max_calculation_duration = budget
    planner.set_seed(1)
    began = time.perf_counter()
    result = planner.plan(motion)
    seconds = time.perf_counter() - began
    if not isinstance(result, PlanningError):
        return seconds, "trajectory"
    return seconds, "PathNotFound" if result == PlanningError.PathNotFound else str(result)


def child(scene, model, budgets, mesh_path):
    """Plans the cell at each budget (None: no budget), one JSON line each."""
    planner, motion = planner_for(scene, model, mesh_path)
    for budget in budgets:
        seconds, outcome = plan_once(planner, motion, budget)
        print(json.dumps({"budget": budget, "seconds": seconds, "outcome": outcome}), flush=True)


def run_cell(scene, model, budgets, mesh_path, cap):
    command = [sys.executable, __file__, "--child", scene, model, mesh_path]
    budgeted = subprocess.run(
        command + [json.dumps(budgets)], capture_output=True, text=True, timeout=600, check=True
    ).stdout
    rows = [json.loads(line) for line in budgeted.splitlines() if line.startswith("{")]
    try:
        free = subprocess.run(
            command + [json.dumps([None])], capture_output=True, text=True, timeout=cap, check=True
        ).stdout
        rows += [json.loads(line) for line in free.splitlines() if line.startswith("{")]
    except subprocess.TimeoutExpired:
        rows.append({"budget": None, "seconds": None, "outcome": "stopped"})
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cells", default="cube,ring,mesh")
    parser.add_argument("--cap", type=float, default=60.0)
    parser.add_argument("--child", nargs=4, default=None, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.child:
        scene, model, mesh_path, budgets = options.child
        child(scene, model, json.loads(budgets), mesh_path)
        return
    wanted = options.cells.split(",")
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        mesh_path = str(Path(tmp) / "sphere.obj")
        write_uv_sphere(mesh_path)
        print(f"{'scene':<5} {'model':<18} {'budget':>9} {'time':>10} {'over':>9}  outcome")
        for scene, model, budgets in CELLS:
            if scene not in wanted:
                continue
            for row in run_cell(scene, model, budgets, mesh_path, options.cap):
                budget, seconds = row["budget"], row["seconds"]
                if seconds is None:
                    shown, over, met = f"> {options.cap:.0f} s", "", False
                else:
                    shown = f"{seconds * 1e3:8.1f}ms"
                    if budget is None:
                        over, met = "", seconds < 3.0
                    else:
                        over = f"{(seconds - budget) * 1e3:+7.1f}ms"
                        met = seconds <= budget + 0.001
                ok = ok and met
                label = "none" if budget is None else f"{budget * 1e3:g} ms"
                print(
                    f"{scene:<5} {model:<18} {label:>9} {shown:>10} {over:>9}  {row['outcome']}"
                    f"{'' if met else '  (target missed)'}",
                    flush=True,
                )
    print(
        f"targets (within budget + 1 ms; without a budget under 3 s): {'met' if ok else 'MISSED'}"
    )


if __name__ == "__main__":
    main()
