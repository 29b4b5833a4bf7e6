#include "tarvox/planning/camera.hpp"

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "tarvox/base/error.hpp"
#include "tarvox/base/file.hpp"
#include "tarvox/io/atomic_write.hpp"
#include "tarvox/io/json.hpp"

namespace tarvox {
namespace {

using json = nlohmann::json;

constexpr const char* category = "camera";

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& what) {
    throw TarvoxError(category, "Camera intrinsics file '" + file.string() + "': " + what);
}

double finite_member(const json& document, const char* name, const std::filesystem::path& file) {
    const auto it = document.find(name);
    if (it == document.end()) fail(file, std::string("member \"") + name + "\" is missing");
    if (!it->is_number()) fail(file, std::string("member \"") + name + "\" is not a number");
    const double value = it->get<double>();
    if (!std::isfinite(value)) fail(file, std::string("member \"") + name + "\" is not finite");
    return value;
}

std::uint64_t size_member(const json& document, const char* name,
                          const std::filesystem::path& file) {
    const auto it = document.find(name);
    if (it == document.end()) fail(file, std::string("member \"") + name + "\" is missing");
    if (!it->is_number_unsigned()) {
        fail(file, std::string("member \"") + name + "\" is not a non-negative integer");
    }
    return it->get<std::uint64_t>();
}

}  // namespace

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
    const json document = json::parse(read.text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) fail(file, "is not valid JSON");
    if (!document.is_object()) fail(file, "is not a JSON object");
    return Intrinsics(finite_member(document, "focal_length_x", file),
                      finite_member(document, "focal_length_y", file),
                      finite_member(document, "optical_center_x", file),
                      finite_member(document, "optical_center_y", file),
                      size_member(document, "width", file), size_member(document, "height", file));
}

void Intrinsics::save(const std::filesystem::path& file) const {
    for (double value : {focal_length_x, focal_length_y, optical_center_x, optical_center_y}) {
        if (!std::isfinite(value)) fail(file, "cannot hold a non-finite value");
    }
    json document;
    to_json(document, *this);
    io::write_file_atomically(file, document.dump(4) + "\n", category);
}

Eigen::Matrix3d Intrinsics::as_matrix() const {
    Eigen::Matrix3d matrix;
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
