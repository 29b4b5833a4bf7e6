#include "bindings/bindings.hpp"

namespace tarvox::bindings {

void bind_scenio(py::module_& m) {
    bind_camera_stream(m);
}

}  // namespace tarvox::bindings
