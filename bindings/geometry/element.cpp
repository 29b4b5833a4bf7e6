/*
 * Registers Element for Python with a std::shared_ptr holder, exposing its name, origin and tags
 * and the tag queries; the two get_parameter overloads share one docstring.
 */
#include <memory>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "tarvox/geometry/element.hpp"

namespace tarvox::bindings {

void bind_element(py::module_& m) {
    // Kept in one constant because both get_parameter overloads below are given this same text.
    static constexpr const char* parameter_doc =
        "//! Reads the value of a tag parameter `param=value`. Tags are case-\n"
        "insensitive. !\n\n"
        "Parameter ``tag``:\n    The tag to read the parameter from.\n\n"
        "Returns:\n    std::optional<std::string> The value of the parameter if it\n"
        "    exists, std::nullopt otherwise.";

    // The std::shared_ptr holder is what view_of expects for every class derived from Element, so
    // that a view of an element can share the storage that owns it.
    py::class_<Element, std::shared_ptr<Element>> cls(
        m, "Element",
        "//! The base element of a scene !\n\n"
        "The Element struct represents the base element of a scene, such as a\n"
        "robot, camera, or obstacle. It contains a name, pose, and tags that\n"
        "can be used to identify and categorize the element.");
    cls.def_readwrite("name", &Element::name,
                      "//! The unique name of the element, for display and identification.");
    // A property over the stored member: the Frame read refers into the element
    // and keeps it alive. Writes go through set_origin, so that each kind of
    // element checks its own rules.
    cls.def_property(
        "origin", [](Element& element) -> Frame& { return element.origin; }, &Element::set_origin,
        py::return_value_policy::reference_internal,
        "//! Pose of the element, relative to the parent. Is called \"base\" for\n"
        "robots in Scenio.");
    cls.def_readwrite("tags", &Element::tags,
                      "//! Given tags of the element, might be with a parameter\n`param=value`.");
    cls.def("has_tag", &Element::has_tag, py::arg("tag"),
            "//! Checks whether a tag is present on the element. Tags are case-\n"
            "insensitive. !\n\n"
            "Parameter ``tag``:\n    The tag to check for.\n\n"
            "Returns:\n    bool True if the tag is present, false otherwise.");
    // pybind11 tries overloads in the order they are added: a call with only tag matches this one,
    // and a call that also passes default_value, by position or keyword, matches the next.
    cls.def("get_parameter",
            py::overload_cast<const std::string&>(&Element::get_parameter, py::const_),
            py::arg("tag"), parameter_doc);
    cls.def("get_parameter",
            py::overload_cast<const std::string&, double>(&Element::get_parameter, py::const_),
            py::arg("tag"), py::arg("default_value"), parameter_doc);
}

}  // namespace tarvox::bindings
