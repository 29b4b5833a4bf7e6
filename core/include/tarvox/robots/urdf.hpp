#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarvox/kinematics/kinematics.hpp"

namespace tarvox::robots {

//! The serial chain between two links of a URDF description.
//!
//! Every joint on the way from `base_link` down to `end_link` is kept, in chain
//! order, fixed joints included (as `JointType::Fixed`), so that the end link's
//! frame is the last joint's frame: `T_end(q) = prod_i origin_i * motion_i(q_i)`.
//! Limits are listed once per movable joint (revolute, continuous, prismatic).
struct UrdfChain {
    std::string robot_name;                 //!< the `name` of the <robot> element
    std::vector<kinematics::Joint> joints;  //!< origins, unit axes, types and names
    std::vector<double> min_position;       //!< lower limits; -infinity for continuous joints
    std::vector<double> max_position;       //!< upper limits; +infinity for continuous joints
    //! Velocity limits; empty where the description gives none (or a value <= 0).
    std::vector<std::optional<double>> max_velocity;
};

//! Reads the chain from `base_link` to `end_link` out of a URDF file.
//!
//! Fails with TarvoxError (category "urdf"), whose message names the file and
//! the reason, when the file cannot be read, is not a well-formed URDF, lacks
//! either link, when `end_link` does not lie below `base_link`, or when a joint
//! of the chain is floating or planar or has an unusable axis, origin or limit.
UrdfChain read_urdf_chain(const std::filesystem::path& file, const std::string& base_link,
                          const std::string& end_link);

//! The same for a URDF text; `source` names the text in error messages.
UrdfChain parse_urdf_chain(const std::string& xml, const std::string& base_link,
                           const std::string& end_link, const std::string& source);

}  // namespace tarvox::robots
