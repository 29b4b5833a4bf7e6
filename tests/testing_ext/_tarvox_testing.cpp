// Throws the library's native errors across a shared-object boundary, so the
// tests can check how the tarvox module translates them, and hands records to the
// process's one logger (the core library's, shared with the tarvox module) from
// Python and from native threads.
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tarvox/base/error.hpp"
#include "tarvox/base/log.hpp"

namespace py = pybind11;

using Emitter = void (*)(const std::string&, const std::string&);

PYBIND11_MODULE(_tarvox_testing, m) {
    m.def("throw_tarvox_error", [](const std::string& category, const std::string& message) {
        throw tarvox::TarvoxError(category, message);
    });
    m.def("throw_load_project_error", [](const std::string& category, const std::string& message) {
        throw tarvox::TarvoxLoadProjectError(category, message);
    });
    m.def("throw_runtime_error",
          [](const std::string& message) { throw std::runtime_error(message); });

    m.def("log_debug", [](const std::string& category, const std::string& message) {
        tarvox::log::debug(category, message);
    });
    m.def("log_warn", [](const std::string& category, const std::string& message) {
        tarvox::log::warn(category, message);
    });
    m.def("log_error", [](const std::string& category, const std::string& message) {
        tarvox::log::error(category, message);
    });
    // `threads` native threads at once, thread t emitting `per_thread` records with
    // category "producer<t>" and messages "0", "1", ...; even ones as warnings, odd
    // ones as errors.
    m.def("log_from_threads", [](int threads, int per_thread) {
        Emitter warn = &tarvox::log::warn;
        Emitter error = &tarvox::log::error;
        py::gil_scoped_release release;
        std::vector<std::thread> producers;
        for (int t = 0; t < threads; ++t) {
            producers.emplace_back([=] {
                const std::string category = "producer" + std::to_string(t);
                for (int i = 0; i < per_thread; ++i) {
                    (i % 2 == 0 ? warn : error)(category, std::to_string(i));
                }
            });
        }
        for (auto& producer : producers) {
            producer.join();
        }
    });
    // A native thread that keeps logging until the process ends, also while the
    // process exits and its static objects are being destroyed.
    m.def("log_until_exit", []() {
        std::thread([] {
            for (unsigned long i = 0;; ++i) {
                tarvox::log::warn("background", std::to_string(i));
            }
        }).detach();
    });
}
