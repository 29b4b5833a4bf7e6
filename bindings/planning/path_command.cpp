/*
 * Exposes path commands and their segments to Python in two steps. bind_path_command registers an
 * empty PathCommand class. bind_segment_command later fetches that class from the module, adds the
 * nested SegmentCommand class, and adds every PathCommand member, so it must run after the first
 * step. Both classes use shared-pointer holders, so reading segments can hand out views that share
 * the command's storage. Assigning segments replaces that storage with copies.
 */
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "bindings/bindings.hpp"
#include "bindings/planning/printing.hpp"
#include "bindings/planning/shared_holders.hpp"
#include "tarvox/planning/path_command.hpp"

namespace tarvox::bindings {

namespace {

using PathCommandClass = py::class_<PathCommand, std::shared_ptr<PathCommand>>;

// Prints one line for the start and one per segment goal, with four significant digits. For
// example, a command with two segments prints three bracketed lines such as "  [0, 1.571]".
std::string path_command_repr(const PathCommand& command) {
    std::ostringstream text;
    text << "<tarvox.PathCommand with " << command.segments.size() << " segments:\n";
    text << "  [" << joint_values_text(command.start) << "]\n";
    for (const SegmentCommand& segment : command.segments)
        text << "  [" << joint_values_text(segment.goal) << "]\n";
    text << ">";
    return text.str();
}

// The items are views into the command's current segment storage; after the
// list is replaced, items read before keep the old storage alive.
py::typing::List<SegmentCommand> get_segments(const py::object& self) {
    // Cast to a reference, so the storage read next belongs to the live command, not a copy.
    auto& command = self.cast<PathCommand&>();
    // Holding this pointer keeps the vector alive for as long as any view made from it exists.
    const std::shared_ptr<std::vector<SegmentCommand>> storage = command.segments.storage();
    py::list list;
    // Each item is built from the segment, the shared storage and the owning Python object.
    // Changing a field of an item therefore changes the command's segment.
    for (auto& segment : *storage) list.append(view_of(segment, storage, self));
    return list;
}

// The converted Python list arrives here. Views read before this call keep pointing at the old
// storage, so edits made through them no longer reach the command.
void set_segments(PathCommand& command, const std::vector<SegmentCommand>& segments) {
    command.segments = segments;  // new storage, copies of the given segments
}

}  // namespace

void bind_path_command(py::module_& m) {
    PathCommandClass(m, "PathCommand",
                     "//! Represents a robot path that can be followed by a robot controller");
}

void bind_segment_command(py::module_& m) {
    // Borrowing the registered class needs bind_path_command to have run first; otherwise the
    // attribute lookup raises.
    auto cls = py::reinterpret_borrow<PathCommandClass>(m.attr("PathCommand"));

    // Registered inside the PathCommand class, so Python reaches it as PathCommand.SegmentCommand.
    py::class_<SegmentCommand, std::shared_ptr<SegmentCommand>>(
        cls, "SegmentCommand", "//! Represents a single segment of a robot path command")
        .def_readwrite("goal", &SegmentCommand::goal,
                       "//! The goal joint position of this segment [rad]")
        .def_readwrite("blending", &SegmentCommand::blending,
                       "//! Distance around waypoints for blending [m]")
        .def_readwrite("max_speed", &SegmentCommand::max_speed, "//! Relative max. Cartesian speed")
        .def_readwrite("is_cartesian_linear", &SegmentCommand::is_cartesian_linear,
                       "//! Whether this segment is linear in Cartesian space");

    // length and cumulative_lengths are read-only and are read through the core's getters at each
    // access. from_trajectory is static and returns a new command.
    cls.def_readwrite("start", &PathCommand::start, "//! The start joint position of this path")
        .def_property("segments", &get_segments, &set_segments, "//! Segments of this path")
        .def_property_readonly("length", &PathCommand::get_length,
                               "//! Get total length of the path")
        .def_property_readonly(
            "cumulative_lengths", &PathCommand::get_cumulative_lengths,
            "//! Get list of cumulative lengths (Euclidian distance) between the\n"
            "start and segment goal")
        .def_static("from_trajectory", &PathCommand::from_trajectory, py::arg("trajectory"),
                    py::arg("max_distance"), "//! Convert a trajectory to a path command")
        .def("__repr__", &path_command_repr);
}

}  // namespace tarvox::bindings
