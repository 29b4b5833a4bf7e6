/*
 * Registers the CameraStream enum with Python in module m, with its two values Color and Depth;
 * export_values also places both names directly in m.
 */
#include "bindings/bindings.hpp"
#include "tarvox/planning/camera.hpp"

namespace tarvox::bindings {

void bind_camera_stream(py::module_& m) {
    py::enum_<CameraStream>(m, "CameraStream",
                            "//! Stream types of a camera. !\n\n"
                            "The `CameraStream` enum class defines the types of data streams a\n"
                            "camera can provide. It is used to specify whether a camera stream is\n"
                            "for capturing color images or depth information.")
        .value("Color", CameraStream::Color, "")
        .value("Depth", CameraStream::Depth, "")
        .export_values();
}

}  // namespace tarvox::bindings
