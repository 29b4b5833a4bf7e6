// start_scenio_daemon(): runs the Scenio server with the process's command line.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "bindings/bindings.hpp"
#include "tarvox/scenio/relay.hpp"

namespace tarvox::bindings {

namespace {

// The server runs on this thread, with the interpreter lock held, until it ends.
int start_scenio_daemon() {
    const py::module_ sys = py::module_::import("sys");
    const auto arguments = sys.attr("argv").cast<std::vector<std::string>>();
    std::vector<char*> argv;
    argv.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    return scenio::start_daemon(static_cast<int>(argv.size()),
                                argv.empty() ? nullptr : argv.data());
}

}  // namespace

void bind_start_scenio_daemon(py::module_& m) {
    m.def("start_scenio_daemon", &start_scenio_daemon);
}

}  // namespace tarvox::bindings
