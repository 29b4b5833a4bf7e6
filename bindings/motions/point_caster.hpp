#pragma once

// The Python side of the point unions (Point, PointOrRegion and the value of a
// MultiRobotPoint) and of results that refer into a parent object.
//
// bindings/bindings.hpp includes this header, so every binding file sees these
// casters: without them pybind11's generic std::variant caster would be compiled
// for the same types, which breaks the one-definition rule and loads values
// differently. A module outside the bindings that converts a point union must
// include it too.
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/common/conversions.hpp"
#include "tarvox/motions/point.hpp"

namespace tarvox::bindings {

//! Loads a joint position. Without conversion: a sequence, neither str nor bytes,
//! whose items are all Python floats (pybind11 itself would take integers too), or
//! a one-dimensional buffer of doubles (a float64 array), copied at once. With
//! conversion: such a sequence whose items are all numbers that convert to float.
//! Other iterables (sets, generators) are not sequences and never load.
bool load_joint_list(py::handle src, bool convert, std::vector<double>& out);

//! A result that is already a Python object (usually one that refers into its
//! parent), shown in signatures as a result of type T.
template <class T>
struct ViewOf {
    py::object object;
};

}  // namespace tarvox::bindings

namespace pybind11::detail {

//! Loads a Python value into one of the point unions: the alternatives are tried
//! in their order without conversion, then (if this load allows conversions)
//! again in their order with conversion; the first that accepts wins. The joint
//! list alternative follows load_joint_list; a class alternative takes an
//! instance (copied), or with conversion what the class's implicit conversions
//! take. None never loads (an optional union handles None before this caster).
//!
//! A union returned to Python is a new object: a new list, or a new object that
//! owns a copy of the held value (never an object that is already registered at
//! the held value's address, such as a view into a motion).
template <class Variant>
struct point_union_caster;

template <class... Ts>
struct point_union_caster<std::variant<Ts...>> {
    using Type = std::variant<Ts...>;

    bool load(handle src, bool convert) {
        if (!src || src.is_none()) return false;
        // Loading an alternative may run Python code of the value (__len__,
        // __getitem__, an implicit conversion) that drops the last other
        // reference to it, e.g. by clearing the dict it was read from.
        const auto keep = reinterpret_borrow<object>(src);
        if (load_alternatives<Ts...>(src, false)) return true;
        return convert && load_alternatives<Ts...>(src, true);
    }

    template <class Variant>
    static handle cast(Variant&& src, return_value_policy, handle parent) {
        return std::visit(
            [&](const auto& held) -> handle {
                using Held = std::decay_t<decltype(held)>;
                Held copy = held;
                return make_caster<Held>::cast(std::move(copy), return_value_policy::move, parent);
            },
            src);
    }

    PYBIND11_TYPE_CASTER(Type, union_concat(make_caster<Ts>::name...));

private:
    template <class U, class... Us>
    bool load_alternatives(handle src, bool convert) {
        if (load_one<U>(src, convert)) return true;
        if constexpr (sizeof...(Us) > 0)
            return load_alternatives<Us...>(src, convert);
        else
            return false;
    }

    template <class U>
    bool load_one(handle src, bool convert) {
        if constexpr (std::is_same_v<U, std::vector<double>>) {
            std::vector<double> joints;
            if (!tarvox::bindings::load_joint_list(src, convert, joints)) return false;
            value = std::move(joints);
            return true;
        } else {
            make_caster<U> caster;
            if (!caster.load(src, convert)) return false;
            value = cast_op<const U&>(caster);  // the union holds its own copy
            return true;
        }
    }
};

template <>
struct type_caster<tarvox::PointOrRegion> : point_union_caster<tarvox::PointOrRegion> {};
template <>
struct type_caster<tarvox::Point> : point_union_caster<tarvox::Point> {};
template <>
struct type_caster<tarvox::points::RobotPoint> : point_union_caster<tarvox::points::RobotPoint> {};

//! ViewOf<T>: handed to Python as the object it holds; never loaded.
template <class T>
struct type_caster<tarvox::bindings::ViewOf<T>> {
    using Type = tarvox::bindings::ViewOf<T>;

    bool load(handle, bool) { return false; }

    static handle cast(Type src, return_value_policy, handle) { return src.object.release(); }

    PYBIND11_TYPE_CASTER(Type, make_caster<T>::name);
};

}  // namespace pybind11::detail
