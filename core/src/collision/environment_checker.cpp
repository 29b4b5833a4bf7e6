// The collision side of Environment: it builds checkers over its model and carves
// point clouds. Kept in the collision area, so the planning area needs nothing
// of FCL.

#include <algorithm>
#include <cmath>

#include "tarvox/base/error.hpp"
#include "tarvox/collision/fcl_checker.hpp"
#include "tarvox/planning/environment.hpp"

namespace tarvox {

std::unique_ptr<collision::Checker> Environment::build_checker(
    const std::vector<const RobotEntry*>& planned,
    const std::vector<const RobotEntry*>& held_out) const {
    collision::Scene scene;
    for (const auto* entry : planned) scene.robots.push_back(entry->model);
    for (const auto& entry : robots_) {
        if (std::find(planned.begin(), planned.end(), &entry) == planned.end() &&
            std::find(held_out.begin(), held_out.end(), &entry) == held_out.end())
            scene.fixed_robots.push_back(entry.model);
    }
    for (const auto& entry : obstacles_) {
        if (!entry.compiled) entry.compiled = collision::compile_obstacle(entry.model);
        scene.compiled.push_back(entry.compiled);
    }
    scene.safety_margin = safety_margin_;
    return std::make_unique<collision::FclChecker>(scene);
}

std::unique_ptr<collision::Checker> Environment::make_robots_checker(
    const std::vector<std::shared_ptr<Robot>>& robots) const {
    std::lock_guard lock(mutex_);
    collision::Scene scene;
    for (const auto& robot : robots) {
        if (!robot) throw TarvoxError("environment", "A robot to plan for is None.");
        const auto* entry = find_entry(robot);
        scene.robots.push_back(entry ? entry->model : robot->clone());
    }
    scene.safety_margin = safety_margin_;
    return std::make_unique<collision::FclChecker>(scene);
}

void Environment::carve_point_cloud(std::shared_ptr<Obstacle>& point_cloud,
                                    const std::shared_ptr<Obstacle>& obstacle) {
    constexpr const char* category = "environment";
    if (!point_cloud) throw TarvoxError(category, "The point cloud to carve is None.");
    if (!obstacle) throw TarvoxError(category, "The obstacle to carve is None.");
    auto* cloud = point_cloud->collision.get_if<PointCloud>();
    if (!cloud) {
        throw TarvoxError(category, "Obstacle '" + point_cloud->name + "' is not a point cloud.");
    }
    obstacle->validate();
    if (!(cloud->resolution > 0.0) || !std::isfinite(cloud->resolution)) {
        throw TarvoxError(category, "The point cloud's resolution must be finite and positive.");
    }
    // Each point is a cube of edge `resolution`; it is carved when the obstacle
    // (grown by its margin) comes within reach of it. A single-point scene for
    // the checker answers exactly that with the checker's own narrow phase.
    collision::Scene scene;
    Obstacle shape = *obstacle;
    shape.for_collision = true;
    scene.obstacles = {shape};
    collision::PointProbe probe(scene);
    std::vector<std::array<float, 3>> kept;
    kept.reserve(cloud->points.size());
    for (const auto& p : cloud->points) {
        const Eigen::Vector3d world = point_cloud->origin * Eigen::Vector3d(p[0], p[1], p[2]);
        if (!probe.cube_collides(world, point_cloud->origin.linear(), cloud->resolution))
            kept.push_back(p);
    }
    cloud->points = std::move(kept);
}

}  // namespace tarvox
