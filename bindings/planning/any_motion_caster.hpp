#pragma once

// A motion of any kind, as an item of the list of motions that `plan` takes.
// pybind11's own variant caster needs a default-constructible variant, which
// a variant of motion requests is not (every motion needs its points), so the
// item is loaded into an optional here. Each alternative takes only an
// instance of its own class, with or without conversions, and the item is a
// copy of the Python object's motion.
#include <optional>
#include <utility>

#include <pybind11/pybind11.h>

#include "tarvox/planning/planner.hpp"

namespace pybind11::detail {

template <>
struct type_caster<tarvox::AnyMotion> {
    std::optional<tarvox::AnyMotion> value;

    static constexpr auto name = union_concat(
        make_caster<tarvox::BimanualMotion>::name, make_caster<tarvox::LinearMotion>::name,
        make_caster<tarvox::LowLevelMotion>::name, make_caster<tarvox::Motion>::name,
        make_caster<tarvox::PathFollowingMotion>::name);

    template <typename T>
    using cast_op_type = movable_cast_op_type<T>;
    operator tarvox::AnyMotion*() { return &*value; }
    operator tarvox::AnyMotion&() { return *value; }
    operator tarvox::AnyMotion&&() && { return std::move(*value); }

    bool load(handle source, bool) {
        return load_as<tarvox::BimanualMotion>(source) || load_as<tarvox::LinearMotion>(source) ||
               load_as<tarvox::LowLevelMotion>(source) || load_as<tarvox::Motion>(source) ||
               load_as<tarvox::PathFollowingMotion>(source);
    }

    // Only loaded, never returned to Python.
    static handle cast(const tarvox::AnyMotion&, return_value_policy, handle) = delete;

private:
    template <class T>
    bool load_as(handle source) {
        make_caster<T> caster;
        if (!caster.load(source, false)) return false;
        value.emplace(std::in_place_type<T>, cast_op<const T&>(caster));
        return true;
    }
};

}  // namespace pybind11::detail
