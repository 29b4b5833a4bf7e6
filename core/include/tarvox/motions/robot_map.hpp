#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "tarvox/base/error.hpp"
#include "tarvox/robots/robot.hpp"

namespace tarvox::points {

//! A map keyed by robot objects: one entry per robot object, ordered by the
//! robots' addresses (std::less of the handles), not by the order in which the
//! entries were given. RobotMap is built from it.
template <class Value>
using RobotKeyedMap = std::map<std::shared_ptr<Robot>, Value>;

//! What RobotMap checks of a value when it stores it: nothing unless a value
//! type says otherwise by specialising this (see MultiRobotPoint in point.hpp).
template <class Value>
struct RobotMapValue {
    static void check(const Value&) {}
};

//! Values keyed by robot name, ordered by name (byte-wise, a shorter name before
//! a longer one that starts with it), at most one per name.
//!
//! Built from a RobotKeyedMap: its entries are visited in their order
//! (ascending robot address) and each is stored under its robot's name unless
//! that name is already present; then the first one stays. So two robots that
//! share a name give one entry, chosen by address order, without an error. No
//! robot handle is kept, only names and copies of the values.
//!
//! An empty robot handle has no name: it is a TarvoxError("point", ...), and so
//! is a value that its RobotMapValue check refuses; nothing is built then.
template <class Value>
class RobotMap {
public:
    using value_type = Value;
    using Entries = std::map<std::string, Value>;
    using const_iterator = typename Entries::const_iterator;

    //! No entries.
    RobotMap() = default;
    explicit RobotMap(const RobotKeyedMap<Value>& by_robot) {
        for (const auto& [robot, value] : by_robot) {
            if (!robot)
                throw TarvoxError(errors::point,
                                  "A robot-keyed map needs a robot for every entry.");
            RobotMapValue<Value>::check(value);
            entries_.emplace(robot->name, value);  // keeps the entry stored first
        }
    }

    const Entries& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

private:
    Entries entries_;
};

}  // namespace tarvox::points
