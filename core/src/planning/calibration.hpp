#pragma once

// The members of a camera calibration, read alike from a calibration file
// (Intrinsics::load_from_file) and from a project's inline intrinsics.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvox/planning/camera.hpp"

namespace tarvox::planning {

//! The largest image side a calibration may give [px]: well beyond any camera
//! sensor, so that a larger value is a mistake (such as -1 written unsigned).
inline constexpr std::uint64_t kMaxImageSide = std::uint64_t{1} << 20;

//! A member of a calibration that cannot be used: its name, whether it is
//! missing, and why (a sentence that names it).
struct CalibrationFault {
    std::string member;
    bool missing;
    std::string reason;
};

//! The six members of a calibration object: finite optical centres, positive
//! focal lengths and image sides that are whole numbers (written as 640 or
//! 640.0) of at most kMaxImageSide pixels. Other members are not read.
//! Throws CalibrationFault for the first member that cannot be used.
Intrinsics intrinsics_from_json(const nlohmann::json& object);

}  // namespace tarvox::planning
