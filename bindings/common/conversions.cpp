/*
 * Two checks for the shared casters. One copies a one-dimensional buffer of native doubles
 * straight into a std::vector<double>. The other tells whether an object is a sequence made only
 * of Python floats. Both answer false instead of raising: any Python error they meet is cleared,
 * so the caller can fall back to another conversion.
 */
#include "bindings/common/conversions.hpp"

#include <cstring>
#include <string_view>

namespace tarvox::bindings {

bool load_float64_buffer(py::handle src, std::vector<double>& out) {
    PyObject* obj = src.ptr();
    // The object must export a buffer and also pass the sequence check; anything that fails either
    // test goes on to the list caster.
    if (obj == nullptr || !PyObject_CheckBuffer(obj) || PySequence_Check(obj) == 0) return false;
    Py_buffer view;
    if (PyObject_GetBuffer(obj, &view, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
        PyErr_Clear();
        return false;
    }
    // Native doubles only: "d", "@d" or "=d" (this machine's byte order), and
    // "<d" on a little-endian machine.
    const std::string_view format = view.format != nullptr ? view.format : "B";
    const bool little_endian = PY_LITTLE_ENDIAN != 0;
    const bool doubles = view.itemsize == sizeof(double) &&
                         (format == "d" || format == "@d" || format == "=d" ||
                          (little_endian && format == "<d") || (!little_endian && format == ">d"));
    const bool ok = doubles && view.ndim == 1;
    if (ok) {
        const Py_ssize_t n = view.shape[0];
        const Py_ssize_t stride = view.strides[0];
        out.resize(static_cast<std::size_t>(n));
        const char* base = static_cast<const char*>(view.buf);
        // Contiguous data is copied in one step. Otherwise each item is read at base + i * stride:
        // a numpy slice a[::2] of float64 has stride 16, so its items come from offsets 0, 16, 32
        // and so on.
        if (stride == static_cast<Py_ssize_t>(sizeof(double))) {
            if (n > 0) std::memcpy(out.data(), base, static_cast<std::size_t>(n) * sizeof(double));
        } else {
            for (Py_ssize_t i = 0; i < n; ++i)
                std::memcpy(&out[static_cast<std::size_t>(i)], base + i * stride, sizeof(double));
        }
    }
    PyBuffer_Release(&view);
    return ok;
}

bool is_sequence_of_floats(py::handle obj) {
    if (!obj || PySequence_Check(obj.ptr()) == 0 || PyUnicode_Check(obj.ptr()) ||
        PyBytes_Check(obj.ptr()))
        return false;
    // The sequence's own __len__ or __getitem__ may drop the last other reference
    // to it (by clearing the dict it came from): hold one meanwhile.
    const auto keep = py::reinterpret_borrow<py::object>(obj);
    const Py_ssize_t size = PySequence_Size(obj.ptr());
    if (size < 0) {
        PyErr_Clear();
        return false;
    }
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = PySequence_GetItem(obj.ptr(), i);
        if (item == nullptr) {
            PyErr_Clear();
            return false;
        }
        // The type is tested before the item's reference is dropped; [1.0, 2] fails at its second
        // item because an int is not a float.
        const bool is_float = PyFloat_Check(item) != 0;
        Py_DECREF(item);
        if (!is_float) return false;
    }
    return true;
}

}  // namespace tarvox::bindings
