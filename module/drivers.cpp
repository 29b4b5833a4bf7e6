// The `drivers` submodule: the names of the supported driver kinds, the classes of
// whichever driver packages are installed, and the loader that picks a package.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <boost/algorithm/string/predicate.hpp>
#include <locale>
#include <string>
#include <tuple>
#include <vector>

#include "module/env.hpp"
#include "module/module.hpp"

//! The driver kinds that `load_robot_driver` knows, as plain strings.
struct RobotDriverType {
    // The string values here are what choose_driver compares against; the Python class exposes
    // only these.
    inline static const std::string ABB = "abb";
    inline static const std::string ABBIRC5 = "abb_irc5";
    inline static const std::string ABBOmniCore = "abb_omnicore";
    inline static const std::string Doosan = "doosan";
    inline static const std::string Fanuc = "fanuc";
    inline static const std::string Simulated = "simulated";
    inline static const std::string Universal = "universal";
    inline static const std::string Yaskawa = "yaskawa";
};

namespace tarvox::module {

namespace {

// Where a driver lives: the module to import, the class attribute in it, and an optional nested
// attribute of that class.
struct DriverChoice {
    const char* package;
    const char* driver_class;
    const char* variant;  // attribute of the driver class, or nullptr for the class itself
};

// Fallback for an unknown type and for the TARVOX_SIMULATED override.
constexpr DriverChoice simulated_choice{"tarvox_driver_simulated", "SimulatedDriver", nullptr};

// Returns simulated_choice when TARVOX_SIMULATED is "on" or "true", whatever the requested type.
// Otherwise it looks up the type, so "kuka" and "simulated" both fall through to the simulated
// package.
DriverChoice choose_driver(const std::string& type) {
    // Same rule as the log level: ASCII letters compared without regard to case.
    if (auto simulated = get_env("TARVOX_SIMULATED");
        simulated && (boost::algorithm::iequals(*simulated, "on", std::locale::classic()) ||
                      boost::algorithm::iequals(*simulated, "true", std::locale::classic()))) {
        return simulated_choice;
    }
    // The three ABB kinds share one package and class; "abb_irc5" resolves to
    // tarvox_driver_abb.ABBDriver.IRC5. Simulated has no row because the fallback covers it.
    static const std::pair<const std::string*, DriverChoice> table[] = {
        {&RobotDriverType::ABB, {"tarvox_driver_abb", "ABBDriver", nullptr}},
        {&RobotDriverType::ABBIRC5, {"tarvox_driver_abb", "ABBDriver", "IRC5"}},
        {&RobotDriverType::ABBOmniCore, {"tarvox_driver_abb", "ABBDriver", "OmniCore"}},
        {&RobotDriverType::Doosan, {"tarvox_driver_doosan", "DoosanDriver", nullptr}},
        {&RobotDriverType::Fanuc, {"tarvox_driver_fanuc", "FanucDriver", nullptr}},
        {&RobotDriverType::Universal, {"tarvox_driver_universal", "UniversalDriver", nullptr}},
        {&RobotDriverType::Yaskawa, {"tarvox_driver_yaskawa", "YaskawaDriver", nullptr}},
    };
    // A linear scan with exact, case-sensitive comparison: "ABB" matches no row.
    for (const auto& [kind, choice] : table) {
        if (type == *kind) {
            return choice;
        }
    }
    return simulated_choice;
}

std::tuple<py::object, py::object, py::object> load_robot_driver(const std::string& type) {
    const DriverChoice choice = choose_driver(type);
    // Imports at call time; a missing package raises in Python here, unlike
    // reexport_driver_module, which skips it.
    py::module_ package = py::module_::import(choice.package);
    py::object driver = package.attr(choice.driver_class);
    if (choice.variant != nullptr) {
        driver = driver.attr(choice.variant);
    }
    py::object result = package.attr("Result");
    py::object controller_status = package.attr("ControllerStatus");
    // The tuple order is (ControllerStatus, Result, driver), not the order in which they were
    // read.
    return {std::move(controller_status), std::move(result), std::move(driver)};
}

}  // namespace

void reexport_driver_module(py::module_& drivers, const char* package_name,
                            const std::vector<std::string>& driver_classes) {
    // An attribute that is missing after a successful import also lands in the catch, keeping
    // whatever names were copied before it.
    try {
        py::module_ package = py::module_::import(package_name);
        for (const char* name : {"ControllerStatus", "FutureResult", "Result"}) {
            drivers.attr(name) = package.attr(name);
        }
        for (const std::string& name : driver_classes) {
            drivers.attr(name.c_str()) = package.attr(name.c_str());
        }
    } catch (py::error_already_set&) {
        // A driver package that is missing or broken is skipped: the error is
        // dropped here and the interpreter's error indicator is already clear.
    }
}

void bind_drivers_module(py::module_& m) {
    auto drivers = m.def_submodule("drivers", "Drivers sub-module of the Tarvox Motion Library.");

    py::class_<RobotDriverType, std::unique_ptr<RobotDriverType>>(
        drivers, "RobotDriverType", "Enumeration of available robot driver types.")
        .def_readonly_static("ABB", &RobotDriverType::ABB)
        .def_readonly_static("ABBIRC5", &RobotDriverType::ABBIRC5)
        .def_readonly_static("ABBOmniCore", &RobotDriverType::ABBOmniCore)
        .def_readonly_static("Doosan", &RobotDriverType::Doosan)
        .def_readonly_static("Fanuc", &RobotDriverType::Fanuc)
        .def_readonly_static("Simulated", &RobotDriverType::Simulated)
        .def_readonly_static("Universal", &RobotDriverType::Universal)
        .def_readonly_static("Yaskawa", &RobotDriverType::Yaskawa);

    // Every package copies the same three names, so the last installed package in this order sets
    // them; with all installed, Yaskawa's win.
    reexport_driver_module(drivers, "tarvox_driver_abb", {"ABBDriver"});
    reexport_driver_module(drivers, "tarvox_driver_doosan", {"DoosanDriver"});
    reexport_driver_module(drivers, "tarvox_driver_fanuc", {"FanucDriver"});
    reexport_driver_module(drivers, "tarvox_driver_simulated", {"SimulatedDriver"});
    reexport_driver_module(drivers, "tarvox_driver_universal", {"UniversalDriver"});
    reexport_driver_module(drivers, "tarvox_driver_yaskawa", {"YaskawaDriver"});

    // Exposed to Python as drivers.load_robot_driver(type).
    drivers.def("load_robot_driver", &load_robot_driver, py::arg("type"));
}

}  // namespace tarvox::module
