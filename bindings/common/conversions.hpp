#pragma once

// Conversions shared by the bindings. bindings/bindings.hpp includes this header,
// so every binding file sees the same casters (a caster specialisation must be
// the same in every file of the module).
//
// Joint vectors (std::vector<double>) load a float64 array (numpy's, or any
// one-dimensional sequence exporting a buffer of doubles) through the buffer
// protocol in one copy, instead of converting its items one Python float at a
// time; every other argument goes through pybind11's list caster as before.
//
// A joint list given where a class is expected (a Waypoint, say) converts
// implicitly only when every item is a Python float. pybind11 3.1 loads a Python
// int as a double even with conversions off, so the std::vector<double> caster
// cannot make that test. FloatSequence is a tag type whose caster makes it: used
// as the source of py::implicitly_convertible, it admits exactly the sequences of
// floats, and the conversion then calls the target's constructor as usual.
// Custom casters are pybind11's documented way of teaching it a type (they live
// in its detail namespace by its convention).
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace tarvox::bindings {

namespace py = pybind11;

//! Whether obj loads as a joint list without conversion: a sequence, neither str nor
//! bytes, whose items are all Python floats (or of float subclasses).
bool is_sequence_of_floats(py::handle obj);

//! Copies a one-dimensional sequence exporting a buffer of doubles (any strides)
//! into `out`; false, with `out` untouched, for anything else.
bool load_float64_buffer(py::handle src, std::vector<double>& out);

//! The source type of implicit conversions from joint lists; it carries no value.
struct FloatSequence {};

}  // namespace tarvox::bindings

namespace pybind11::detail {

template <>
struct type_caster<tarvox::bindings::FloatSequence> {
    PYBIND11_TYPE_CASTER(tarvox::bindings::FloatSequence, const_name("Sequence[float]"));

    bool load(handle src, bool /*convert*/) { return tarvox::bindings::is_sequence_of_floats(src); }
    static handle cast(const tarvox::bindings::FloatSequence&, return_value_policy, handle) {
        return none().release();
    }
};

template <>
struct type_caster<std::vector<double>> : list_caster<std::vector<double>, double> {
    bool load(handle src, bool convert) {
        if (tarvox::bindings::load_float64_buffer(src, value)) return true;
        return list_caster<std::vector<double>, double>::load(src, convert);
    }
};

}  // namespace pybind11::detail
