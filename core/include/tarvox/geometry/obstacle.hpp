#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tarvox/base/shared.hpp"
#include "tarvox/geometry/element.hpp"
#include "tarvox/geometry/frame.hpp"
#include "tarvox/geometry/shapes.hpp"

namespace tarvox {

class Robot;

//! A scene element with one collision geometry, a colour, flags for
//! visualisation and collision checking, a safety margin of its own and the
//! robot it belongs to (if any).
struct Obstacle : Element {
    using ConvexVector = std::vector<Convex>;
    //! The alternatives in this order: the index is part of the contract.
    using Geometry = std::variant<Box, Capsule, Convex, ConvexVector, Cylinder, DepthMap, MeshFile,
                                  PointCloud, Sphere>;

    //! Holds a Geometry on the heap with value semantics: copies are deep, and
    //! assigning another shape puts it into new storage instead of overwriting
    //! the old one in place. Whoever still holds the old storage (through
    //! storage(), such as a view handed out to Python) keeps a valid shape of
    //! the old kind; it is simply no longer the obstacle's.
    class GeometryStorage {
    public:
        GeometryStorage() = default;        // a default box
        GeometryStorage(Geometry geometry)  // NOLINT: implicit by design
            : data_((require_finite(geometry), std::move(geometry))) {}
        template <class Shape>
        requires std::is_constructible_v<Geometry, Shape&&> &&
            (!std::is_same_v<std::remove_cvref_t<Shape>, GeometryStorage>)&&(
                !std::is_same_v<std::remove_cvref_t<Shape>, Geometry>)
                GeometryStorage(Shape&& shape)  // NOLINT: implicit by design
            : GeometryStorage(Geometry(std::forward<Shape>(shape))) {}

        // Copies are deep; moving hands the storage over (views follow it) and
        // leaves the source with a default box (tarvox::Shared).
        template <class Shape>
        requires std::is_constructible_v<Geometry, Shape&&> &&
            (!std::is_same_v<std::remove_cvref_t<Shape>, GeometryStorage>)GeometryStorage&
            operator=(Shape&& shape) {
            // The new value is made completely before it replaces the old one, so a
            // failure leaves the old geometry in place.
            Geometry geometry(std::forward<Shape>(shape));
            require_finite(geometry);
            data_ = std::move(geometry);
            return *this;
        }

        const Geometry& value() const { return *data_; }
        operator const Geometry&() const { return *data_; }  // NOLINT: implicit by design
        const Geometry* operator->() const { return &*data_; }
        std::size_t index() const { return data_->index(); }

        //! The held shape if it is a `Shape`, else null. The shape may be changed
        //! through the pointer; its kind can only change by assignment, which
        //! makes new storage (there is deliberately no mutable Geometry&).
        template <class Shape>
        Shape* get_if() {
            return std::get_if<Shape>(&*data_);
        }
        template <class Shape>
        const Shape* get_if() const {
            return std::get_if<Shape>(&*data_);
        }

        //! The current storage, shared; it stays valid after the obstacle's
        //! geometry is replaced or the obstacle is destroyed. For holders of views
        //! into the shape: never assign another kind of shape through it.
        std::shared_ptr<Geometry> storage() const { return data_.storage(); }

    private:
        Shared<Geometry> data_;
    };

    std::string color;
    //! The file the obstacle was loaded from, if any.
    std::optional<FileReference> file_reference;
    GeometryStorage collision;
    bool for_visual{true};
    bool for_collision{true};
    float safety_margin{0.0f};
    //! The robot that the obstacle belongs to; not owned. Set by the robot.
    std::weak_ptr<Robot> robot;

    Obstacle() = default;
    Obstacle(Geometry collision, const Frame& origin = Frame::Identity(),
             std::string color = "000000", float safety_margin = 0.0f,
             std::vector<std::string> tags = {});
    Obstacle(std::string name, Geometry collision, const Frame& origin = Frame::Identity(),
             std::string color = "000000", float safety_margin = 0.0f,
             std::vector<std::string> tags = {});

    //! A copy with another origin.
    Obstacle with_origin(const Frame& origin) const;
    //! A copy with another name.
    Obstacle with_name(const std::string& name) const;

    //! Throws TarvoxError (category "obstacle") when a size, depth, vertex, point
    //! or resolution of the geometry is infinite or NaN. An obstacle's geometry
    //! is checked so wherever it is set (construction, assignment, reading from
    //! JSON), so every obstacle can be written as JSON and read back.
    static void require_finite(const Geometry& geometry);

    //! Throws TarvoxError (category "obstacle") when the geometry, the origin or
    //! the safety margin cannot be used for collision checking: non-finite or
    //! negative sizes, an empty mesh, a non-finite vertex or point.
    void validate() const;
};

}  // namespace tarvox
