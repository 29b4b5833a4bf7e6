// Test-only helpers of the motion tests: functions that take and return the point
// unions (results by value, optional unions, an overloaded function) and that
// show what a robot-keyed map holds, which Python cannot read otherwise.
// Built into the testing folder of a build tree; never installed.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/motions/point_caster.hpp"
#include "tarvox/motions/linear_section.hpp"
#include "tarvox/motions/point.hpp"

namespace py = pybind11;

namespace {

// (name, kind, value) per entry, in the map's order: a joint list as a list, a
// waypoint as its position list, a Cartesian waypoint as (position, reference_config).
py::list robot_point_entries(const tarvox::MultiRobotPoint& point) {
    py::list entries;
    for (const auto& [name, value] : point) {
        if (const auto* joints = std::get_if<std::vector<double>>(&value)) {
            entries.append(py::make_tuple(name, "list", *joints));
        } else if (const auto* waypoint = std::get_if<tarvox::Waypoint>(&value)) {
            entries.append(py::make_tuple(name, "Waypoint", waypoint->position));
        } else {
            const auto& cartesian = std::get<tarvox::CartesianWaypoint>(value);
            entries.append(py::make_tuple(
                name, "CartesianWaypoint",
                py::make_tuple(cartesian.position.to_matrix(), cartesian.reference_config)));
        }
    }
    return entries;
}

}  // namespace

PYBIND11_MODULE(_motions_testing, m) {
    py::module_::import("tarvox");

    m.def(
        "pass_point_or_region", [](const tarvox::PointOrRegion& p) { return p; }, py::arg("point"));
    m.def(
        "pass_point", [](const tarvox::Point& p) { return p; }, py::arg("point"));
    m.def(
        "pass_optional_point", [](const std::optional<tarvox::Point>& p) { return p; },
        py::arg("point"));
    // Overloaded: the first pass loads without conversions, so an integer list
    // reaches the second overload before the union converts it.
    m.def(
        "pick", [](const tarvox::Point&) { return "point"; }, py::arg("point"));
    m.def(
        "pick", [](const py::list&) { return "list"; }, py::arg("point"));

    m.def("robot_point_entries", &robot_point_entries, py::arg("point"));
    m.def(
        "linear_section_entries",
        [](const tarvox::MultiRobotLinearSection& sections) {
            py::list entries;
            for (const auto& [name, section] : sections)
                entries.append(py::make_tuple(name, section.speed));
            return entries;
        },
        py::arg("sections"));
}
