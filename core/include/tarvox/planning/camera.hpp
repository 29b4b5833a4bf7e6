#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <Eigen/Core>
#include <nlohmann/json_fwd.hpp>

#include "tarvox/geometry/element.hpp"
#include "tarvox/geometry/frame.hpp"

namespace tarvox {

//! The intrinsic calibration of a pinhole camera: focal lengths, optical centre
//! and image size, all in pixels.
//!
//! Calibration files are JSON objects with exactly these members (more are
//! ignored when reading):
//!
//!     {"focal_length_x": 600.0, "focal_length_y": 605.5,
//!      "optical_center_x": 320.0, "optical_center_y": 240.0,
//!      "width": 640, "height": 480}
//!
//! The focal lengths are positive and the optical centre finite; the two sizes
//! are whole numbers of pixels (640 or 640.0), at most 2^20.
struct Intrinsics {
    double focal_length_x;
    double focal_length_y;
    double optical_center_x;
    double optical_center_y;
    std::uint64_t width;
    std::uint64_t height;

    Intrinsics(double focal_length_x, double focal_length_y, double optical_center_x,
               double optical_center_y, std::uint64_t width, std::uint64_t height);

    //! Reads a calibration file. A missing, unreadable or malformed file, or one
    //! with a value outside the ranges above, is a TarvoxError (category "camera")
    //! naming the path and the member.
    static Intrinsics load_from_file(const std::filesystem::path& file);
    //! Writes the calibration file atomically: into a temporary file next to it,
    //! which then replaces `file`. Non-finite values, which the file cannot hold,
    //! values outside the ranges above, which it could not be read back with, and
    //! write failures are a TarvoxError naming the path; `file` is then unchanged.
    void save(const std::filesystem::path& file) const;

    //! The camera matrix [[fx, 0, cx], [0, fy, cy], [0, 0, 1]].
    Eigen::Matrix3d as_matrix() const;
};

//! A camera in the scene: an element with a model name and its intrinsics.
struct Camera : Element {
    std::string model;
    Intrinsics intrinsics;

    Camera(std::string model, std::string name, const Frame& origin, const Intrinsics& intrinsics);
};

//! The kinds of images a camera gives.
enum class CameraStream : int {
    Color = 0,
    Depth = 1,
};

//! The calibration as JSON, in the form of the calibration file.
void to_json(nlohmann::json& json, const Intrinsics& intrinsics);
//! The camera as JSON for the visualisation: {"name", "model", "origin": {"position",
//! "quaternion"}, "tags", "intrinsics"}.
void to_json(nlohmann::json& json, const Camera& camera);

}  // namespace tarvox
