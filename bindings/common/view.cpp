#include "bindings/common/view.hpp"

#include <utility>

namespace tarvox::bindings::view_detail {

void hold_while_alive(py::handle view, std::shared_ptr<const void> keeper, py::handle parent) {
    py::object held_keeper = py::none();
    if (keeper) {
        held_keeper = py::capsule(new std::shared_ptr<const void>(std::move(keeper)), [](void* p) {
            delete static_cast<std::shared_ptr<const void>*>(p);
        });
    }
    // The callback owns the references; it runs once, when `view` is destroyed, and
    // then drops the weak reference, which frees the callback and with it both
    // references. Every registered pybind11 instance accepts weak references.
    py::cpp_function release([held_keeper = std::move(held_keeper),
                              held_parent = py::reinterpret_borrow<py::object>(parent)](
                                 py::handle weakref) { weakref.dec_ref(); });
    py::weakref(view, release).release();
}

}  // namespace tarvox::bindings::view_detail
