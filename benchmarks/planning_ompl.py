"""Our planning stages against OMPL's RRT-Connect with path simplification.

Obstacle scenes (a table, a shelf, a narrow passage) around a 6-joint and a
7-joint catalogue arm whose base swings by 2 rad; both planners use the same
FCL collision checker (OMPL's motions checked every 0.01 rad). Over fixed
seeds: success rate, median and p95 planning time, trajectory duration (OMPL's
simplified path timed by our own parameterisation) and the paths found in
collision when re-checked densely (every 0.001 rad, and with the
clearance-bounded segment check), and the states of the timed trajectories in
collision when sampled every 0.1 ms.

Targets: ours >= 10x faster at the median, 100 % success, trajectory no longer
than OMPL's path timed by our parameterisation, no dense re-check collisions
for ours.

OMPL is benchmark-only (Debian libompl-dev, installed by scripts/bench). This
script compiles benchmarks/ompl/planning_ompl.cpp itself with g++ against the
installed libtarvox-motion.so (build/skbuild/python/), never through the
project's CMake.

Usage: python benchmarks/planning_ompl.py [--runs N] [--seed S] [--models A,B]
           [--scenes X,Y]
"""

import argparse
import hashlib
import subprocess
import sys
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
SOURCE = ROOT / "benchmarks" / "ompl" / "planning_ompl.cpp"


def find_library():
    found = sorted(ROOT.glob("build/*/python/libtarvox-motion.so*"))
    if not found:
        sys.exit("libtarvox-motion.so not found under build/*/python; run scripts/bootstrap")
    return found[0]


def compile_program(library):
    ompl = sorted(Path("/usr/include").glob("ompl-*"))
    if not ompl:
        sys.exit("OMPL headers not found (install libompl-dev; scripts/bench does)")
    out_dir = library.parent.parent / "ompl-bench"
    out_dir.mkdir(exist_ok=True)
    flags = [
        "-std=c++20",
        "-O2",
        "-DNDEBUG",
        f"-I{ROOT / 'core' / 'include'}",
        "-I/usr/include/eigen3",
        f"-I{ompl[-1]}",
    ]
    links = [f"-L{library.parent}", "-ltarvox-motion", f"-Wl,-rpath,{library.parent}", "-lompl"]
    key = hashlib.sha256()
    key.update(" ".join(flags + links).encode())
    key.update(SOURCE.read_bytes())
    for header in sorted((ROOT / "core" / "include").rglob("*.hpp")):
        key.update(header.read_bytes())
    program = out_dir / f"planning_ompl-{key.hexdigest()[:16]}"
    if not program.exists():
        print(f"compiling {SOURCE.relative_to(ROOT)}", flush=True)
        subprocess.run(["g++", *flags, str(SOURCE), "-o", str(program), *links], check=True)
    return program


def run(program, model, scene, runs, seed):
    out = subprocess.run(
        [str(program), model, scene, str(runs), str(seed)],
        capture_output=True,
        text=True,
        check=True,
        timeout=3600,
    ).stdout
    rows = [line.split() for line in out.splitlines() if line.strip()]
    if rows and rows[0][0] == "skip":
        return None, " ".join(rows[0][1:])
    table = {"ours": [], "ompl": [], "cost": []}
    for row in rows:
        table[row[0]].append([float(x) for x in row[1:]])
    return {k: np.array(v) for k, v in table.items()}, None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--models", default="UniversalUR5e,FrankaPanda")
    parser.add_argument("--scenes", default="table,shelf,passage")
    args = parser.parse_args()
    program = compile_program(find_library())
    print(
        f"{args.runs} runs per scene, seed {args.seed}; times in ms; 'dense': paths colliding "
        "at 0.001 rad, 'bounded': paths failing the clearance-bounded segment check, "
        "'traj': trajectory states in collision at 0.1 ms"
    )
    met = {"speed": True, "success": True, "duration": True, "dense": True}
    for model in args.models.split(","):
        for scene in args.scenes.split(","):
            result, skipped = run(program, model, scene, args.runs, args.seed)
            if result is None:
                print(f"{model} {scene}: skipped ({skipped})")
                met = {k: False for k in met}
                continue
            cost = result["cost"][0]
            print(f"{model} {scene}: one is_valid {cost[0]:.1f} us, one clearance {cost[1]:.1f} us")
            medians = {}
            for name in ("ours", "ompl"):
                r = result[name]
                ok, seconds, duration = r[:, 0], r[:, 1], r[:, 2]
                medians[name] = np.median(seconds)
                good = ~np.isnan(duration)
                print(
                    f"  {name:4s} success {int(ok.sum())}/{len(ok)}  time median "
                    f"{1e3 * np.median(seconds):7.1f}  p95 {1e3 * np.percentile(seconds, 95):7.1f}"
                    f"  duration median {np.median(duration[good]) if good.any() else float('nan'):.3f} s"
                    f"  dense {int(r[:, 3].sum())}  bounded {int(r[:, 4].sum())}"
                    f"  traj {int(r[:, 5].sum())}"
                )
            ours, ompl = result["ours"], result["ompl"]
            stages = np.median(ours[:, 6:11], axis=0) * 1e3
            print(
                "  ours stage medians: "
                + "  ".join(
                    f"{label} {value:.1f}"
                    for label, value in zip(
                        ("rrt", "shortcut", "optimise", "timing", "validation"), stages
                    )
                )
            )
            split = np.median(ompl[:, 6:8], axis=0) * 1e3
            print(f"  ompl stage medians: rrt-connect {split[0]:.1f}  simplify {split[1]:.1f}")
            print(
                f"  checks per plan, median: ours {np.median(ours[:, -2]):.0f} is_valid + "
                f"{np.median(ours[:, -1]):.0f} clearance;  ompl {np.median(ompl[:, -2]):.0f} "
                f"is_valid + {np.median(ompl[:, -1]):.0f} clearance"
            )
            path_only = np.median(ours[:, 6] + ours[:, 7])
            print(
                f"  OMPL median time / ours up to the shortcut path (same work as OMPL's): "
                f"{medians['ompl'] / path_only:.2f}x"
            )
            both = (ours[:, 0] > 0) & (ompl[:, 0] > 0) & ~np.isnan(ompl[:, 2])
            ratio = ours[both, 2] / ompl[both, 2]
            speed = medians["ompl"] / medians["ours"]
            print(
                f"  OMPL median time / ours {speed:.2f}x;  duration ours / OMPL timed by ours: "
                f"median {np.median(ratio) if both.any() else float('nan'):.3f}  "
                f"max {ratio.max() if both.any() else float('nan'):.3f}  "
                f"(longer in {int((ratio > 1 + 1e-9).sum())}/{int(both.sum())} runs)"
            )
            met["speed"] &= bool(speed >= 10)
            met["success"] &= bool(ours[:, 0].all())
            met["duration"] &= bool(both.any() and np.median(ratio) <= 1.0)
            met["dense"] &= bool(
                ours[:, 3].sum() == 0 and ours[:, 4].sum() == 0 and ours[:, 5].sum() == 0
            )
    print(
        "targets: "
        + "  ".join(
            f"{label} {'met' if met[key] else 'MISSED'}"
            for key, label in (
                ("speed", ">=10x faster at the median:"),
                ("success", "100 % success:"),
                ("duration", "median duration <= OMPL's:"),
                ("dense", "no dense re-check hits:"),
            )
        )
    )


if __name__ == "__main__":
    main()
