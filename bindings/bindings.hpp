#pragma once

// One registration function per class or small family. The module body calls
// them in its fixed order; each adds its class and then the class's members.
#include <pybind11/pybind11.h>

#include "bindings/common/conversions.hpp"    // the casters every binding file must share
#include "bindings/motions/point_caster.hpp"  // likewise: Point, PointOrRegion and results in place

namespace tarvox::bindings {

namespace py = pybind11;

// geometry
void bind_frame(py::module_& m);
//! A Frame-valued keyword argument whose default is the identity, shown as "Frame()".
py::arg_v frame_arg(const char* name);
void bind_twist(py::module_& m);
void bind_element(py::module_& m);
void bind_box(py::module_& m);
void bind_capsule(py::module_& m);
void bind_file_reference(py::module_& m);
void bind_convex(py::module_& m);
void bind_mesh_file(py::module_& m);
void bind_cylinder(py::module_& m);
void bind_depth_map(py::module_& m);
void bind_point_cloud(py::module_& m);
void bind_sphere(py::module_& m);
void bind_obstacle(py::module_& m);
void bind_obstacle_conversions(py::module_& m);

// motions
void bind_waypoint(py::module_& m);
void bind_cartesian_waypoint(py::module_& m);
//! MultiRobotPoint, then its conversion from a dict keyed by robots.
void bind_multi_robot_point(py::module_& m);
void bind_region(py::module_& m);
void bind_cartesian_region_bound(py::module_& m);
void bind_cartesian_region(py::module_& m);
//! LinearApproximation, its values exported into `m`.
void bind_linear_approximation(py::module_& m);
//! LinearSection, its class attribute Approximation, then its members.
void bind_linear_section(py::module_& m);
void bind_motion(py::module_& m);
//! MultiRobotLinearSection, then its conversion from a dict keyed by robots.
void bind_multi_robot_linear_section(py::module_& m);
void bind_linear_path(py::module_& m);
void bind_circular_path(py::module_& m);
void bind_path(py::module_& m);
void bind_path_conversions(py::module_& m);
void bind_path_following_motion(py::module_& m);
void bind_low_level_motion(py::module_& m);
void bind_linear_motion(py::module_& m);
void bind_bimanual_motion(py::module_& m);

// planning
void bind_return_code(py::module_& m);
void bind_planning_error(py::module_& m);
void bind_state(py::module_& m);
void bind_trajectory(py::module_& m);
void bind_future_expected_trajectory(py::module_& m);
//! PathCommand, the class only; bind_segment_command adds SegmentCommand and then
//! PathCommand's members.
void bind_path_command(py::module_& m);
void bind_segment_command(py::module_& m);
void bind_dynamic_robot_trajectory(py::module_& m);
//! Planner, its settings, the planning calls and the loaders.
void bind_planner(py::module_& m);

// robots
void bind_joint_type(py::module_& m);
void bind_robot(py::module_& m);
void bind_robot_arm(py::module_& m);
void bind_robots_module(py::module_& m);
void bind_custom_robot(py::module_& m);

// planning
void bind_intrinsics(py::module_& m);
void bind_camera(py::module_& m);
void bind_environment(py::module_& m);

// scenio
//! The Scenio registration: CameraStream, then Scenio with its nested classes.
void bind_scenio(py::module_& m);
void bind_camera_stream(py::module_& m);
void bind_start_scenio_daemon(py::module_& m);

}  // namespace tarvox::bindings
