#include "bindings/motions/point_caster.hpp"

namespace tarvox::bindings {

bool load_joint_list(py::handle src, bool convert, std::vector<double>& out) {
    if (load_float64_buffer(src, out)) return true;  // its items are all Python floats
    if (!src || PySequence_Check(src.ptr()) == 0 || PyUnicode_Check(src.ptr()) ||
        PyBytes_Check(src.ptr()))
        return false;
    // Python code runs below (__len__, __getitem__) and may drop the last other
    // reference to the sequence: hold one meanwhile.
    const auto keep = py::reinterpret_borrow<py::object>(src);
    const Py_ssize_t size = PySequence_Size(src.ptr());
    if (size < 0) {
        PyErr_Clear();
        return false;
    }
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        const auto item = py::reinterpret_steal<py::object>(PySequence_GetItem(src.ptr(), i));
        if (!item) {
            PyErr_Clear();
            return false;
        }
        // pybind11 3.1 loads an int as a float even without conversion; here only
        // a Python float (or of a float subclass) loads then.
        if (!convert && PyFloat_Check(item.ptr()) == 0) return false;
        py::detail::make_caster<double> number;
        if (!number.load(item, convert)) return false;
        values.push_back(py::detail::cast_op<double>(number));
    }
    out = std::move(values);
    return true;
}

}  // namespace tarvox::bindings
