// Two guards over every class of the module, set once all are registered.
//
// Instances never initialised. `Cls.__new__(Cls)` without `__init__` (what
// unpickling does before `__setstate__`, and what a crafted pickle can do
// without it) makes a Python object whose C++ object was never constructed.
// For such an instance of a class with a default or shared_ptr holder,
// pybind11 hands every method, property and conversion a pointer to fresh
// storage of the class's size that it allocates on first use, unconstructed,
// through the type record's `operator_new` field (meant for a class's own
// operator new): every use then reads garbage. pybind11 offers no public hook
// to refuse this, so the guard sets that one field of each record to a
// function that raises TypeError; nothing else in pybind11 reads the field,
// and storage for an initialised instance is made by its constructor, never
// there. (A constructor or `__setstate__` still initialises such an instance.)
//
// Pickling below protocol 2. For protocols 0 and 1, `object.__reduce_ex__`
// calls `copyreg._reduce_ex`, which constructs the nearest base class that is
// not defined in Python, here pybind11's base object, with the instance as
// argument; that ends the process. Every class reduces instead as protocol 2
// does, to `copyreg.__newobj__` and the state of `__getstate__`, which pickles
// at every protocol; a class without `__getstate__` raises TypeError then.
#include <algorithm>
#include <cstddef>
#include <string>

#include "module/module.hpp"

namespace tarvox::module {

namespace {

[[noreturn]] void* refuse_uninitialised(std::size_t) {
    throw py::type_error(
        "the object is not initialised: it was made without __init__ (as by "
        "Cls.__new__(Cls)) and holds no value; make it by calling its class");
}

bool belongs_to_module(PyTypeObject* type, const std::string& module) {
    const auto name = py::getattr(reinterpret_cast<PyObject*>(type), "__module__", py::none());
    if (!py::isinstance<py::str>(name)) return false;
    const auto text = name.cast<std::string>();
    return text == module || text.rfind(module + ".", 0) == 0;
}

}  // namespace

void guard_classes(py::module_& m) {
    const auto module = m.attr("__name__").cast<std::string>();
    auto& registered = py::detail::get_internals().registered_types_py;
    for (const auto& [type, records] : registered) {
        if (!belongs_to_module(type, module)) continue;
        for (py::detail::type_info* record : records)
            if (record->type == type) record->operator_new = &refuse_uninitialised;
        const py::handle cls(reinterpret_cast<PyObject*>(type));
        cls.attr("__reduce_ex__") = py::cpp_function(
            [](py::handle self, int protocol) {
                const py::handle object(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
                return object.attr("__reduce_ex__")(self, std::max(protocol, 2));
            },
            py::name("__reduce_ex__"), py::is_method(cls), py::arg("protocol"));
    }
}

}  // namespace tarvox::module
