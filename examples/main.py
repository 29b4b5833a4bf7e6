"""The main job: a catalogue arm plans a collision-free, time-optimised, jerk-limited
motion around a box that stands in the way of the straight motion."""

import time

import tarvox
from tarvox import Box, Environment, Planner, Trajectory
from tarvox.robots import UniversalUR5e

print(f"tarvox {tarvox.__version__}")

robot = UniversalUR5e()
robot.name = "ur5e"
start = [-1.0, -1.2, 1.5, -1.8, -1.57, 0.0]
goal = [1.0, -1.2, 1.5, -1.8, -1.57, 0.0]

# A 15 cm box exactly where the straight joint-space motion would put the tool.
environment = Environment(robot)
middle = [(a + b) / 2 for a, b in zip(start, goal)]
box = environment.add_obstacle(Box(0.15, 0.15, 0.15), robot.calculate_tcp(middle))
print(f"box at {box.origin}; straight motion blocked: {environment.check_collision(middle)}")

planner = Planner(environment, 0.004)
planner.set_seed(42)
began = time.perf_counter()
trajectory = planner.plan(start, goal)
elapsed = time.perf_counter() - began
if not isinstance(trajectory, Trajectory):
    raise SystemExit(f"planning failed: {trajectory}")

print(
    f"planned in {elapsed * 1000:.1f} ms ({len(planner.last_intermediate_positions)} path vertices)"
)
print(
    f"trajectory: {trajectory.duration:.3f} s, {len(trajectory.times)} samples "
    f"every {planner.delta_time * 1000:.0f} ms"
)
peaks = [max(abs(v[j]) for v in trajectory.velocities) for j in range(robot.degrees_of_freedom)]
for joint, (peak, limit) in enumerate(zip(peaks, robot.max_velocity)):
    print(
        f"  joint {joint + 1}: peak speed {peak:.3f} of {limit:.3f} rad/s "
        f"({100 * peak / limit:.0f} %)"
    )
collisions = sum(environment.check_collision(list(p)) for p in trajectory.positions)
print(f"samples in collision: {collisions}")
