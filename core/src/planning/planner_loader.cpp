// The planner JSON format (described in the README): robots by catalogue model
// or URDF file, their origins, obstacles, named waypoints and planner settings.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvox/base/error.hpp"
#include "tarvox/base/file.hpp"
#include "tarvox/planning/planner.hpp"
#include "tarvox/planning/project_loader.hpp"
#include "tarvox/robots/custom_robot.hpp"

namespace tarvox {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Thrown inside the loader; the caller adds the file's name.
struct Invalid {
    std::string reason;
};

[[noreturn]] void invalid(const std::string& reason) { throw Invalid{reason}; }

double number(const json& value, const std::string& what) {
    if (!value.is_number()) invalid(what + " must be a number");
    const double v = value.get<double>();
    if (!std::isfinite(v)) invalid(what + " must be finite");
    return v;
}

std::vector<double> numbers(const json& value, const std::string& what, std::size_t size = 0) {
    if (!value.is_array()) invalid(what + " must be a list of numbers");
    std::vector<double> out;
    for (const auto& item : value) out.push_back(number(item, what));
    if (size && out.size() != size)
        invalid(what + " must have " + std::to_string(size) + " numbers");
    return out;
}

std::string text(const json& object, const char* key, const std::string& fallback = "") {
    if (!object.contains(key)) return fallback;
    if (!object[key].is_string()) invalid(std::string("\"") + key + "\" must be a string");
    return object[key].get<std::string>();
}

// An origin: [x, y, z] or [x, y, z, a, b, c] (roll, pitch, yaw about fixed axes).
Frame origin_of(const json& object) {
    if (!object.contains("origin")) return Frame::Identity();
    const auto v = numbers(object["origin"], "\"origin\"");
    if (v.size() == 3) return Frame::from_translation(v[0], v[1], v[2]);
    if (v.size() == 6) return Frame::from_euler(v[0], v[1], v[2], v[3], v[4], v[5]);
    invalid("\"origin\" must have 3 or 6 numbers");
}

// A path of the file, inside `base` unless absolute.
fs::path inside(const fs::path& base, const std::string& path) {
    const fs::path given(path);
    if (given.is_absolute()) return given;
    const fs::path root = fs::weakly_canonical(base);
    const fs::path full = fs::weakly_canonical(root / given);
    const auto [end, unused] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
    if (end != root.end()) invalid("the path \"" + path + "\" leads outside " + root.string());
    return full;
}

std::shared_ptr<Robot> robot_of(const json& entry, const fs::path& base) {
    if (!entry.is_object()) invalid("every robot must be an object");
    std::shared_ptr<Robot> robot;
    if (entry.contains("model")) {
        const std::string model = text(entry, "model");
        try {
            robot = Robot::from_model(model);
        } catch (const TarvoxError&) {
            invalid("unknown robot model \"" + model + "\"");
        }
    } else if (entry.contains("urdf")) {
        const fs::path file = inside(base, text(entry, "urdf"));
        if (!fs::exists(file)) invalid("the URDF file " + file.string() + " does not exist");
        try {
            robot = robots::CustomRobot::load_from_urdf_file(
                file, text(entry, "base_link", "base_link"), text(entry, "end_link", "flange"));
        } catch (const TarvoxError& error) {
            invalid("the URDF file " + file.string() + " cannot be read: " + error.message);
        }
    } else {
        invalid("a robot needs a \"model\" or a \"urdf\"");
    }
    if (entry.contains("name")) robot->name = text(entry, "name");
    robot->set_base(origin_of(entry), Frame::Identity());
    if (entry.contains("position")) {
        try {
            robot->set_state(numbers(entry["position"], "a robot's \"position\""));
        } catch (const TarvoxError& error) {
            invalid("robot \"" + robot->name + "\": " + error.message);
        }
    }
    return robot;
}

void add_obstacle(Environment& environment, const json& entry, const fs::path& base) {
    if (!entry.is_object()) invalid("every obstacle must be an object");
    const std::string name = text(entry, "name");
    const Frame origin = origin_of(entry);
    const std::string color = text(entry, "color", "000000");
    const float margin = entry.contains("safety_margin")
                             ? float(number(entry["safety_margin"], "\"safety_margin\""))
                             : 0.0f;
    const auto f = [](double v) { return static_cast<float>(v); };
    try {
        if (entry.contains("box")) {
            const auto v = numbers(entry["box"], "\"box\"", 3);
            environment.add_obstacle(name, Box{f(v[0]), f(v[1]), f(v[2])}, origin, color, margin);
        } else if (entry.contains("sphere")) {
            environment.add_obstacle(name, Sphere{f(number(entry["sphere"], "\"sphere\""))}, origin,
                                     color, margin);
        } else if (entry.contains("cylinder")) {
            const auto v = numbers(entry["cylinder"], "\"cylinder\"", 2);
            environment.add_obstacle(name, Cylinder{f(v[0]), f(v[1])}, origin, color, margin);
        } else if (entry.contains("capsule")) {
            const auto v = numbers(entry["capsule"], "\"capsule\"", 2);
            environment.add_obstacle(name, Capsule{f(v[0]), f(v[1])}, origin, color, margin);
        } else if (entry.contains("mesh")) {
            const fs::path file = inside(base, text(entry, "mesh"));
            if (!fs::exists(file)) invalid("the mesh file " + file.string() + " does not exist");
            environment.add_obstacle(name, MeshFile(file), origin, color, margin);
        } else {
            invalid(
                "an obstacle needs a \"box\", \"sphere\", \"cylinder\", \"capsule\" or \"mesh\"");
        }
    } catch (const TarvoxError& error) {
        invalid("obstacle \"" + name + "\": " + error.message);
    }
}

template <class T>
void setting(const json& settings, const char* key, T& field) {
    if (!settings.contains(key)) return;
    const double v = number(settings[key], std::string("\"") + key + "\"");
    if constexpr (std::is_integral_v<T>) {
        if (v < 0 || v != std::floor(v) || v > 1e18)
            invalid(std::string("\"") + key + "\" must be a non-negative integer");
        field = static_cast<T>(v);
    } else {
        field = v;
    }
}

std::shared_ptr<Planner> build(const json& document, const fs::path& base) {
    if (!document.is_object()) invalid("the document must be a JSON object");
    if (!document.contains("robots") || !document["robots"].is_array() ||
        document["robots"].empty())
        invalid("\"robots\" must be a non-empty list");
    std::set<std::shared_ptr<Robot>> robots;
    for (const auto& entry : document["robots"]) robots.insert(robot_of(entry, base));
    float margin = 0.0f;
    if (document.contains("safety_margin"))
        margin = static_cast<float>(number(document["safety_margin"], "\"safety_margin\""));
    std::shared_ptr<Environment> environment;
    try {
        environment = std::make_shared<Environment>(robots, margin);
    } catch (const TarvoxError& error) {
        invalid(error.message);
    }
    if (document.contains("obstacles")) {
        if (!document["obstacles"].is_array()) invalid("\"obstacles\" must be a list");
        for (const auto& entry : document["obstacles"]) add_obstacle(*environment, entry, base);
    }
    if (document.contains("waypoints")) {
        if (!document["waypoints"].is_array()) invalid("\"waypoints\" must be a list");
        for (const auto& entry : document["waypoints"]) {
            if (!entry.is_object() || !entry.contains("position"))
                invalid("every waypoint needs a \"position\"");
            Waypoint waypoint(numbers(entry["position"], "a waypoint's \"position\""));
            waypoint.name = text(entry, "name");
            environment->add_waypoint(waypoint);
        }
    }
    std::shared_ptr<Planner> planner;
    try {
        planner = document.contains("delta_time")
                      ? std::make_shared<Planner>(environment,
                                                  number(document["delta_time"], "\"delta_time\""))
                      : std::make_shared<Planner>(environment);
    } catch (const TarvoxError& error) {
        invalid(error.message);
    }
    if (document.contains("settings")) {
        const json& s = document["settings"];
        if (!s.is_object()) invalid("\"settings\" must be an object");
        setting(s, "pre_eps_steering", planner->pre_eps_steering);
        setting(s, "pre_eps_collision", planner->pre_eps_collision);
        setting(s, "pre_max_steps", planner->pre_max_steps);
        setting(s, "pre_optimization_steps", planner->pre_optimization_steps);
        setting(s, "initial_perturbation_scale", planner->initial_perturbation_scale);
        setting(s, "perturbation_change_steps", planner->perturbation_change_steps);
        setting(s, "perturbation_scale_change", planner->perturbation_scale_change);
        setting(s, "max_optimization_steps", planner->max_optimization_steps);
        setting(s, "max_break_steps", planner->max_break_steps);
        setting(s, "meaningful_loss_improvement", planner->meaningful_loss_improvement);
        for (const char* key : {"min_calculation_duration", "max_calculation_duration"})
            if (s.contains(key) && !s[key].is_null()) {
                const double v = number(s[key], std::string("\"") + key + "\"");
                (std::string(key) == "min_calculation_duration"
                     ? planner->min_calculation_duration
                     : planner->max_calculation_duration) = static_cast<float>(v);
            }
    }
    return planner;
}

}  // namespace

std::shared_ptr<Planner> planning::load_planner(const std::string& text, const fs::path& base_path,
                                                const std::string& source) {
    try {
        json document;
        try {
            document = json::parse(text);
        } catch (const json::parse_error& error) {
            invalid(std::string("it is not valid JSON (") + error.what() + ")");
        }
        return build(document, base_path);
    } catch (const Invalid& failure) {
        std::string reason = failure.reason;
        if (reason.empty() || reason.back() != '.') reason += '.';
        throw TarvoxLoadProjectError("project",
                                     "Cannot load the project " + source + ": " + reason);
    }
}

std::shared_ptr<Planner> Planner::load_from_json_file(const fs::path& file,
                                                      const fs::path& base_path) {
    const auto read = read_regular_file(file);
    if (!read.ok())
        throw TarvoxLoadProjectError(
            "project", "Cannot load the project " + file.string() + ": " + read.failure + ".");
    return planning::load_planner(read.text, base_path, file.string());
}

std::shared_ptr<Planner> Planner::load_from_project_file(const fs::path& file) {
    return load_from_json_file(file,
                               file.parent_path().empty() ? fs::path(".") : file.parent_path());
}

}  // namespace tarvox
