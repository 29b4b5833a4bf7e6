#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvox/geometry/frame.hpp"

namespace tarvox {

//! The base element of a scene: a name, a pose relative to the parent and tags.
//! A tag may carry a parameter, written "param=value"; tags match case-insensitively.
//!
//! Element has a virtual destructor so that it is the primary base of every class
//! derived from it: an object and its Element part start at the same address, and
//! the bindings cast between them directly.
struct Element {
    Element() = default;
    Element(const Element&) = default;
    Element(Element&&) = default;
    Element& operator=(const Element&) = default;
    Element& operator=(Element&&) = default;
    virtual ~Element() = default;

    std::string name;
    Frame origin{Frame::Identity()};
    std::vector<std::string> tags;
    bool visible{true};         // shown in the visualisation
    std::uint64_t revision{0};  // bumped by the scene when the element changes

    //! Sets the pose relative to the parent. A kind of element with rules for its
    //! pose (a robot refuses a non-finite one) checks them here.
    virtual void set_origin(const Frame& new_origin) { origin = new_origin; }

    bool has_tag(const std::string& tag) const;
    //! The parameter of the tag "tag=value", or nothing when no such tag is present.
    std::optional<std::string> get_parameter(const std::string& tag) const;
    //! The parameter read as a number; default_value when missing or not a number.
    double get_parameter(const std::string& tag, double default_value) const;
};

}  // namespace tarvox
