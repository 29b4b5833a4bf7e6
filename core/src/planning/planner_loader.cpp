// The planner JSON format (described in the README): robots by catalogue model
// or URDF file, their origins, obstacles, cameras, named waypoints and planner
// settings. The loader checks everything that a plan would refuse, so that a
// project that loads can be planned in; every failure names the file, the key
// and the reason. Every object of the format is strict: a key it does not know
// is refused (naming the nearest known one), so that a misspelt key never
// changes the cell without a word.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "planning/calibration.hpp"
#include "planning/planner_limits.hpp"
#include "tarvox/base/checks.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/base/file.hpp"
#include "tarvox/planning/planner.hpp"
#include "tarvox/planning/project_loader.hpp"
#include "tarvox/robots/custom_robot.hpp"

namespace tarvox {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using planning::shown;

// Thrown inside the loader; the caller adds the file's name.
struct Invalid {
    std::string reason;
    std::string key;  // where in the document, such as robots[1].position
};

std::string quoted(const char* key) { return std::string("\"") + key + "\""; }

// A text of the document (a key path, a key) shortened to `most` characters,
// its middle left out, so that no message grows with the document.
std::string clipped(const std::string& text, std::size_t most) {
    if (text.size() <= most) return text;
    const std::size_t half = (most - 3) / 2;
    return text.substr(0, half) + "..." + text.substr(text.size() - half);
}

// The first joint of `q` outside [lower, upper], described; empty when none is.
std::string outside(const std::vector<double>& q, const std::vector<double>& lower,
                    const std::vector<double>& upper) {
    for (std::size_t i = 0; i < q.size() && i < lower.size() && i < upper.size(); ++i)
        if (q[i] < lower[i] - 1e-9 || q[i] > upper[i] + 1e-9)
            return "joint " + std::to_string(i + 1) + " is at " + shown(q[i]) +
                   ", outside its position limits [" + shown(lower[i]) + ", " + shown(upper[i]) +
                   "]";
    return "";
}

// The known key nearest to `key` by edit distance (the first of equals). The
// standard library and nlohmann-json offer no edit distance, and the few lines
// of the textbook recurrence are all that is needed here.
std::string nearest(const std::string& key, const std::vector<std::string>& known) {
    std::string best;
    std::size_t best_distance = SIZE_MAX;
    for (const auto& candidate : known) {
        std::vector<std::size_t> row(candidate.size() + 1);
        for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= key.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= candidate.size(); ++j) {
                const std::size_t above = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                                   diagonal + (key[i - 1] == candidate[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        if (row.back() < best_distance) {
            best_distance = row.back();
            best = candidate;
        }
    }
    return best;
}

// The keys of each object of the format; any other key is refused.
const std::vector<std::string> kDocumentKeys = {
    "delta_time", "safety_margin", "robots", "obstacles", "cameras", "waypoints", "settings"};
const std::vector<std::string> kRobotKeys = {"name",     "model",  "urdf",     "base_link",
                                             "end_link", "origin", "position", "tags"};
const std::vector<std::string> kShapeKeys = {"box", "sphere", "cylinder", "capsule", "mesh"};
const std::vector<std::string> kObstacleKeys = {"name",    "origin", "color",  "safety_margin",
                                                "tags",    "box",    "sphere", "cylinder",
                                                "capsule", "mesh"};
const std::vector<std::string> kCameraKeys = {"name", "model", "origin", "tags", "intrinsics"};
const std::vector<std::string> kIntrinsicsKeys = {
    "focal_length_x", "focal_length_y", "optical_center_x", "optical_center_y", "width", "height"};
const std::vector<std::string> kWaypointKeys = {"name", "position", "tags"};

// Reads one document. The key path of the value being read is kept when a
// failure unwinds the reading, so that any failure can say where it happened.
class Loader {
public:
    explicit Loader(std::optional<fs::path> base) : base_(std::move(base)) {}

    std::shared_ptr<Planner> build(const json& document);

    std::string where() const {
        std::string out;
        for (const auto& step : path_)
            out += (!step.empty() && step.front() == '[') || out.empty() ? clipped(step, 60)
                                                                         : "." + clipped(step, 60);
        return out;
    }

private:
    // Enters a key (or "[i]") for the lifetime of the scope; a scope left by an
    // exception keeps its key, so that where() still names it.
    class At {
    public:
        At(Loader& loader, std::string step)
            : loader_(loader), exceptions_(std::uncaught_exceptions()) {
            loader_.path_.push_back(std::move(step));
        }
        ~At() {
            if (std::uncaught_exceptions() == exceptions_) loader_.path_.pop_back();
        }
        At(const At&) = delete;
        At& operator=(const At&) = delete;

    private:
        Loader& loader_;
        int exceptions_;
    };

    [[noreturn]] void invalid(const std::string& reason) const { throw Invalid{reason, where()}; }

    // Refuses any key of `object` that is not `known`, naming the nearest known
    // one: a misspelt key would otherwise change the cell without a word.
    void strict(const json& object, const std::vector<std::string>& known,
                const std::string& what) {
        for (const auto& item : object.items()) {
            const std::string& key = item.key();
            if (std::find(known.begin(), known.end(), key) != known.end()) continue;
            const At at(*this, key);
            const std::string shown_key = clipped(key, 60);
            invalid("there is no " + what + " \"" + shown_key + "\" (the nearest known one is \"" +
                    nearest(shown_key, known) + "\")");
        }
    }

    // The name an object must have: a non-empty string, unique among `taken`
    // (the names of its kind read so far), which it joins.
    std::string unique_name(const json& object, const std::string& kind,
                            std::set<std::string>& taken) {
        if (!object.contains("name")) invalid("every " + kind + " needs a \"name\"");
        const std::string name = text(object, "name");
        const At at(*this, "name");
        if (name.empty()) invalid("a " + kind + "'s \"name\" must not be empty");
        if (!taken.insert(name).second) invalid("two " + kind + "s are named \"" + name + "\"");
        return name;
    }

    // Appended piece by piece: "[" + std::to_string(i) trips GCC 12's -Wrestrict
    // (a false positive) once inlined here.
    static std::string index(std::size_t i) {
        std::string out = "[";
        out += std::to_string(i);
        out += ']';
        return out;
    }

    double number(const json& value, const std::string& what) const {
        if (!value.is_number()) invalid(what + " must be a number");
        const double v = value.get<double>();
        if (!std::isfinite(v)) invalid(what + " must be finite");
        return v;
    }

    // A 32-bit float: a value beyond its range would silently become infinite.
    float single(const json& value, const std::string& what) const {
        const double v = number(value, what);
        if (std::abs(v) > FLT_MAX)
            invalid(what + " is too large for a 32-bit float (" + shown(v) + ")");
        return static_cast<float>(v);
    }

    float non_negative_single(const json& value, const std::string& what) const {
        const float v = single(value, what);
        if (v < 0.0f) invalid(what + " must not be negative, not " + shown(v));
        return v;
    }

    // A step count: an unsigned 64-bit integer, also when written with a point
    // (40.0); the largest is written exactly (a double cannot hold it).
    std::uint64_t count(const json& value, const char* name) const {
        const std::string range = std::string(name) +
                                  " must be a non-negative integer of at most " +
                                  std::to_string(planning::kMaxStepCount);
        if (value.is_number_unsigned()) return value.get<std::uint64_t>();
        if (value.is_number_float()) {
            // 2^64, the first double beyond the range.
            constexpr double beyond = 18446744073709551616.0;
            const double v = value.get<double>();
            if (v >= 0.0 && v < beyond && v == std::floor(v)) return static_cast<std::uint64_t>(v);
        }
        invalid(value.is_number() ? range + ", not " + value.dump() : range);
    }

    std::vector<double> numbers(const json& value, const std::string& what, std::size_t size = 0) {
        if (!value.is_array()) invalid(what + " must be a list of numbers");
        std::vector<double> out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const At at(*this, index(i));
            out.push_back(number(value[i], what));
        }
        if (size && out.size() != size)
            invalid(what + " must have " + std::to_string(size) + " numbers");
        return out;
    }

    std::string text(const json& object, const char* key, const std::string& fallback = "") {
        if (!object.contains(key)) return fallback;
        const At at(*this, key);
        if (!object[key].is_string()) invalid(quoted(key) + " must be a string");
        return object[key].get<std::string>();
    }

    std::vector<std::string> tags(const json& object) {
        std::vector<std::string> out;
        if (!object.contains("tags")) return out;
        const At at(*this, "tags");
        const json& list = object["tags"];
        if (!list.is_array()) invalid("\"tags\" must be a list of strings");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const At item(*this, index(i));
            if (!list[i].is_string()) invalid("every tag must be a string");
            out.push_back(list[i].get<std::string>());
        }
        return out;
    }

    // An origin: [x, y, z] or [x, y, z, a, b, c] (roll, pitch, yaw about fixed axes).
    Frame origin_of(const json& object) {
        if (!object.contains("origin")) return Frame::Identity();
        const At at(*this, "origin");
        const auto v = numbers(object["origin"], "\"origin\"");
        // As far as a convex mesh's vertices: beyond, collision checking
        // loses its precision (and at 1e20 m meets everything).
        for (std::size_t i = 0; i < 3 && i < v.size(); ++i)
            if (std::abs(v[i]) > Convex::max_coordinate) {
                const At at(*this, index(i));
                invalid(
                    "an \"origin\" lies at most 1e6 m from the world's origin along each "
                    "axis, not " +
                    shown(v[i]) + " m");
            }
        if (v.size() == 3) return Frame::from_translation(v[0], v[1], v[2]);
        if (v.size() == 6) return Frame::from_euler(v[0], v[1], v[2], v[3], v[4], v[5]);
        invalid("\"origin\" must have 3 or 6 numbers");
    }

    fs::path file_of(const json& object, const char* key, const std::string& kind);
    std::shared_ptr<Robot> robot_of(const json& entry);
    void add_obstacle(Environment& environment, const json& entry);
    void add_camera(Environment& environment, const json& entry);
    void add_waypoint(Environment& environment, const json& entry);
    void settings(Planner& planner, const json& settings);
    void within_planner_ranges(const Planner& planner, const json& settings);

    std::optional<fs::path> base_;  // empty: the document may name no files
    std::vector<std::string> path_;
    std::set<std::string> robot_names_, obstacle_names_, waypoint_names_, camera_names_;
};

// A file the document names: inside the base path unless absolute, and existing.
fs::path Loader::file_of(const json& object, const char* key, const std::string& kind) {
    const std::string name = text(object, key);
    const At at(*this, key);
    if (!base_)
        invalid(
            "a project from the Scenio store brings no files of its own, so it may not name the " +
            kind + " file \"" + name + "\"");
    if (name.empty()) invalid("the " + kind + " file's name is empty");
    const fs::path given(name);
    std::error_code error;
    fs::path full = given;
    if (!given.is_absolute()) {
        const fs::path root = fs::weakly_canonical(*base_, error);
        if (error)
            invalid("the base path " + base_->string() + " cannot be resolved (" + error.message() +
                    ")");
        full = fs::weakly_canonical(root / given, error);
        if (error)
            invalid("the " + kind + " file \"" + name + "\" cannot be resolved (" +
                    error.message() + ")");
        const auto [end, unused] =
            std::mismatch(root.begin(), root.end(), full.begin(), full.end());
        if (end != root.end()) invalid("the path \"" + name + "\" leads outside " + root.string());
    }
    const auto status = fs::status(full, error);
    if (error && error != std::errc::no_such_file_or_directory)
        invalid("the " + kind + " file " + full.string() + " cannot be reached (" +
                error.message() + ")");
    if (!fs::exists(status)) invalid("the " + kind + " file " + full.string() + " does not exist");
    return full;
}

std::shared_ptr<Robot> Loader::robot_of(const json& entry) {
    if (!entry.is_object()) invalid("every robot must be an object");
    strict(entry, kRobotKeys, "robot key");
    if (entry.contains("model") && entry.contains("urdf"))
        invalid("a robot is either a catalogue \"model\" or a \"urdf\", not both");
    if (!entry.contains("urdf"))
        for (const char* key : {"base_link", "end_link"})
            if (entry.contains(key)) {
                const At at(*this, key);
                invalid(quoted(key) + " belongs to a robot read from a \"urdf\"");
            }
    std::shared_ptr<Robot> robot;
    if (entry.contains("model")) {
        const std::string model = text(entry, "model");
        const At at(*this, "model");
        try {
            robot = Robot::from_model(model);
        } catch (const TarvoxError&) {
            invalid("unknown robot model \"" + model + "\"");
        }
    } else if (entry.contains("urdf")) {
        const fs::path file = file_of(entry, "urdf", "URDF");
        const std::string base_link = text(entry, "base_link", "base_link");
        const std::string end_link = text(entry, "end_link", "flange");
        const At at(*this, "urdf");
        try {
            robot = robots::CustomRobot::load_from_urdf_file(file, base_link, end_link);
        } catch (const TarvoxError& error) {
            invalid("the URDF file " + file.string() + " cannot be read: " + error.message);
        }
    } else {
        invalid("a robot needs a \"model\" or a \"urdf\"");
    }
    if (entry.contains("name")) robot->name = text(entry, "name");
    try {
        planning::check_robot_limits(*robot);
    } catch (const TarvoxError& error) {
        invalid(error.message);
    }
    robot->set_base(origin_of(entry), Frame::Identity());
    if (entry.contains("position")) {
        const At at(*this, "position");
        const auto position = numbers(entry["position"], "a robot's \"position\"");
        const std::size_t joints = robot->get_degrees_of_freedom();
        if (position.size() != joints)
            invalid("robot \"" + robot->name + "\" has " + std::to_string(joints) +
                    " joints, but its \"position\" has " + std::to_string(position.size()) +
                    " numbers");
        const std::string problem =
            outside(position, robot->get_min_position(), robot->get_max_position());
        if (!problem.empty()) invalid("the position of robot \"" + robot->name + "\": " + problem);
        try {
            robot->set_state(position);
        } catch (const TarvoxError& error) {
            invalid("robot \"" + robot->name + "\": " + error.message);
        }
    }
    if (entry.contains("tags")) robot->tags = tags(entry);
    // Checked last, so that a robot that cannot be read says why first.
    robot->name = unique_name(entry, "robot", robot_names_);
    return robot;
}

void Loader::add_obstacle(Environment& environment, const json& entry) {
    if (!entry.is_object()) invalid("every obstacle must be an object");
    strict(entry, kObstacleKeys, "obstacle key");
    const std::string name = unique_name(entry, "obstacle", obstacle_names_);
    std::vector<std::string> shapes;
    for (const auto& key : kShapeKeys)
        if (entry.contains(key)) shapes.push_back("\"" + key + "\"");
    if (shapes.size() > 1)
        invalid("obstacle \"" + name + "\" has one shape, but " + shapes[0] + " and " + shapes[1] +
                " are both given");
    const Frame origin = origin_of(entry);
    const auto obstacle_tags = tags(entry);
    const std::string color = text(entry, "color", "000000");
    if (color.size() != 6 || !std::all_of(color.begin(), color.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        })) {
        const At at(*this, "color");
        invalid("\"color\" must be six hexadecimal digits (such as \"ff5733\"), not \"" + color +
                "\"");
    }
    float margin = 0.0f;
    if (entry.contains("safety_margin")) {
        const At at(*this, "safety_margin");
        margin = non_negative_single(entry["safety_margin"], "\"safety_margin\"");
    }
    // The sizes of a shape: positive lengths that a 32-bit float holds.
    const auto sizes = [&](const char* key, std::size_t count) {
        const At at(*this, key);
        const std::vector<double> v = count == 1
                                          ? std::vector<double>{number(entry[key], quoted(key))}
                                          : numbers(entry[key], quoted(key), count);
        std::vector<float> out;
        for (double x : v) {
            if (!(x > 0.0) || x > FLT_MAX)
                invalid(quoted(key) +
                        " must hold positive lengths that a 32-bit float holds, not " + shown(x));
            out.push_back(static_cast<float>(x));
        }
        return out;
    };
    const auto add = [&](const char* key, const auto& shape) {
        const At at(*this, key);
        try {
            environment.add_obstacle(name, shape, origin, color, margin)->tags = obstacle_tags;
        } catch (const TarvoxError& error) {
            invalid("obstacle \"" + name + "\": " + error.message);
        }
    };
    if (entry.contains("box")) {
        const auto v = sizes("box", 3);
        add("box", Box{v[0], v[1], v[2]});
    } else if (entry.contains("sphere")) {
        add("sphere", Sphere{sizes("sphere", 1)[0]});
    } else if (entry.contains("cylinder")) {
        const auto v = sizes("cylinder", 2);
        add("cylinder", Cylinder{v[0], v[1]});
    } else if (entry.contains("capsule")) {
        const auto v = sizes("capsule", 2);
        add("capsule", Capsule{v[0], v[1]});
    } else if (entry.contains("mesh")) {
        const fs::path file = file_of(entry, "mesh", "mesh");
        const At at(*this, "mesh");
        std::optional<MeshFile> mesh;
        try {
            mesh.emplace(file);
        } catch (const TarvoxError& error) {
            invalid("obstacle \"" + name + "\": " + error.message);
        }
        add("mesh", *mesh);
    } else {
        invalid("an obstacle needs a \"box\", \"sphere\", \"cylinder\", \"capsule\" or \"mesh\"");
    }
}

void Loader::add_camera(Environment& environment, const json& entry) {
    if (!entry.is_object()) invalid("every camera must be an object");
    strict(entry, kCameraKeys, "camera key");
    const std::string name = unique_name(entry, "camera", camera_names_);
    const std::string model = text(entry, "model");
    const Frame origin = origin_of(entry);
    auto camera_tags = tags(entry);
    if (!entry.contains("intrinsics"))
        invalid("a camera needs \"intrinsics\": an object or the name of a calibration file");
    const json& value = entry["intrinsics"];
    std::optional<Intrinsics> intrinsics;
    if (value.is_string()) {
        const fs::path file = file_of(entry, "intrinsics", "calibration");
        const At at(*this, "intrinsics");
        try {
            intrinsics = Intrinsics::load_from_file(file);
        } catch (const TarvoxError& error) {
            invalid(error.message);
        }
    } else if (value.is_object()) {
        const At at(*this, "intrinsics");
        strict(value, kIntrinsicsKeys, "intrinsics key");
        // The members of a calibration file (Intrinsics::load_from_file), checked alike.
        try {
            intrinsics = planning::intrinsics_from_json(value);
        } catch (const planning::CalibrationFault& fault) {
            if (fault.missing) invalid(fault.reason);
            const At member(*this, fault.member);
            invalid(fault.reason);
        }
    } else {
        const At at(*this, "intrinsics");
        invalid("\"intrinsics\" must be an object or the name of a calibration file");
    }
    auto camera = std::make_shared<Camera>(model, name, origin, *intrinsics);
    camera->tags = std::move(camera_tags);
    environment.add_camera(std::move(camera));
}

// A waypoint is the joint position of one robot, or of all robots together
// (their joints laid end to end in the environment's order); it must lie
// within the position limits of a robot (or of all robots) it fits.
void Loader::add_waypoint(Environment& environment, const json& entry) {
    if (!entry.is_object() || !entry.contains("position"))
        invalid("every waypoint needs a \"position\"");
    strict(entry, kWaypointKeys, "waypoint key");
    Waypoint waypoint;
    waypoint.name = unique_name(entry, "waypoint", waypoint_names_);
    waypoint.tags = tags(entry);
    const At at(*this, "position");
    waypoint.position = numbers(entry["position"], "a waypoint's \"position\"");
    const auto robots = environment.get_robots();
    std::vector<double> lower, upper;
    std::string counts, problem;
    bool sized = false, fits = false;
    const auto consider = [&](const std::string& who, const std::vector<double>& min,
                              const std::vector<double>& max) {
        sized = true;
        const std::string outside_limits = outside(waypoint.position, min, max);
        if (outside_limits.empty())
            fits = true;
        else if (problem.empty())
            problem = who + ": " + outside_limits;
    };
    for (const auto& robot : robots) {
        const auto min = robot->get_min_position(), max = robot->get_max_position();
        lower.insert(lower.end(), min.begin(), min.end());
        upper.insert(upper.end(), max.begin(), max.end());
        counts += (counts.empty() ? "" : ", ") + std::to_string(robot->get_degrees_of_freedom());
        if (robot->get_degrees_of_freedom() == waypoint.position.size())
            consider("robot \"" + robot->name + "\"", min, max);
    }
    if (robots.size() > 1 && lower.size() == waypoint.position.size())
        consider("the robots together", lower, upper);
    if (!sized)
        invalid("a waypoint's \"position\" has " + std::to_string(waypoint.position.size()) +
                " numbers, but the robots have " + counts + " joints" +
                (robots.size() > 1 ? " (" + std::to_string(lower.size()) + " together)" : ""));
    if (!fits)
        invalid("waypoint \"" + waypoint.name + "\" lies outside the position limits of " +
                problem);
    try {
        environment.add_waypoint(waypoint);
    } catch (const TarvoxError& error) {
        invalid(error.message);
    }
}

void Loader::settings(Planner& planner, const json& s) {
    const At at(*this, "settings");
    if (!s.is_object()) invalid("\"settings\" must be an object");
    // Each setting with the range a plan accepts (the planner checks the same).
    enum class Range { positive, non_negative, steps, count, budget };
    struct Setting {
        const char* key;
        Range range;
        double* real;
        std::uint64_t* count;
        std::optional<float>* budget;
    };
    const Setting known[] = {
        {"pre_eps_steering", Range::positive, &planner.pre_eps_steering, nullptr, nullptr},
        {"pre_eps_collision", Range::positive, &planner.pre_eps_collision, nullptr, nullptr},
        {"pre_max_steps", Range::steps, &planner.pre_max_steps, nullptr, nullptr},
        {"pre_optimization_steps", Range::count, nullptr, &planner.pre_optimization_steps, nullptr},
        {"initial_perturbation_scale", Range::non_negative, &planner.initial_perturbation_scale,
         nullptr, nullptr},
        {"perturbation_change_steps", Range::count, nullptr, &planner.perturbation_change_steps,
         nullptr},
        {"perturbation_scale_change", Range::non_negative, &planner.perturbation_scale_change,
         nullptr, nullptr},
        {"max_optimization_steps", Range::count, nullptr, &planner.max_optimization_steps, nullptr},
        {"max_break_steps", Range::count, nullptr, &planner.max_break_steps, nullptr},
        {"meaningful_loss_improvement", Range::non_negative, &planner.meaningful_loss_improvement,
         nullptr, nullptr},
        {"min_calculation_duration", Range::budget, nullptr, nullptr,
         &planner.min_calculation_duration},
        {"max_calculation_duration", Range::budget, nullptr, nullptr,
         &planner.max_calculation_duration},
    };
    std::vector<std::string> names;
    for (const auto& setting : known) names.emplace_back(setting.key);
    strict(s, names, "setting");
    for (const auto& [key, value] : s.items()) {
        const At item(*this, key);
        const Setting* setting = nullptr;
        for (const auto& candidate : known)
            if (key == candidate.key) setting = &candidate;  // found: strict() passed it
        const std::string what = "\"" + key + "\"";
        // The ranges the planner's setters keep (planner_limits.hpp).
        try {
            if (setting->range == Range::budget) {
                if (!value.is_null() && !value.is_number()) invalid(what + " must be a number");
                *setting->budget = planning::checked_budget(
                    setting->key,
                    value.is_null() ? std::nullopt : std::optional(value.get<double>()));
            } else if (setting->range == Range::count) {
                *setting->count = count(value, setting->key);
            } else {
                // pre_eps_collision: positive here, its range checked below.
                const auto range =
                    setting->range == Range::positive ? planning::SettingRange::Positive
                    : setting->range == Range::steps  ? planning::SettingRange::WholeSteps
                                                      : planning::SettingRange::NonNegative;
                *setting->real =
                    planning::checked_setting(setting->key, number(value, what), range);
            }
        } catch (const TarvoxError& error) {
            invalid(error.message);
        }
    }
    within_planner_ranges(planner, s);
}

// The ranges that the planner's setters keep, each refusal at the key of a
// value given here (a minimum budget above the maximum: at the minimum's key
// when given).
void Loader::within_planner_ranges(const Planner& planner, const json& s) {
    const auto check_at = [&](const std::string& key, const std::function<void()>& check) {
        const At at(*this, key);
        try {
            check();
        } catch (const TarvoxError& error) {
            invalid(error.message);
        }
    };
    if (s.contains("pre_eps_collision"))
        check_at("pre_eps_collision",
                 [&] { planning::checked_eps_collision(planner.pre_eps_collision); });
    if (s.contains("min_calculation_duration") || s.contains("max_calculation_duration"))
        check_at(s.contains("min_calculation_duration") ? "min_calculation_duration"
                                                        : "max_calculation_duration",
                 [&] {
                     planning::check_calculation_durations(planner.min_calculation_duration,
                                                           planner.max_calculation_duration);
                 });
}

std::shared_ptr<Planner> Loader::build(const json& document) {
    if (!document.is_object()) invalid("the document must be a JSON object");
    strict(document, kDocumentKeys, "top-level key");
    std::vector<std::shared_ptr<Robot>> robots;
    {
        const At at(*this, "robots");
        if (!document.contains("robots") || !document["robots"].is_array() ||
            document["robots"].empty())
            invalid("\"robots\" must be a non-empty list");
        for (std::size_t i = 0; i < document["robots"].size(); ++i) {
            const At item(*this, index(i));
            robots.push_back(robot_of(document["robots"][i]));
        }
    }
    float margin = 0.0f;
    if (document.contains("safety_margin")) {
        const At at(*this, "safety_margin");
        margin = non_negative_single(document["safety_margin"], "\"safety_margin\"");
        try {
            Environment::check_safety_margin(margin);
        } catch (const TarvoxError& error) {
            invalid(error.message);
        }
    }
    std::shared_ptr<Environment> environment;
    try {
        environment = std::make_shared<Environment>(
            std::set<std::shared_ptr<Robot>>(robots.begin(), robots.end()), margin);
    } catch (const TarvoxError& error) {
        invalid(error.message);
    }
    for (const char* key : {"obstacles", "cameras", "waypoints"}) {
        if (!document.contains(key)) continue;
        const At at(*this, key);
        const json& list = document[key];
        if (!list.is_array()) invalid(quoted(key) + " must be a list");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const At item(*this, index(i));
            if (key == std::string("obstacles"))
                add_obstacle(*environment, list[i]);
            else if (key == std::string("cameras"))
                add_camera(*environment, list[i]);
            else
                add_waypoint(*environment, list[i]);
        }
    }
    std::shared_ptr<Planner> planner;
    try {
        if (document.contains("delta_time")) {
            const At at(*this, "delta_time");
            planner = std::make_shared<Planner>(environment,
                                                number(document["delta_time"], "\"delta_time\""));
        } else {
            planner = std::make_shared<Planner>(environment);
        }
    } catch (const TarvoxError& error) {
        invalid(error.message);
    }
    if (document.contains("settings")) settings(*planner, document["settings"]);
    return planner;
}

// A document nested more deeply than this is refused while it is read: the
// format's values lie a few levels deep, and a key path kept for thousands of
// levels would only make a message of megabytes.
constexpr std::size_t kMaxDepth = 64;

// Follows the parser through the document: the key path at which it stands
// (for a document that is not valid JSON), and the refusal of a key given
// twice in one object (the parser would keep the last one without a word) and
// of nesting beyond kMaxDepth, each at its key path.
class ParsePosition {
public:
    bool operator()(int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                if (steps_.size() == kMaxDepth)
                    throw Invalid{"it nests lists and objects more than " +
                                      std::to_string(kMaxDepth) + " levels deep",
                                  where()};
                steps_.push_back({event == json::parse_event_t::array_start, "", 0, {}});
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!steps_.empty()) steps_.pop_back();
                done();
                break;
            case json::parse_event_t::key:
                if (!steps_.empty()) {
                    Step& step = steps_.back();
                    step.key = parsed.get<std::string>();
                    if (!step.keys.insert(step.key).second)
                        throw Invalid{"the key \"" + clipped(step.key, 60) +
                                          "\" is given twice in one object",
                                      where()};
                }
                break;
            case json::parse_event_t::value:
                done();
                break;
        }
        return true;
    }

    std::string where() const {
        std::string out;
        for (const auto& step : steps_)
            out += step.array ? "[" + std::to_string(step.index) + "]"
                              : (out.empty() ? "" : ".") + clipped(step.key, 60);
        return out;
    }

private:
    struct Step {
        bool array;
        std::string key;
        std::size_t index;           // in a list: the element being read
        std::set<std::string> keys;  // in an object: the keys read so far
    };
    // A list's element has been read: the next one follows.
    void done() {
        if (!steps_.empty() && steps_.back().array) ++steps_.back().index;
    }
    std::vector<Step> steps_;
};

std::shared_ptr<Planner> load(const std::string& text, std::optional<fs::path> base,
                              const std::string& source) {
    Loader loader(std::move(base));
    try {
        json document;
        try {
            ParsePosition reading;
            document = json::parse(text, std::ref(reading));
        } catch (const json::exception& error) {
            // Read once more, following the keys, to say where the text goes wrong.
            ParsePosition position;
            try {
                (void)json::parse(text, std::ref(position));
            } catch (const json::exception&) {
            }
            throw Invalid{std::string("it is not valid JSON (") + error.what() + ")",
                          position.where()};
        }
        return loader.build(document);
    } catch (const Invalid& failure) {
        std::string reason = clipped(failure.reason, 400);
        if (!failure.key.empty()) reason += " (at " + clipped(failure.key, 200) + ")";
        if (reason.empty() || reason.back() != '.') reason += '.';
        throw TarvoxLoadProjectError(
            "project", printable("Cannot load the project " + source + ": " + reason));
    } catch (const TarvoxLoadProjectError&) {
        throw;
    } catch (const std::exception& error) {
        // A failure that no check foresaw still names the file and the key.
        const auto* ours = dynamic_cast<const TarvoxError*>(&error);
        const std::string at = clipped(loader.where(), 200);
        throw TarvoxLoadProjectError("project",
                                     printable("Cannot load the project " + source + ": " +
                                               clipped(ours ? ours->message : error.what(), 400) +
                                               (at.empty() ? "" : " (at " + at + ")") + "."));
    }
}

}  // namespace

std::shared_ptr<Planner> planning::load_planner(const std::string& text, const fs::path& base_path,
                                                const std::string& source) {
    return load(text, base_path, source);
}

std::shared_ptr<Planner> planning::load_planner_without_files(const std::string& text,
                                                              const std::string& source) {
    return load(text, std::nullopt, source);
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
