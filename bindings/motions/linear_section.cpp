/*
 * Registers the LinearApproximation enumeration and the LinearSection class, and aliases the
 * enumeration as LinearSection.Approximation. bind_linear_approximation must run first, for two
 * reasons. The alias reads the enumeration from the module. The constructor's default argument is
 * converted to a Python object when it is defined.
 */
#include "tarvox/motions/linear_section.hpp"
#include "bindings/bindings.hpp"

namespace tarvox::bindings {

void bind_linear_approximation(py::module_& m) {
    // export_values also places Always, NearSingularity and Never directly on the module.
    py::enum_<LinearApproximation>(
        m, "LinearApproximation",
        "//! Whether to approximate the Cartesian linear motion in joint space\n"
        "for singularity-free calculation.")
        .value("Always", LinearApproximation::Always, "")
        .value("NearSingularity", LinearApproximation::NearSingularity,
               "//! Approximates on spherical wrist singularity (joint 5 < 1 deg)")
        .value("Never", LinearApproximation::Never, "//! Always uses exact Cartesian linear motion")
        .export_values();
}

void bind_linear_section(py::module_& m) {
    py::class_<LinearSection> cls(
        m, "LinearSection",
        "//! Represents a linear Cartesian section for either the approach to\n"
        "the goal or the retraction from the start.");
    // This is the same type object, so LinearSection.Approximation.Never is
    // LinearApproximation.Never. The lookup raises AttributeError if the enumeration is not yet on
    // m.
    cls.attr("Approximation") = m.attr("LinearApproximation");
    cls.def(py::init([](const Frame& offset, double speed, LinearApproximation approximation,
                        bool smooth_transition) {
                // LinearSection(frame) alone gets speed 1.0, Never and a smooth transition from
                // the defaults below. The other three arguments can be given by keyword.
                return LinearSection{offset, speed, approximation, smooth_transition};
            }),
            py::arg("offset"), py::arg("speed") = 1.0,
            py::arg("approximation") = LinearApproximation::Never,
            py::arg("smooth_transition") = true);
    // The offset getter refers into the section; assigning copies the frame in.
    cls.def_readwrite("offset", &LinearSection::offset,
                      "//! Relative linear cartesian offset from the reference pose.");
    // Speed is stored as given; no range check happens in this binding.
    cls.def_readwrite("speed", &LinearSection::speed,
                      "//! Speed of the sub-motion, relative to the overall motion\u2019s speed.");
    // Read as a new enumeration object, not as one that refers into the section.
    cls.def_property(
        "approximation", [](const LinearSection& s) { return s.approximation; },
        [](LinearSection& s, LinearApproximation value) { s.approximation = value; },
        "//! Whether to approximate the Cartesian linear motion in joint space\n"
        "for singularity-free calculation.");
    // Stored as a plain bool attribute; no check against the neighbouring sections happens here.
    cls.def_readwrite("smooth_transition", &LinearSection::smooth_transition,
                      "//! Whether to use a smooth transition between this and the next or\n"
                      "previous section. If false, the robot will come to a complete stop at\n"
                      "the transition point.");
}

}  // namespace tarvox::bindings
