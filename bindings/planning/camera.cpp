/*
 * Registers Camera as an Element subclass held by shared_ptr. It has one constructor that takes
 * model, name, origin and intrinsics, a read-write model string, and an intrinsics property that
 * hands out a view of the camera's own intrinsics instead of a copy.
 */
#include <memory>
#include <string>

#include "bindings/bindings.hpp"
#include "bindings/common/view.hpp"
#include "tarvox/planning/camera.hpp"

namespace tarvox::bindings {

void bind_camera(py::module_& m) {
    py::class_<Camera, Element, std::shared_ptr<Camera>> cls(
        m, "Camera",
        "//! Camera element !\n\n"
        "The Camera class extends the Element class and includes parameters for\n"
        "the camera model and its intrinsic properties. The class allows for\n"
        "specifying the camera's model name, its intrinsics, and its position\n"
        "in 3D space.");
    // The strings are taken by value and moved into the new Camera, so each is copied only once
    // from its Python value.
    cls.def(py::init([](std::string model, std::string name, const Frame& origin,
                        const Intrinsics& intrinsics) {
                return std::make_shared<Camera>(std::move(model), std::move(name), origin,
                                                intrinsics);
            }),
            py::arg("model"), py::arg("name"), py::arg("origin"), py::arg("intrinsics"),
            "//! Default constructor.");
    cls.def_readwrite("model", &Camera::model, "//! The model name of the camera");
    // The intrinsics read are a view of the camera's own: changing them changes the
    // camera; assigning copies into the same storage, which the view then shows.
    cls.def_property(
        "intrinsics",
        [](const py::object& self) {
            // Cast to the shared_ptr holder rather than a reference, so view_of gets an owning
            // handle of the camera together with the Python object itself.
            auto camera = self.cast<std::shared_ptr<Camera>>();
            return view_of(camera->intrinsics, camera, self);
        },
        [](Camera& camera, const Intrinsics& intrinsics) { camera.intrinsics = intrinsics; },
        "//! The camera intrinsics");
}

}  // namespace tarvox::bindings
