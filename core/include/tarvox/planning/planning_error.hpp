#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

namespace tarvox {

namespace utils {

//! A return code with a string description
//!
//! Codes greater than zero mean success; zero and negative codes mean failure.
//! Return codes compare by their codes alone.
struct ReturnCode {
    std::int32_t code{};
    std::string description;

    //! True exactly when the code is greater than zero.
    explicit operator bool() const { return code > 0; }
};

inline bool operator<(const ReturnCode& a, const ReturnCode& b) { return a.code < b.code; }
inline bool operator>(const ReturnCode& a, const ReturnCode& b) { return a.code > b.code; }
inline bool operator<=(const ReturnCode& a, const ReturnCode& b) { return a.code <= b.code; }
inline bool operator>=(const ReturnCode& a, const ReturnCode& b) { return a.code >= b.code; }
inline bool operator==(const ReturnCode& a, const ReturnCode& b) { return a.code == b.code; }
inline bool operator!=(const ReturnCode& a, const ReturnCode& b) { return a.code != b.code; }

}  // namespace utils

//! Represents the possible outcomes of a trajectory calculation
//!
//! The eleven named values are the only ones the library makes; `Success` is the
//! one true value, the ten failures are false.
struct PlanningError : utils::ReturnCode {
    static const PlanningError Success;
    static const PlanningError Internal;
    static const PlanningError NotSupported;
    static const PlanningError MotionNotFound;
    static const PlanningError WaypointRegionMismatch;
    static const PlanningError DegreesOfFreedom;
    static const PlanningError PathNotFound;
    static const PlanningError InverseKinematics;
    static const PlanningError JointLimitsExceeded;
    static const PlanningError GoalOutsideLimits;
    static const PlanningError Collision;
};

//! The result of a planning call: the planned object, or why there is none.
template <class T>
using Expected = tl::expected<T, PlanningError>;

}  // namespace tarvox
