#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarvox/collision/checker.hpp"
#include "tarvox/geometry/frame.hpp"
#include "tarvox/geometry/obstacle.hpp"
#include "tarvox/geometry/shapes.hpp"
#include "tarvox/motions/point.hpp"
#include "tarvox/motions/waypoint.hpp"
#include "tarvox/planning/camera.hpp"
#include "tarvox/robots/robot.hpp"

namespace tarvox {

class Scenio;
namespace collision {
struct CompiledObstacle;
class ObstacleSet;
}  // namespace collision

//! The planning scene: robots, obstacles and a global safety margin, with the
//! collision model that the checks and the planner use.
//!
//! Robots are kept in a fixed order, by name and then by order of insertion,
//! whatever order a robot set comes in (a std::set of shared handles is ordered
//! by address). Where a joint position covers several robots, their joints are
//! laid end to end in that order.
//!
//! The collision model is a snapshot: an obstacle counts as it was when it was
//! added or last updated (update_fixed_obstacles, update_depth_map,
//! update_point_cloud), a robot as it was when the environment was built or
//! update_robot was called, held at the joint position given by
//! update_joint_position (at first its position at that time). Changing an
//! obstacle or robot object afterwards does not reach the model until then.
//! Adding, removing or updating one obstacle changes the model by that obstacle
//! alone (a tree insertion or removal), however many there are;
//! update_fixed_obstacles prepares them all again. A checker made before a
//! change (make_checker, for a plan) keeps the model it was made with.
//!
//! Every member may be called from several threads; a mutex guards the scene.
//!
//! With a Scenio client attached whose `auto_sync` is set, these changes are
//! sent to it as they happen: add_obstacle ("add-obstacle"), remove_obstacle and
//! remove_obstacles_by_tag ("remove-obstacle", "remove-obstacles-by-tag"),
//! update_joint_position ("set-joint-position") and update_robot (the arm's end
//! effector and item, "set-end-effector", "set-item"). A send that fails (the
//! application is not connected) changes nothing here.
class Environment {
public:
    //! The Scenio client for visualisation; empty when there is none.
    std::shared_ptr<Scenio> scenio;

    //! An environment with one robot; a missing robot or a global margin that
    //! is not finite, negative or above 10 m is a TarvoxError.
    explicit Environment(std::shared_ptr<Robot> robot, float safety_margin = 0.0f);
    //! An environment with the given robots (possibly none); a missing robot,
    //! or a margin refused as above, is a TarvoxError.
    explicit Environment(const std::set<std::shared_ptr<Robot>>& robots,
                         float safety_margin = 0.0f);
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    //! The global safety margin for collision checking [m].
    float safety_margin() const;
    //! A margin that is not finite, negative or above 10 m is a TarvoxError
    //! naming it.
    void set_safety_margin(float safety_margin);
    //! The check of a global margin that the constructors and the setter make.
    static void check_safety_margin(float safety_margin);

    // Robots.
    //! The robot of that name; the empty name gives the only robot. A name no
    //! robot has, or the empty name with several robots: TarvoxError.
    std::shared_ptr<Robot> get_robot(const std::string& name = "") const;
    //! The first robot (in the environment's order) carrying the tag, or empty.
    std::shared_ptr<Robot> get_robot_by_tag(const std::string& tag) const;
    std::vector<std::shared_ptr<Robot>> get_robots() const;

    //! Attaches the client (empty: none) and, when it auto-syncs, sends it every
    //! obstacle of the environment, so that the application shows the current scene.
    void sync_with(std::shared_ptr<Scenio> scenio);

    // Named waypoints. A waypoint's name and tags are those of its element
    // (Waypoint, CartesianWaypoint, Region, CartesianRegion); a bare joint
    // position or a MultiRobotPoint has neither.
    //! The first waypoint of that name (in order of addition), a copy;
    //! TarvoxError naming it when there is none.
    PointOrRegion get_waypoint(const std::string& name) const;
    std::optional<PointOrRegion> get_waypoint_by_tag(const std::string& tag) const;
    std::vector<PointOrRegion> get_waypoints_by_tag(const std::string& tag) const;
    std::vector<PointOrRegion> get_waypoints() const;
    //! Adds a copy (for project loading); a non-finite joint position: TarvoxError.
    void add_waypoint(const PointOrRegion& waypoint);

    // Obstacles.
    //! The first obstacle of that name (in order of addition); TarvoxError naming
    //! it when there is none.
    std::shared_ptr<Obstacle> get_obstacle(const std::string& name) const;
    std::vector<std::shared_ptr<Obstacle>> get_obstacles_by_tag(const std::string& tag) const;
    //! All obstacles, in order of addition.
    std::vector<std::shared_ptr<Obstacle>> get_obstacles() const;

    // Cameras.
    //! The camera of that name; the empty name gives the first camera. No such
    //! camera: TarvoxError naming it.
    std::shared_ptr<Camera> get_camera(const std::string& name = "") const;
    std::shared_ptr<Camera> get_camera_by_tag(const std::string& tag) const;
    std::vector<std::shared_ptr<Camera>> get_cameras_by_tag(const std::string& tag) const;
    std::vector<std::shared_ptr<Camera>> get_cameras() const;
    //! Adds a camera (shared); a missing one is a TarvoxError.
    void add_camera(std::shared_ptr<Camera> camera);

    //! Adds the obstacle itself (shared) and returns it; adding it again changes
    //! nothing. A missing obstacle or one that cannot be checked
    //! (Obstacle::validate: a point cloud whose points lie beyond what its
    //! resolution can hold, a depth map over its size cap...) or whose collision
    //! model cannot be built: TarvoxError naming it, nothing added.
    std::shared_ptr<Obstacle> add_obstacle(std::shared_ptr<Obstacle> obstacle);
    std::shared_ptr<Obstacle> add_obstacle(const Box& object,
                                           const Frame& origin = Frame::Identity(),
                                           const std::string& color = "000000",
                                           float safety_margin = 0.0f);
    std::shared_ptr<Obstacle> add_obstacle(const Capsule& object,
                                           const Frame& origin = Frame::Identity(),
                                           const std::string& color = "000000",
                                           float safety_margin = 0.0f);
    std::shared_ptr<Obstacle> add_obstacle(const Cylinder& object,
                                           const Frame& origin = Frame::Identity(),
                                           const std::string& color = "000000",
                                           float safety_margin = 0.0f);
    std::shared_ptr<Obstacle> add_obstacle(const DepthMap& object,
                                           const Frame& origin = Frame::Identity(),
                                           const std::string& color = "000000",
                                           float safety_margin = 0.0f);
    std::shared_ptr<Obstacle> add_obstacle(const MeshFile& object,
                                           const Frame& origin = Frame::Identity(),
                                           const std::string& color = "000000",
                                           float safety_margin = 0.0f);
    std::shared_ptr<Obstacle> add_obstacle(const PointCloud& object,
                                           const Frame& origin = Frame::Identity(),
                                           const std::string& color = "000000",
                                           float safety_margin = 0.0f);
    std::shared_ptr<Obstacle> add_obstacle(const Sphere& object,
                                           const Frame& origin = Frame::Identity(),
                                           const std::string& color = "000000",
                                           float safety_margin = 0.0f);
    std::shared_ptr<Obstacle> add_obstacle(const std::string& name, const Box& object,
                                           const Frame& origin = Frame::Identity(),
                                           const std::string& color = "000000",
                                           float safety_margin = 0.0f);
    std::shared_ptr<Obstacle> add_obstacle(const std::string& name, const Capsule& object,
                                           const Frame& origin = Frame::Identity(),
                                           const std::string& color = "000000",
                                           float safety_margin = 0.0f);
    std::shared_ptr<Obstacle> add_obstacle(const std::string& name, const Cylinder& object,
                                           const Frame& origin = Frame::Identity(),
                                           const std::string& color = "000000",
                                           float safety_margin = 0.0f);
    std::shared_ptr<Obstacle> add_obstacle(const std::string& name, const DepthMap& object,
                                           const Frame& origin = Frame::Identity(),
                                           const std::string& color = "000000",
                                           float safety_margin = 0.0f);
    std::shared_ptr<Obstacle> add_obstacle(const std::string& name, const MeshFile& object,
                                           const Frame& origin = Frame::Identity(),
                                           const std::string& color = "000000",
                                           float safety_margin = 0.0f);
    std::shared_ptr<Obstacle> add_obstacle(const std::string& name, const PointCloud& object,
                                           const Frame& origin = Frame::Identity(),
                                           const std::string& color = "000000",
                                           float safety_margin = 0.0f);
    std::shared_ptr<Obstacle> add_obstacle(const std::string& name, const Sphere& object,
                                           const Frame& origin = Frame::Identity(),
                                           const std::string& color = "000000",
                                           float safety_margin = 0.0f);

    //! Removes the obstacle from the scene and the collision model; one that is
    //! missing or not in the environment is a TarvoxError. The obstacle object
    //! itself stays valid for whoever holds it.
    void remove_obstacle(const std::shared_ptr<Obstacle>& obstacle);
    //! Removes every obstacle of that name; TarvoxError naming it when none has it.
    void remove_obstacle(const std::string& name);
    //! Removes every obstacle carrying the tag (none is fine).
    void remove_obstacles_by_tag(const std::string& tag);

    //! Takes the robot's current bodies (end effector, item, link obstacles,
    //! base) and joint position into the collision model; an empty handle means
    //! the only robot. A robot not in the environment: TarvoxError naming it.
    void update_robot(const std::shared_ptr<Robot>& robot = nullptr);
    //! Takes every obstacle's current shape, pose and margin into the model.
    void update_fixed_obstacles();
    //! Takes the depths of a depth-map obstacle of the environment into the model;
    //! one that cannot be checked: TarvoxError naming it, the model unchanged.
    void update_depth_map(const std::shared_ptr<Obstacle>& obstacle);
    //! Takes the points of a point-cloud obstacle of the environment into the
    //! model; one that cannot be checked: TarvoxError naming it, the model unchanged.
    void update_point_cloud(const std::shared_ptr<Obstacle>& obstacle);
    //! Removes from the point cloud exactly the points whose cells (edge
    //! `resolution`, the cells of the grid aligned with the cloud's origin that
    //! the checks use) touch the obstacle (its margin included) as a check
    //! measures a robot body of its shape; the collision model is not touched. A
    //! missing obstacle, one that cannot be checked or one that is not a point
    //! cloud: TarvoxError.
    static void carve_point_cloud(std::shared_ptr<Obstacle>& point_cloud,
                                  const std::shared_ptr<Obstacle>& obstacle);
    //! The joint position at which the robot is held when others are checked.
    void update_joint_position(const std::shared_ptr<Robot>& robot,
                               const std::vector<double>& joint_position);

    // Collision checks. The joint forms answer true when the position is in
    // collision; the Cartesian forms answer true when a collision-free inverse
    // kinematics solution exists. Wrong lengths, non-finite values, a robot not
    // in the environment or one without an arm for the Cartesian forms:
    // TarvoxError, never an answer.
    bool check_collision(const std::shared_ptr<Robot>& robot,
                         const std::vector<double>& joint_position) const;
    //! The joints of all robots in the environment's order.
    bool check_collision(const std::vector<double>& joint_position) const;
    bool check_collision(const std::shared_ptr<Robot>& robot,
                         const CartesianWaypoint& waypoint) const;
    bool check_collision(
        const std::shared_ptr<Robot>& robot, const Frame& tcp,
        const std::optional<std::vector<double>>& reference_config = std::nullopt) const;
    //! With the only robot.
    bool check_collision(const CartesianWaypoint& waypoint) const;
    bool check_collision(
        const Frame& tcp,
        const std::optional<std::vector<double>>& reference_config = std::nullopt) const;

    //! The collision-free joint position nearest to the reference that a search
    //! outward from it finds within the limits (the reference itself when it is
    //! free); empty when there is none. An empty robot means the only robot.
    std::optional<std::vector<double>> get_collision_free_joint_position_nearby(
        const std::vector<double>& joint_position,
        const std::shared_ptr<Robot>& robot = nullptr) const;

    //! A checker for the joint space of `robots` (their joints end to end, in the
    //! order given), the environment's other robots held fixed, over a snapshot
    //! of the collision model. A robot that is not in the environment but made
    //! of its robots' arms (see `is_made_of_robots`) stands in for the robots
    //! whose arms it has; any other robot outside the environment is a
    //! TarvoxError. The robots in `left_out` (robots of the environment) are
    //! not in the snapshot at all.
    std::unique_ptr<collision::Checker> make_checker(
        const std::vector<std::shared_ptr<Robot>>& robots,
        const std::vector<std::shared_ptr<Robot>>& left_out = {}) const;
    //! A checker for the joint space of `robots` (as in `make_checker`) that
    //! sees nothing but them: their contacts with one another and their
    //! self-collisions, with the environment's safety margin; no obstacle and no
    //! other robot. For robots on their own clocks, checked against the planned
    //! ones. A robot outside the environment is taken in as it is.
    std::unique_ptr<collision::Checker> make_robots_checker(
        const std::vector<std::shared_ptr<Robot>>& robots) const;
    //! True when `robot` is not one of the environment's robots but made of
    //! their arms (its sub-robots): each of its arms is a robot of the
    //! environment or an arm of one, and it has every arm of each robot it
    //! takes an arm from; e.g. a dual-arm robot of two single arms of the
    //! environment, or of the two arms of one of its dual-arm robots.
    bool is_made_of_robots(const std::shared_ptr<Robot>& robot) const;

private:
    struct RobotEntry {
        std::shared_ptr<Robot> robot;
        std::shared_ptr<Robot> model;  // the robot as the collision model holds it
    };
    struct ObstacleEntry {
        std::shared_ptr<Obstacle> obstacle;
        // The obstacle as it was added or last updated, prepared for checking.
        std::shared_ptr<const collision::CompiledObstacle> compiled;
    };
    std::vector<RobotEntry> robots_;
    // In order of addition, and found by address: adding and removing one
    // obstacle costs the same however many there are.
    std::list<ObstacleEntry> obstacles_;
    std::unordered_map<const Obstacle*, std::list<ObstacleEntry>::iterator> obstacle_index_;
    // The prepared obstacles in their tree, shared with the checkers made since;
    // changed in place while no checker outside the cache holds it, else
    // copied first (so a running plan keeps its snapshot).
    mutable std::shared_ptr<collision::ObstacleSet> obstacle_set_;
    std::vector<std::shared_ptr<Camera>> cameras_;
    std::vector<PointOrRegion> waypoints_;
    float safety_margin_{0.0f};
    mutable std::mutex mutex_;
    // Checkers of single robots, kept until the model changes.
    mutable std::vector<std::pair<const Robot*, std::shared_ptr<collision::Checker>>> cache_;

    void add_robot(std::shared_ptr<Robot> robot);
    const RobotEntry& entry_of(const std::shared_ptr<Robot>& robot) const;  // empty: the only one
    std::shared_ptr<collision::Checker> checker_for(const RobotEntry& entry) const;
    // The robots of `held_out` are neither planned nor held fixed.
    std::unique_ptr<collision::Checker> build_checker(
        const std::vector<const RobotEntry*>& planned,
        const std::vector<const RobotEntry*>& held_out = {}) const;  // in the collision area
    const RobotEntry* find_entry(const std::shared_ptr<Robot>& robot) const;
    // The robots whose arms `robot` is made of; empty when it is not so made.
    std::vector<const RobotEntry*> robots_made_of(const std::shared_ptr<Robot>& robot) const;
    std::shared_ptr<Obstacle> add_shape(std::string name, Obstacle::Geometry geometry,
                                        const Frame& origin, const std::string& color,
                                        float safety_margin);
    bool cartesian_free(const RobotEntry& entry, const Frame& tcp,
                        const std::optional<std::vector<double>>& reference) const;
    void changed() { cache_.clear(); }
    // The collision side of obstacles (core/src/collision/environment_checker.cpp).
    //! Checks and prepares an obstacle for the model; errors name it.
    static std::shared_ptr<const collision::CompiledObstacle> prepare(const Obstacle& obstacle);
    //! The obstacle set, ready to be changed (see obstacle_set_).
    collision::ObstacleSet& writable_set();
    void model_put(const Obstacle* key,
                   std::shared_ptr<const collision::CompiledObstacle> compiled);
    //! Puts every obstacle's prepared model in at once.
    void model_put_all();
    void model_erase(const Obstacle* key);
    //! Removes the entry from the scene and the model.
    void erase_entry(std::list<ObstacleEntry>::iterator at);
    //! Takes a new snapshot of an obstacle of this environment whose shape is `Shape`.
    template <class Shape>
    void update_snapshot(const std::shared_ptr<Obstacle>& obstacle, const char* kind);

    // Auto-sync with the Scenio client (core/src/scenio/environment_sync.cpp);
    // each does nothing without a client or with auto_sync off.
    void sync_added(const Obstacle& obstacle) const;
    void sync_removed(const Obstacle& obstacle) const;
    void sync_removed_tag(const std::string& tag) const;
    void sync_joint_position(const std::shared_ptr<Robot>& robot,
                             const std::vector<double>& joint_position) const;
    void sync_robot(const std::shared_ptr<Robot>& robot) const;
};

}  // namespace tarvox
