/*
 * Registers Frame for Python: a keyword-only constructor taking either Euler angles or a
 * quaternion, composition, distances and interpolation, static factories, read-only conversions to
 * matrix, array, Euler angles, translation, quaternion and rotation, pickling and a printable
 * form. The helpers in the anonymous namespace adapt Frame methods to the shapes Python receives.
 * frame_arg gives other binding files a keyword default equal to the identity.
 */
#include <sstream>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/geometry/frame.hpp"

namespace tarvox::bindings {

// The default is cast to a Python object when arg_v is built, which needs Frame already registered
// by bind_frame.
py::arg_v frame_arg(const char* name) {
    // Made once per signature; shown as "Frame()" rather than by its printable form.
    return py::arg_v(name, Frame::Identity(), "Frame()");
}

namespace {

// Chooses the rotation input by which arguments differ from their defaults. Frame(x=1, a=0.5)
// builds from Euler angles, Frame(qw=0.7, qx=0.7) builds from the quaternion, and Frame(a=0.5,
// qz=0.1) raises. With neither given, the identity quaternion yields a pure translation.
Frame make_frame(double x, double y, double z, double a, double b, double c, double qw, double qx,
                 double qy, double qz) {
    // Exact comparisons: an explicit default does not count, NaN always does.
    const bool has_quaternion = !(qw == 1.0 && qx == 0.0 && qy == 0.0 && qz == 0.0);
    const bool has_euler = !(a == 0.0 && b == 0.0 && c == 0.0);
    if (has_quaternion && has_euler)
        throw TarvoxError(errors::frame, "Euler angles and quaternion input is conflicting.");
    if (has_euler) return Frame::from_euler(x, y, z, a, b, c);
    return Frame::from_quaternion(x, y, z, qw, qx, qy, qz);
}

// The rotation alone: the frame with its translation taken out.
Frame rotation(const Frame& f) {
    Frame r = f;
    r.translation().setZero();
    return r;
}

// Returned as a std::array, which stl.h turns into a Python list of three floats.
std::array<double, 3> translation(const Frame& f) {
    return {f.translation().x(), f.translation().y(), f.translation().z()};
}

// With shape {4, 4} and no strides the array is C-ordered, so the sixteen values of to_matrix fill
// it row by row: values[4*r + c] lands at [r, c].
py::array_t<double> array(const Frame& f) {
    const auto values = f.to_matrix();
    // No owner given: pybind11 copies the values into an array that owns them.
    return py::array_t<double>({4, 4}, values.data());
}

// Prints items 0 to 2 of to_euler as the position and items 3 to 5 as the orientation, each fixed
// to four decimals, so 1.5 shows as 1.5000.
std::string repr(const Frame& f) {
    const auto e = f.to_euler();
    std::ostringstream out;
    out << std::fixed;
    out.precision(4);
    out << "<tarvox.Frame with position=[" << e[0] << ", " << e[1] << ", " << e[2] << "]"
        << ", orientation=[" << e[3] << ", " << e[4] << ", " << e[5] << "]>";
    return out.str();
}

}  // namespace

void bind_frame(py::module_& m) {
    // No holder is named, so Frame gets pybind11's default std::unique_ptr holder, unlike Element.
    py::class_<Frame> cls(m, "Frame",
                          "//! Represents a transformation or pose in 3D Cartesian space. !\n\n"
                          "Encapsulates translation and rotation in a unified manner for 3D\n"
                          "poses.");
    // Every argument is keyword-only, so Frame(1, 2, 3) is rejected; the defaults are exactly the
    // values make_frame treats as not given.
    cls.def(py::init(&make_frame), py::kw_only(), py::arg("x") = 0.0, py::arg("y") = 0.0,
            py::arg("z") = 0.0, py::arg("a") = 0.0, py::arg("b") = 0.0, py::arg("c") = 0.0,
            py::arg("qw") = 1.0, py::arg("qx") = 0.0, py::arg("qy") = 0.0, py::arg("qz") = 0.0);
    // Only a Frame is accepted on the right; any other operand makes the call fail with a
    // TypeError, since the method is not marked as an operator.
    cls.def("__mul__", [](const Frame& a, const Frame& b) { return a * b; });
    cls.def("inverse", &Frame::inverse);
    cls.def("translational_distance", &Frame::translational_distance, py::arg("other"),
            "//! Calculate the Euclidean distance between two Frames' positions. !\n\n"
            "Parameter ``other``:\n    The other Frame to compare against.\n\n"
            "Returns:\n    double The Euclidean distance.");
    cls.def("angular_distance", &Frame::angular_distance, py::arg("other"),
            "//! Calculate the angular distance between two Frames' orientations. !\n\n"
            "Parameter ``other``:\n    The other Frame to compare against.\n\n"
            "Returns:\n    double The angular distance.");
    cls.def("interpolate", &Frame::interpolate, py::arg("t"), py::arg("other"),
            "//! Interpolate between this Frame and another Frame. !\n\n"
            "Parameter ``t``:\n    The interpolation parameter (0.0 to 1.0).\n\n"
            "Parameter ``other``:\n    The other Frame to interpolate towards.\n\n"
            "Returns:\n    Frame The interpolated Frame.");
    cls.def_static("Identity", &Frame::Identity,
                   "//! Get the identity transformation. !\n\n"
                   "Returns:\n    Frame The identity Frame.");
    cls.def_static("from_matrix", &Frame::from_matrix, py::arg("data"),
                   "//! Create a Frame from a matrix. !\n\n"
                   "Parameter ``data``:\n    A 16-element array representing a 4x4 matrix.\n\n"
                   "Returns:\n    Frame The Frame constructed from the matrix.");
    cls.def_static("from_translation", &Frame::from_translation, py::arg("x"), py::arg("y"),
                   py::arg("z"),
                   "//! Create a Frame from translation values. !\n\n"
                   "Parameter ``x``:\n    The x translation.\n\n"
                   "Parameter ``y``:\n    The y translation.\n\n"
                   "Parameter ``z``:\n    The z translation.\n\n"
                   "Returns:\n    Frame The Frame with the specified translation.");
    cls.def_static("from_quaternion", &Frame::from_quaternion, py::arg("x"), py::arg("y"),
                   py::arg("z"), py::arg("qw"), py::arg("qx"), py::arg("qy"), py::arg("qz"),
                   "//! Create a Frame from quaternion values. !\n\n"
                   "Parameter ``x``:\n    The x component of the quaternion.\n\n"
                   "Parameter ``y``:\n    The y component of the quaternion.\n\n"
                   "Parameter ``z``:\n    The z component of the quaternion.\n\n"
                   "Parameter ``qw``:\n    The scalar component of the quaternion.\n\n"
                   "Parameter ``qx``:\n    The x component of the quaternion.\n\n"
                   "Parameter ``qy``:\n    The y component of the quaternion.\n\n"
                   "Parameter ``qz``:\n    The z component of the quaternion.\n\n"
                   "Returns:\n    Frame The Frame with the specified quaternion.");
    cls.def_static("from_euler", &Frame::from_euler, py::arg("x"), py::arg("y"), py::arg("z"),
                   py::arg("a"), py::arg("b"), py::arg("c"),
                   "//! Create a Frame from Euler angles. !\n\n"
                   "Parameter ``x``:\n    The x translation.\n\n"
                   "Parameter ``y``:\n    The y translation.\n\n"
                   "Parameter ``z``:\n    The z translation.\n\n"
                   "Parameter ``a``:\n    The rotation angle around the x-axis.\n\n"
                   "Parameter ``b``:\n    The rotation angle around the y-axis.\n\n"
                   "Parameter ``c``:\n    The rotation angle around the z-axis.\n\n"
                   "Returns:\n    Frame The Frame with the specified translation and Euler "
                   "angles.");
    cls.def_static("from_two_vectors", &Frame::from_two_vectors, py::arg("v1"), py::arg("v2"),
                   "//! Create a Frame representing a rotation that brings two vectors\n"
                   "into alignment. !\n\n"
                   "Parameter ``v1``:\n    The first vector.\n\n"
                   "Parameter ``v2``:\n    The second vector.\n\n"
                   "Returns:\n    Frame The Frame with the rotation between the two vectors.");
    cls.def_property_readonly("matrix", &Frame::to_matrix,
                              py::return_value_policy::reference_internal,
                              "//! Convert the Frame to a 4x4 matrix. !\n\n"
                              "Returns:\n    std::array<double, 16> The Frame as a 4x4 matrix.");
    // Each read builds a new 4x4 array through the helper above, so writing into it leaves the
    // frame unchanged.
    cls.def_property_readonly("array", &array, py::return_value_policy::reference_internal);
    cls.def_property_readonly("euler", &Frame::to_euler,
                              py::return_value_policy::reference_internal,
                              "//! Convert the Frame to Euler angles and translation. !\n\n"
                              "Returns:\n    std::array<double, 6> The Frame as Euler angles and "
                              "translation.");
    cls.def_property_readonly("translation", &translation,
                              py::return_value_policy::reference_internal);
    cls.def_property_readonly("quaternion", &Frame::to_quaternion,
                              py::return_value_policy::reference_internal);
    cls.def_property_readonly("rotation", &rotation, py::return_value_policy::reference_internal);
    // The pickled state is a one-element tuple holding the sixteen matrix values as a list.
    // Loading passes them back through from_matrix, so the frame is rebuilt from its matrix, not
    // from its constructor arguments.
    cls.def(py::pickle(
        [](const Frame& f) -> py::tuple {
            const auto values = f.to_matrix();
            return py::make_tuple(py::cast(values));
        },
        [](const py::tuple& state) {
            // state[0] must convert to exactly sixteen doubles; the std::array caster refuses any
            // other length.
            return Frame::from_matrix(state[0].cast<std::array<double, 16>>());
        }));
    cls.def("__repr__", &repr);
}

}  // namespace tarvox::bindings
