#include "tarvox/planning/camera.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "tarvox/base/error.hpp"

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

// Writes `text` to a temporary file in the directory of `file`, flushes it to
// disk and renames it over `file`: readers see the old or the new content, never
// a part. The standard library has no temporary-file-then-rename helper, so this
// uses the POSIX calls directly.
void write_atomically(const std::filesystem::path& file, const std::string& text) {
    const std::filesystem::path directory =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::string pattern = (directory / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) fail(file, std::string("cannot create a temporary file: ") + std::strerror(errno));
    const std::string temporary = pattern;
    auto give_up = [&](const char* step) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(file, std::string("cannot ") + step + ": " + std::strerror(error));
    };
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            give_up("write");
        }
        written += static_cast<std::size_t>(n);
    }
    // mkstemp makes the file readable by the owner only; give it the usual mode.
    ::fchmod(fd, 0644);
    if (::fsync(fd) != 0) {
        ::close(fd);
        give_up("write");
    }
    if (::close(fd) != 0) give_up("write");
    if (::rename(temporary.c_str(), file.c_str()) != 0) give_up("replace the file");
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
    std::error_code error;
    if (!std::filesystem::exists(file, error)) fail(file, "does not exist");
    std::ifstream stream(file, std::ios::binary);
    if (!stream) fail(file, "cannot be opened");
    std::stringstream buffer;
    buffer << stream.rdbuf();
    if (stream.bad()) fail(file, "cannot be read");
    const json document = json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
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
    write_atomically(file, document.dump(4) + "\n");
}

Eigen::Matrix3d Intrinsics::as_matrix() const {
    Eigen::Matrix3d matrix;
    matrix << focal_length_x, 0.0, optical_center_x,  //
        0.0, focal_length_y, optical_center_y,         //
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
    // The origin in the form every scene element uses on the wire.
    const auto q = camera.origin.to_quaternion();
    const Eigen::Vector3d t = camera.origin.translation();
    nlohmann::json intrinsics;
    to_json(intrinsics, camera.intrinsics);
    json = {{"name", camera.name},
            {"model", camera.model},
            {"origin",
             {{"position", {t.x(), t.y(), t.z()}}, {"quaternion", {q[0], q[1], q[2], q[3]}}}},
            {"tags", camera.tags},
            {"intrinsics", std::move(intrinsics)}};
}

}  // namespace tarvox
