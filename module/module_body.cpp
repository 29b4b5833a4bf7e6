#include <string>

#include "bindings/bindings.hpp"
#include "module/module.hpp"
#include "tarvox/version.hpp"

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
    // classes name the classes registered before them. Each line adds a class and
    // then all its members; a conversion follows its target class.
    // Missing steps (planning results, trajectories, paths, cameras, environment,
    // motions, planner, Scenio) are added at their place as they are built.
}

}  // namespace tarvox::module
