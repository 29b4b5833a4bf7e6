#pragma once

// Views: Python objects that refer into storage owned by a parent object.
//
// A getter that hands out an element of its object (a frame of a robot's list, a
// shape of an obstacle) hands out a view instead of a copy, so that changes made
// through it reach the parent. The element lives in storage that the parent owns
// through a shared pointer (tarvox::Shared, tarvox::SharedList); when the parent's
// member is replaced, the parent lets go of that storage but the view still holds
// it, so an old view reads (and writes) valid memory that simply no longer belongs
// to the parent. Each view also keeps its parent alive.
//
// Only pybind11's public API is used: the registered-instance lookup of py::cast
// (a view still alive comes back as the same Python object), and a weak reference
// whose callback lets go of the view's references when the view is destroyed.
#include <memory>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "tarvox/geometry/element.hpp"

namespace tarvox::bindings {

namespace py = pybind11;

//! Whether the module registers T with a std::shared_ptr holder: every class
//! derived from Element is (a view of one must have a holder of its own, so that
//! it can be passed on where a shared pointer is wanted).
template <class T>
inline constexpr bool registered_with_shared_holder = std::is_base_of_v<Element, T>;

namespace view_detail {

//! Makes `view` hold `keeper` (may be null) and `parent` until `view` is destroyed.
void hold_while_alive(py::handle view, std::shared_ptr<const void> keeper, py::handle parent);

}  // namespace view_detail

//! A Python object referring to `value`, which lives in storage owned by `keeper`.
//! The object keeps `keeper` and `parent` alive; while it lives, every read of
//! the same element returns this same object.
template <class T>
py::object view_of(T& value, std::shared_ptr<const void> keeper, py::handle parent) {
    py::object view;
    if constexpr (registered_with_shared_holder<T>) {
        // The view's holder shares the storage itself (aliasing constructor).
        view = py::cast(std::shared_ptr<T>(std::move(keeper), &value));
        keeper = nullptr;
    } else {
        view = py::cast(&value, py::return_value_policy::reference);
    }
    // A view read again is the Python object registered for `value` (the caller
    // holds one more reference than ours), which holds its keeper and parent
    // already; only a new one gets them.
    if (view.ref_count() == 1) view_detail::hold_while_alive(view, std::move(keeper), parent);
    return view;
}

}  // namespace tarvox::bindings
