"""The main job: a catalogue arm in a small cell, with forward and inverse kinematics.

Motion planning is not part of the module yet; this shows what it can do today.
"""
import math

import tarvox
from tarvox import Box, Frame, Obstacle
from tarvox.robots import UniversalUR5e

print(f"tarvox {tarvox.__version__}")

robot = UniversalUR5e()
robot.name = "ur5e"
print(f"{robot.model}: {robot.degrees_of_freedom} joints, "
      f"limits {[round(v, 3) for v in robot.max_position]} rad")

# A box-shaped obstacle half a metre in front of the robot.
table = Obstacle("table", Box(0.4, 0.6, 0.05), Frame(x=-0.5, z=0.2), "8b5a2b")
print(f"obstacle {table.name!r} at {table.origin}")

# Forward kinematics: where is the tool centre point at a given joint position?
q = [0.3, -1.2, 1.5, -1.9, -1.57, 0.4]
tcp = robot.calculate_tcp(q)
print(f"TCP at q={q}:\n  {tcp}")

# Inverse kinematics: reach a pose 10 cm above that one, staying near q.
goal = Frame.from_translation(0.0, 0.0, 0.10) * tcp
solution = robot.inverse_kinematics(goal, q)
print(f"IK for a pose 10 cm higher: {[round(v, 4) for v in solution]}")
error = robot.calculate_tcp(solution).translational_distance(goal)
print(f"  forward kinematics of the solution misses the goal by {error:.2e} m")
distance = math.dist(goal.translation, table.origin.translation)
print(f"  goal is {distance:.3f} m from the table's centre")

# A pose out of reach has no solution.
print(f"IK for a pose 3 m away: {robot.inverse_kinematics(Frame(x=3.0), q)}")
