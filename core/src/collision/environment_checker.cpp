// The collision side of Environment: it builds checkers over its model and carves
// point clouds. Kept in the collision area, so the planning area needs nothing
// of FCL.

#include <algorithm>
#include <atomic>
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
    if (!obstacle_set_) obstacle_set_ = std::make_shared<collision::ObstacleSet>();
    scene.obstacle_set = obstacle_set_;
    scene.safety_margin = safety_margin_;
    return std::make_unique<collision::FclChecker>(scene);
}

std::shared_ptr<const collision::CompiledObstacle> Environment::prepare(const Obstacle& obstacle) {
    try {
        return collision::compile_obstacle(obstacle);
    } catch (const TarvoxError& error) {
        // Errors of the collision model itself do not know the obstacle.
        if (error.category == "obstacle") throw;
        throw TarvoxError(error.category, "Obstacle '" + obstacle.name + "': " + error.message);
    }
}

collision::ObstacleSet& Environment::writable_set() {
    // A cached checker in use elsewhere keeps the set as it is: drop it here.
    std::erase_if(cache_, [](const auto& entry) { return entry.second.use_count() > 1; });
    // (The counts read here may only fall meanwhile; what their holders did
    // before letting go happens before the change.)
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!obstacle_set_) {
        obstacle_set_ = std::make_shared<collision::ObstacleSet>();
    } else if (obstacle_set_.use_count() > 1 + static_cast<long>(cache_.size())) {
        // A checker made for a plan holds it: change a copy.
        obstacle_set_ = obstacle_set_->copy();
        cache_.clear();
    }
    return *obstacle_set_;
}

void Environment::model_put(const Obstacle* key,
                            std::shared_ptr<const collision::CompiledObstacle> compiled) {
    writable_set().put(key, std::move(compiled));
}

void Environment::model_put_all() {
    std::vector<std::pair<const void*, std::shared_ptr<const collision::CompiledObstacle>>> all;
    all.reserve(obstacles_.size());
    for (const auto& entry : obstacles_) all.emplace_back(entry.obstacle.get(), entry.compiled);
    writable_set().put(all);
}

void Environment::model_erase(const Obstacle* key) { writable_set().erase(key); }

void Environment::erase_entry(std::list<ObstacleEntry>::iterator at) {
    model_erase(at->obstacle.get());
    obstacle_index_.erase(at->obstacle.get());
    obstacles_.erase(at);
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
    // The points whose cells a check finds touching the obstacle (its shape
    // whether or not it is used for collision checking).
    Obstacle shape = *obstacle;
    shape.for_collision = true;
    const std::vector<bool> touching = collision::touching_points(*point_cloud, shape);
    std::vector<std::array<float, 3>> kept;
    kept.reserve(cloud->points.size());
    for (std::size_t i = 0; i < cloud->points.size(); ++i)
        if (!touching[i]) kept.push_back(cloud->points[i]);
    cloud->points = std::move(kept);
}

}  // namespace tarvox
