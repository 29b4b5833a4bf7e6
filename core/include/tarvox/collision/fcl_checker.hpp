#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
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

//! The obstacles of an environment prepared for checking, in a dynamic AABB
//! tree, kept up to date change by change: putting or removing one obstacle
//! costs a tree insertion or removal, logarithmic in the count (amortised: the
//! tree rebuilds the part that insertions in a row have made too deep, and
//! lays its nodes out anew in memory after changes of an eighth of it, so that
//! checks after many single changes cost as after a build in one go), never a
//! rebuild of the whole. Checkers share it (Scene::obstacle_set); whoever
//! changes it must make sure no checker is in use meanwhile (copy() it first
//! otherwise).
class ObstacleSet {
public:
    ObstacleSet();
    ~ObstacleSet();
    ObstacleSet(const ObstacleSet&) = delete;
    ObstacleSet& operator=(const ObstacleSet&) = delete;

    //! A copy sharing the prepared obstacles, with a tree of its own.
    std::shared_ptr<ObstacleSet> copy() const;
    //! Puts the obstacle under `key`, replacing what was there.
    void put(const void* key, std::shared_ptr<const CompiledObstacle> compiled);
    //! Puts each obstacle under its key (distinct keys), as put does one by one;
    //! into an empty set with one top-down build of the tree.
    void put(
        const std::vector<std::pair<const void*, std::shared_ptr<const CompiledObstacle>>>& many);
    //! Removes what is under `key`, if anything.
    void erase(const void* key);
    //! The number of obstacles.
    std::size_t size() const;
    //! Changes with every put or erase.
    std::uint64_t version() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend class FclChecker;
};

//! What a checker is built from. The checker copies all of it (robots are
//! cloned, obstacles copied) but the shared obstacle set, so later changes to the
//! scene do not reach it and it may be used while the scene changes; the shared
//! set may be changed only while no checker holding it is in use.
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
    //! Further obstacles, prepared and in their tree already (shared, not copied).
    std::shared_ptr<const ObstacleSet> obstacle_set;
    //! The global safety margin [m].
    float safety_margin{0.0f};
};

//! The collision checker on FCL.
//!
//! Bodies: every arm contributes one body per link (the link obstacles of that
//! link, RobotArm::link_obstacles: a catalogue arm's link pieces, capsules or
//! convex polytopes, one obstacle per piece tagged with its link), its end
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
//! Each body has a bounding sphere (its pieces and their margins; a convex
//! piece's sphere around the middle of its vertices' box); two bodies,
//! or a body and an obstacle, whose spheres or boxes are apart need no test of
//! their pieces, nor does a piece whose own sphere is apart from the other
//! body's; a body whose sphere is apart from every obstacle and every body it
//! is checked against is not even placed. Such culling leaves a slack far
//! above rounding, so it never changes an answer.
//!
//! Obstacles live in a dynamic AABB tree (bounding boxes grown by their
//! margins; FCL's insertions and top-down build, nodes in blocks of memory
//! of its own). Point clouds are an OctoMap octree of cells of edge `resolution`
//! (a point occupies the cell that holds it); depth maps a HeightField (the
//! triangle surface z = depth over the grid, x and y centred on the origin,
//! triangles with a depth beyond `max_depth` left out); mesh files a triangle
//! mesh; convex pieces FCL convex shapes. Margins are exact: capsule bodies are grown by the margin
//! (their grown shape is exactly the set within the margin), other bodies use a
//! distance query. Capsule–sphere, capsule–capsule and capsule–box pairs use
//! closed-form tests (primitives.hpp), a body against a point cloud a
//! descent of the octree that prunes cells by a lower bound (FCL's octree
//! distance visits every cell; a convex piece or a box meets each cell left
//! through the narrow phase of convex pieces), a round body or a shape
//! against a mesh a descent of the mesh's own bounding-volume tree bounded
//! by the distance asked for, a round body against a depth map the same
//! descent of its height pyramid with exact segment-triangle distances (other
//! bodies meet its nearby triangles through FCL's GJK, on one triangle that
//! each measurement reshapes); a convex piece of at most
//! Hull::max_vertices vertices against another such piece, a capsule, a
//! sphere or a box first its bounding capsule, then GJK on its vertices warm-
//! started from the pair's last separating direction (convex_pair.hpp); every
//! other pair FCL's narrow phase.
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
    //! Names the bodies as "link 3" (link 0 "the base", "the end effector",
    //! "the item") of their robot, and an obstacle by its name.
    std::string contact(std::span<const double> q) const override;

    //! With false, every pair goes through FCL's general narrow phase (the
    //! reference the closed-form paths are tested and measured against).
    void set_closed_form(bool enabled);

    //! Only the obstacles (not self-collision or other robots): for measuring.
    bool collides_with_obstacles(std::span<const double> q) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

//! For each point of a point-cloud obstacle, whether the cell that holds it
//! touches the other obstacle (grown by that obstacle's own margin), measured
//! as a checker measures a robot body of that shape against the cloud: the
//! same cell (of the octree that the checker builds) and the same distance.
//! Throws TarvoxError when either obstacle cannot be checked or the first is
//! not a point cloud.
std::vector<bool> touching_points(const Obstacle& point_cloud, const Obstacle& obstacle);

}  // namespace tarvox::collision
