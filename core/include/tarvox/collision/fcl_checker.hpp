#pragma once

#include <memory>
#include <span>
#include <vector>

#include "tarvox/collision/checker.hpp"
#include "tarvox/geometry/obstacle.hpp"

namespace tarvox {
class Robot;
}

namespace tarvox::collision {

//! An obstacle's collision geometry prepared for checking (FCL shapes, octree,
//! meshes) with its pose and margin, made once and shared by every checker that
//! is given it: building an octree of 100,000 points takes tens of milliseconds.
struct CompiledObstacle;
//! Checks the obstacle (TarvoxError as for a Scene's obstacles) and prepares it.
std::shared_ptr<const CompiledObstacle> compile_obstacle(const Obstacle& obstacle);

//! What a checker is built from. The checker copies all of it (robots are
//! cloned, obstacles copied), so later changes to the scene do not reach it and
//! it may be used while the scene changes.
struct Scene {
    //! The robots whose joints make up the checked space, in this order; a robot
    //! of several arms contributes its arms' joints in its own order.
    std::vector<std::shared_ptr<Robot>> robots;
    //! Further robots, held at their current joint position.
    std::vector<std::shared_ptr<Robot>> fixed_robots;
    //! The obstacles; those with `for_collision` false are left out.
    std::vector<Obstacle> obstacles;
    //! Further obstacles, prepared by compile_obstacle (shared, not copied).
    std::vector<std::shared_ptr<const CompiledObstacle>> compiled;
    //! The global safety margin [m].
    float safety_margin{0.0f};
};

//! The collision checker on FCL.
//!
//! Bodies: every arm contributes one body per link (the link obstacles of that
//! link, RobotArm::link_obstacles: a catalogue arm's capsules), its end
//! effector (at the flange) and its item (at the TCP); a body is made of pieces
//! (a capsule, a shape; several for a list of convex pieces), never checked
//! against each other. Along an arm the bodies are ordered base link, link 1,
//! ..., link n, end effector, item.
//!
//! Pairs checked, each with the sum of both pieces' own safety margins:
//!  - every body of a planned robot against every obstacle and against every
//!    body of a fixed robot, plus the global margin; except the base (link 0):
//!    no joint moves it, so no motion can change its contact with an obstacle,
//!    and a robot standing on (or in) a table still plans. Against the fixed
//!    robots' bodies the bases are checked, once;
//!  - bodies of two different arms (of one robot or of two robots), plus the
//!    global margin;
//!  - self-collision: two bodies of one arm unless skipped, without the global
//!    margin (it is a clearance to the surroundings). Two links whose obstacles
//!    are those of the arm's model data are skipped exactly when the data lists
//!    the pair (sampled: they touch in every pose or in none). Any other two
//!    bodies are skipped when joined directly: next to each other along the
//!    arm, or with only absent bodies (and, for an arm without model data,
//!    zero-length links: coinciding joint origins) between them; and two links
//!    whose pair the model lists (or any two links of the stand-in model of an
//!    arm without fitted data) when they touch at the default position
//!    (joined). All other pairs of one arm are checked.
//!
//! Each body has a bounding sphere (its pieces and their margins); two bodies,
//! or a body and an obstacle, whose spheres or boxes are apart need no test of
//! their pieces.
//!
//! Obstacles live in an FCL dynamic AABB tree (bounding boxes grown by their
//! margins). Point clouds are an OctoMap octree of cells of edge `resolution`
//! (a point occupies the cell that holds it); depth maps a triangle mesh of
//! height z = depth over the grid (x and y centred on the origin), cells with a
//! depth beyond `max_depth` left out; mesh files a triangle mesh; convex pieces
//! FCL convex shapes. Margins are exact: capsule bodies are grown by the margin
//! (their grown shape is exactly the set within the margin), other bodies use a
//! distance query. Capsule–sphere, capsule–capsule and capsule–box pairs use
//! closed-form tests (primitives.hpp), a round body against a point cloud a
//! descent of the octree that prunes cells by a lower bound (FCL's octree
//! distance visits every cell); every other pair FCL's narrow phase.
class FclChecker final : public Checker {
public:
    //! Throws TarvoxError for an obstacle or robot body that cannot be checked
    //! (Obstacle::validate), a robot without arms or a non-finite margin.
    explicit FclChecker(const Scene& scene);
    ~FclChecker() override;

    std::size_t dimension() const override;
    bool is_valid(std::span<const double> q) const override;
    double clearance(std::span<const double> q) const override;
    //! Answers from the last few clearances it computed when one of them
    //! proves at least `enough` here (see Checker); else computes the distance
    //! skipping the exact distance of every pair whose bounding spheres (or, for
    //! a box, the body's bounding sphere against the box) are farther apart.
    double clearance_up_to(std::span<const double> q, double enough) const override;
    std::vector<double> motion_bound() const override;

    //! With false, every pair goes through FCL's general narrow phase (the
    //! reference the closed-form paths are tested and measured against).
    void set_closed_form(bool enabled);

    //! Only the obstacles (not self-collision or other robots): for measuring.
    bool collides_with_obstacles(std::span<const double> q) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

//! Whether small cubes (the cells of a point cloud) collide with the obstacles
//! of a scene, each obstacle grown by its own margin; the scene's robots and
//! global margin are not used.
class PointProbe {
public:
    explicit PointProbe(const Scene& scene);
    ~PointProbe();
    bool cube_collides(const Eigen::Vector3d& centre, const Eigen::Matrix3d& rotation,
                       double edge) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvox::collision
