#pragma once

#include <stdexcept>
#include <string>

namespace tarvox {

//! The categories of TarvoxError: the part of the library that raised it.
namespace errors {
inline constexpr const char* collision = "collision";
inline constexpr const char* convex = "convex";
inline constexpr const char* custom_robot = "custom_robot";
inline constexpr const char* frame = "frame";
inline constexpr const char* kinematics = "kinematics";
inline constexpr const char* mesh = "mesh";
inline constexpr const char* obstacle = "obstacle";
inline constexpr const char* path_command = "path_command";
inline constexpr const char* region = "region";
inline constexpr const char* robot = "robot";
inline constexpr const char* trajectory = "trajectory";
inline constexpr const char* urdf = "urdf";
inline constexpr const char* waypoint = "waypoint";
}  // namespace errors

//! The library's base exception: a category (the part of the library that
//! raised it, such as "frame") and a message. what() reads
//! "\n[tarvox.exception.<category>]\n\t<message>\n".
class TarvoxError : public std::runtime_error {
public:
    TarvoxError(const std::string& category, const std::string& message);
    ~TarvoxError() override;

    std::string category;
    std::string message;
};

//! Raised when a project cannot be loaded.
class TarvoxLoadProjectError : public TarvoxError {
public:
    using TarvoxError::TarvoxError;
    ~TarvoxLoadProjectError() override;
};

}  // namespace tarvox
