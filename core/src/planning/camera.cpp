/*
 * Reads, writes and represents pinhole camera intrinsics, with intrinsics_from_json as the single
 * validator. load_from_file reads a regular file and parses it as JSON without exceptions. It then
 * turns any CalibrationFault into a TarvoxError that names the file. save serialises with to_json,
 * runs the same validator on the result and only then writes atomically, so a saved file passes
 * the loader's member checks. as_matrix builds the 3x3 camera matrix, and the to_json overloads
 * define the JSON layout of intrinsics and cameras.
 */
#include "tarvox/planning/camera.hpp"

#include <cmath>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "planning/calibration.hpp"
#include "planning/planner_limits.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/base/file.hpp"
#include "tarvox/io/atomic_write.hpp"
#include "tarvox/io/json.hpp"

namespace tarvox {
namespace {

using json = nlohmann::json;

// Category used for every error thrown here and passed to the atomic write.
constexpr const char* category = "camera";

// Prefixes the file path to each message. It never returns, which lets load_from_file end without
// a return after its catch.
[[noreturn]] void fail(const std::filesystem::path& file, const std::string& what) {
    throw TarvoxError(category, "Camera intrinsics file '" + file.string() + "': " + what);
}

}  // namespace

Intrinsics planning::intrinsics_from_json(const json& object) {
    // A missing member raises a fault marked missing, unlike a member that is present but
    // unusable.
    const auto member = [&](const char* name) -> const json& {
        const auto it = object.find(name);
        if (it == object.end())
            throw CalibrationFault{name, true, std::string("\"") + name + "\" is missing"};
        return *it;
    };
    const auto fault = [](const char* name, const std::string& reason) {
        return CalibrationFault{name, false, std::string("\"") + name + "\" " + reason};
    };
    // Rejects non-numbers and, after conversion to double, any infinite or NaN value.
    const auto finite = [&](const char* name) {
        const json& value = member(name);
        if (!value.is_number()) throw fault(name, "must be a number");
        const double v = value.get<double>();
        if (!std::isfinite(v)) throw fault(name, "must be finite");
        return v;
    };
    const auto focal_length = [&](const char* name) {
        const double v = finite(name);
        // The negated test also rejects NaN; zero and negative focal lengths fail here.
        if (!(v > 0.0)) throw fault(name, "must be positive, not " + shown(v));
        return v;
    };
    // A whole number of pixels, also when written with a point (640.0).
    const auto side = [&](const char* name) {
        const json& value = member(name);
        const std::string limit = "must be a non-negative integer of at most " +
                                  std::to_string(kMaxImageSide) + " (pixels)";
        // Unsigned JSON integers are taken directly and capped at kMaxImageSide. A negative
        // integer such as -1 is not unsigned and not a float, so it falls through to the final
        // fault.
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            if (v > kMaxImageSide) throw fault(name, limit + ", not " + std::to_string(v));
            return v;
        }
        if (value.is_number_float()) {
            const double v = value.get<double>();
            // A float is accepted only when it is whole, non-negative and within the cap: 640.0
            // becomes 640, while 640.5 or -1.0 fail.
            if (v >= 0.0 && v <= static_cast<double>(kMaxImageSide) && v == std::floor(v))
                return static_cast<std::uint64_t>(v);
        }
        // A non-number value, such as a string, gets the bare rule without its value echoed.
        throw fault(name, value.is_number() ? limit + ", not " + value.dump() : limit);
    };
    // Members are read in a fixed order, so the fault reported is the first one in this order:
    // focal lengths, then optical centres, then width, then height.
    const double focal_length_x = focal_length("focal_length_x");
    const double focal_length_y = focal_length("focal_length_y");
    const double optical_center_x = finite("optical_center_x");
    const double optical_center_y = finite("optical_center_y");
    // Width is read into a local so that it is checked before height; the evaluation order of the
    // constructor's arguments would not guarantee this.
    const std::uint64_t width = side("width");
    return Intrinsics(focal_length_x, focal_length_y, optical_center_x, optical_center_y, width,
                      side("height"));
}

Intrinsics::Intrinsics(double focal_length_x, double focal_length_y, double optical_center_x,
                       double optical_center_y, std::uint64_t width, std::uint64_t height)
    : focal_length_x(focal_length_x),
      focal_length_y(focal_length_y),
      optical_center_x(optical_center_x),
      optical_center_y(optical_center_y),
      width(width),
      height(height) {}

Intrinsics Intrinsics::load_from_file(const std::filesystem::path& file) {
    const auto read = read_regular_file(file);
    if (!read.ok()) fail(file, read.failure);
    // With exceptions disabled, malformed text yields a discarded value instead of throwing.
    const json document = json::parse(read.text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) fail(file, "is not valid JSON");
    // An array or scalar at the top level is refused before any member lookup.
    if (!document.is_object()) fail(file, "is not a JSON object");
    try {
        return planning::intrinsics_from_json(document);
    } catch (const planning::CalibrationFault& fault) {
        fail(file, fault.reason);
    }
}

void Intrinsics::save(const std::filesystem::path& file) const {
    // Catches non-finite doubles first with their own message; width and height are unsigned and
    // are bounded by the validator below.
    for (double value : {focal_length_x, focal_length_y, optical_center_x, optical_center_y}) {
        if (!std::isfinite(value)) fail(file, "cannot hold a non-finite value");
    }
    json document;
    to_json(document, *this);
    // Nothing is written that load_from_file would refuse.
    try {
        (void)planning::intrinsics_from_json(document);
    } catch (const planning::CalibrationFault& fault) {
        fail(file, "cannot be written with " + fault.reason);
    }
    // Written with four-space indentation and a trailing newline.
    io::write_file_atomically(file, document.dump(4) + "\n", category);
}

Eigen::Matrix3d Intrinsics::as_matrix() const {
    Eigen::Matrix3d matrix;
    // Fills the matrix row by row: fx 0 cx, 0 fy cy, 0 0 1, with zero skew.
    matrix << focal_length_x, 0.0, optical_center_x,  //
        0.0, focal_length_y, optical_center_y,        //
        0.0, 0.0, 1.0;
    return matrix;
}

Camera::Camera(std::string model, std::string name, const Frame& origin,
               const Intrinsics& intrinsics)
    : model(std::move(model)), intrinsics(intrinsics) {
    this->name = std::move(name);
    this->origin = origin;
}

void to_json(nlohmann::json& json, const Intrinsics& intrinsics) {
    json = {{"focal_length_x", intrinsics.focal_length_x},
            {"focal_length_y", intrinsics.focal_length_y},
            {"optical_center_x", intrinsics.optical_center_x},
            {"optical_center_y", intrinsics.optical_center_y},
            {"width", intrinsics.width},
            {"height", intrinsics.height}};
}

// Nests the intrinsics and the origin frame's JSON under their own keys beside name, model and
// tags.
void to_json(nlohmann::json& json, const Camera& camera) {
    nlohmann::json intrinsics, origin;
    to_json(intrinsics, camera.intrinsics);
    to_json(origin, camera.origin);
    json = {{"name", camera.name},
            {"model", camera.model},
            {"origin", std::move(origin)},
            {"tags", camera.tags},
            {"intrinsics", std::move(intrinsics)}};
}

}  // namespace tarvox
