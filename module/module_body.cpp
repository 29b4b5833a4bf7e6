#include <string>

#include "bindings/bindings.hpp"
#include "module/module.hpp"
#include "tarvox/base/version.hpp"

namespace tarvox::module {

namespace {

std::string version_string() {
    return std::to_string(version_number[0]) + "." + std::to_string(version_number[1]) + "." +
           std::to_string(version_number[2]);
}

}  // namespace

void bind_module(py::module_& m) {
    using namespace tarvox::bindings;

    m.attr("__doc__") = py::str(
        "Tarvox plans time-optimal, collision-free and jerk-limited motions for robot arms. "
        "Describe a robot cell with robots, obstacles and waypoints, plan motions and inspect "
        "or visualise the resulting trajectories.");
    m.attr("__version__") = py::str(version_string());
    bind_exceptions_module(m);
    m.attr("TarvoxError") = m.attr("exceptions").attr("TarvoxError");

    // The registration order is observable: signatures and default values of later
    // classes name the classes registered before them. Each call adds a class and
    // then all its members; a conversion follows its target class. A "todo:" line
    // marks the place of a class that is not built yet.
    bind_frame(m);
    bind_twist(m);
    bind_return_code(m);
    bind_planning_error(m);
    bind_element(m);
    bind_box(m);
    bind_capsule(m);
    bind_file_reference(m);
    bind_convex(m);
    bind_mesh_file(m);
    bind_cylinder(m);
    bind_depth_map(m);
    bind_point_cloud(m);
    bind_sphere(m);
    bind_obstacle(m);
    bind_obstacle_conversions(m);
    bind_waypoint(m);
    bind_cartesian_waypoint(m);
    bind_multi_robot_point(m);
    bind_region(m);
    bind_cartesian_region_bound(m);
    bind_cartesian_region(m);
    bind_state(m);
    bind_trajectory(m);
    bind_future_expected_trajectory(m);
    bind_path_command(m);
    bind_segment_command(m);
    bind_joint_type(m);
    bind_robot(m);
    bind_robot_arm(m);
    bind_intrinsics(m);
    bind_camera(m);
    bind_environment(m);
    bind_linear_approximation(m);
    bind_linear_section(m);
    bind_motion(m);
    bind_linear_motion(m);
    bind_linear_path(m);
    bind_circular_path(m);
    bind_path(m);
    bind_path_conversions(m);
    bind_path_following_motion(m);
    bind_multi_robot_linear_section(m);
    bind_bimanual_motion(m);
    bind_low_level_motion(m);
    bind_dynamic_robot_trajectory(m);
    bind_planner(m);
    bind_robots_module(m);
    bind_drivers_module(m);
    bind_scenio(m);
    bind_start_scenio_daemon(m);
    guard_classes(m);
}

}  // namespace tarvox::module
