/*
 * Exposes the camera intrinsics type to Python. It provides a constructor that takes the four
 * pixel parameters and the image size, and fields that can be read and written under both the long
 * names and the short fx, fy, cx, cy aliases. It also offers loading from and saving to a file, a
 * NumPy copy of the 3x3 camera matrix, pickling as a six-item tuple, and a text form. The aliases
 * and the long names bind the same members, so writing either name changes both. Pickling,
 * unpickling and the constructor all use the same order: fx, fy, cx, cy, width, height.
 */
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/stl/filesystem.h>

#include "bindings/bindings.hpp"
#include "tarvox/planning/camera.hpp"

namespace tarvox::bindings {
namespace {

// The camera matrix as a new float64 array in column-major order, holding a copy
// of the nine values in their storage order.
py::array_t<double, py::array::f_style> as_matrix(const Intrinsics& intrinsics) {
    // Eigen stores a Matrix3d column-major by default, so its nine doubles copy straight into the
    // Fortran-ordered array with no transpose. Element (r, c) sits at index c*3 + r in both; for
    // example, the optical center x at (0, 2) is value 6.
    const Eigen::Matrix3d matrix = intrinsics.as_matrix();
    // The array is allocated without initial values. The memcpy below fills all nine entries, so
    // none is left unset.
    py::array_t<double, py::array::f_style> array({3, 3});
    std::memcpy(array.mutable_data(), matrix.data(), 9 * sizeof(double));
    return array;
}

// Prints the four camera parameters but not the width or height. For example, fx=600, fy=600,
// cx=320 and cy=240 give "<tarvox.Intrinsics fx=600 fy=600 cx=320 cy=240>".
std::string repr(const Intrinsics& intrinsics) {
    std::ostringstream out;
    out << "<tarvox.Intrinsics fx=" << intrinsics.focal_length_x
        << " fy=" << intrinsics.focal_length_y << " cx=" << intrinsics.optical_center_x
        << " cy=" << intrinsics.optical_center_y << ">";
    return out.str();
}

}  // namespace

void bind_intrinsics(py::module_& m) {
    // Each string is shared by a long name and its short alias, which bind the same member and
    // show the same help text.
    static constexpr const char* fx_doc = "//! The focal length along the x-axis [px]";
    static constexpr const char* fy_doc = "//! The focal length along the y-axis [px]";
    static constexpr const char* cx_doc = "//! The x-coordinate of the optical center [px]";
    static constexpr const char* cy_doc = "//! The y-coordinate of the optical center [px]";

    py::class_<Intrinsics> cls(
        m, "Intrinsics",
        "//! Intrinsics of a camera !\n\n"
        "Represents the intrinsic parameters of a camera, which include the\n"
        "focal lengths, optical center coordinates, and image dimensions.");
    // The argument order is fx, fy, cx, cy, width, height. The unpickling function below passes
    // its tuple items in this same order.
    cls.def(py::init<double, double, double, double, std::uint64_t, std::uint64_t>(),
            py::arg("focal_length_x"), py::arg("focal_length_y"), py::arg("optical_center_x"),
            py::arg("optical_center_y"), py::arg("width"), py::arg("height"));
    cls.def_readwrite("focal_length_x", &Intrinsics::focal_length_x, fx_doc);
    cls.def_readwrite("focal_length_y", &Intrinsics::focal_length_y, fy_doc);
    cls.def_readwrite("optical_center_x", &Intrinsics::optical_center_x, cx_doc);
    cls.def_readwrite("optical_center_y", &Intrinsics::optical_center_y, cy_doc);
    cls.def_readwrite("width", &Intrinsics::width, "//! The image width [px]");
    cls.def_readwrite("height", &Intrinsics::height, "//! The image height [px]");
    // Aliases of the four fields above. Both names read and write the same member, so setting fx
    // also changes focal_length_x.
    cls.def_readwrite("fx", &Intrinsics::focal_length_x, fx_doc);
    cls.def_readwrite("fy", &Intrinsics::focal_length_y, fy_doc);
    cls.def_readwrite("cx", &Intrinsics::optical_center_x, cx_doc);
    cls.def_readwrite("cy", &Intrinsics::optical_center_y, cy_doc);
    cls.def_static("load_from_file", &Intrinsics::load_from_file, py::arg("file"),
                   "//! Load an intrinsic calibration from a file");
    cls.def("save", &Intrinsics::save, py::arg("file"),
            "//! Save an intrinsic calibration to a file");
    // Each call builds a new array, so editing the returned array never changes the camera.
    cls.def("as_matrix", &as_matrix);
    cls.def(py::pickle(
        [](const Intrinsics& intrinsics) {
            // The state order follows the constructor: four doubles, then the two unsigned image
            // sizes.
            return py::make_tuple(intrinsics.focal_length_x, intrinsics.focal_length_y,
                                  intrinsics.optical_center_x, intrinsics.optical_center_y,
                                  intrinsics.width, intrinsics.height);
        },
        [](const py::tuple& state) {
            // Read from the last item to the first: a short tuple fails on item 5.
            const auto height = state[5].cast<std::uint64_t>();
            const auto width = state[4].cast<std::uint64_t>();
            const auto cy = state[3].cast<double>();
            const auto cx = state[2].cast<double>();
            const auto fy = state[1].cast<double>();
            const auto fx = state[0].cast<double>();
            // Rebuilt through the same six-argument constructor that Python callers use.
            return Intrinsics(fx, fy, cx, cy, width, height);
        }));
    cls.def("__repr__", &repr);
}

}  // namespace tarvox::bindings
