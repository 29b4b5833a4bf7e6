#pragma once

// Planning results cross to Python as the planned object or the PlanningError,
// never as an exception. Signatures show them as "Expected[T, PlanningError]".
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tarvox/planning/planning_error.hpp"

namespace pybind11::detail {

template <class T>
struct type_caster<tl::expected<T, tarvox::PlanningError>> {
    using Value = tl::expected<T, tarvox::PlanningError>;
    PYBIND11_TYPE_CASTER(Value, const_name("Expected[") + make_caster<T>::name + const_name(", ") +
                                    make_caster<tarvox::PlanningError>::name + const_name("]"));

    // A planning result is never taken as an argument.
    bool load(handle, bool) { return false; }

    // A temporary result: its content is moved into a new Python object.
    static handle cast(Value&& src, return_value_policy, handle parent) {
        if (src.has_value())
            return make_caster<T>::cast(std::move(*src), return_value_policy::move, parent);
        return make_caster<tarvox::PlanningError>::cast(std::move(src.error()),
                                                        return_value_policy::move, parent);
    }

    // A stored result that is only read: its content is copied.
    static handle cast(const Value& src, return_value_policy, handle parent) {
        if (src.has_value()) return make_caster<T>::cast(*src, return_value_policy::copy, parent);
        return make_caster<tarvox::PlanningError>::cast(src.error(), return_value_policy::copy,
                                                        parent);
    }
};

}  // namespace pybind11::detail
