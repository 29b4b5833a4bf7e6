// Throws the library's native errors across a shared-object boundary, so the
// tests can check how the tarvox module translates them, and hands records to the
// module's logger from Python and from native threads.
#include <pybind11/pybind11.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tarvox/base/error.hpp"

namespace py = pybind11;

namespace {

// The logger is one per process and lives in the tarvox extension. Rather than
// compile a second logger in here, look its emitters up in the loaded extension
// (they are exported from it) and call those.
using Emitter = void (*)(const std::string&, const std::string&);

Emitter find_emitter(const char* symbol) {
    const auto path = py::module_::import("tarvox").attr("__file__").cast<std::string>();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        throw std::runtime_error("tarvox extension is not loaded: " + path);
    }
    void* address = dlsym(handle, symbol);
    dlclose(handle);
    if (address == nullptr) {
        throw std::runtime_error(std::string("tarvox extension lacks ") + symbol);
    }
    return reinterpret_cast<Emitter>(address);
}

// tarvox::log::log_debug / log_warn / log_error (const std::string&, const std::string&)
Emitter log_debug() {
    static Emitter emitter = find_emitter(
        "_ZN6tarvox3log9log_debugERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES8_");
    return emitter;
}
Emitter log_warn() {
    static Emitter emitter = find_emitter(
        "_ZN6tarvox3log8log_warnERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES8_");
    return emitter;
}
Emitter log_error() {
    static Emitter emitter = find_emitter(
        "_ZN6tarvox3log9log_errorERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES8_");
    return emitter;
}

}  // namespace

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
        log_debug()(category, message);
    });
    m.def("log_warn", [](const std::string& category, const std::string& message) {
        log_warn()(category, message);
    });
    m.def("log_error", [](const std::string& category, const std::string& message) {
        log_error()(category, message);
    });
    // `threads` native threads at once, thread t emitting `per_thread` records with
    // category "producer<t>" and messages "0", "1", ...; even ones as warnings, odd
    // ones as errors.
    m.def("log_from_threads", [](int threads, int per_thread) {
        Emitter warn = log_warn();
        Emitter error = log_error();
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
        Emitter warn = log_warn();
        std::thread([warn] {
            for (unsigned long i = 0;; ++i) {
                warn("background", std::to_string(i));
            }
        }).detach();
    });
}
