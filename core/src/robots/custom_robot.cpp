/*
 * CustomRobot describes an arm as parallel per-joint arrays: types, origins and axes, plus two
 * index maps between joints and degrees of freedom. kinematics() checks these arrays and derives
 * an immutable Kinematics snapshot, holding a full chain and a folded chain. The snapshot is
 * cached under a mutex and rebuilt whenever describes() sees any change. Forward kinematics, link
 * frames, the Jacobian and inverse kinematics all use the snapshot. They reorder joint values from
 * degree-of-freedom order into chain order and back. URDF loading builds a robot from the joint
 * types, then overwrites origins, axes, names and limits. Child robots form a linked list that is
 * checked for cycles.
 */
#include "tarvox/robots/custom_robot.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>
#include <utility>

#include "tarvox/base/error.hpp"
#include "tarvox/robots/urdf.hpp"

namespace tarvox::robots {

namespace {

// [[noreturn]] lets callers use fail in a branch without a return after it.
[[noreturn]] void fail(const std::string& message) {
    throw TarvoxError(errors::custom_robot, message);
}

}  // namespace

// The chain derived from one state of the description, together with that state,
// so that a later call can tell whether the description has changed since.
struct CustomRobot::Kinematics {
    // The description it was derived from.
    std::vector<Eigen::Matrix4d> translations;
    std::vector<std::array<double, 3>> axes;
    std::vector<JointType> types;
    // -1 marks a joint with no degree of freedom.
    std::vector<std::int32_t> joints_to_dofs;
    std::vector<std::int32_t> dofs_to_joints;
    std::uint64_t dof{0};

    // Every joint in description order (a joint that maps to -1 is Fixed here),
    // for the frames of all links.
    kinematics::Chain chain;
    // The same chain with each fixed joint folded into the next moving joint's
    // origin (or the flange): the same flange at every q, fewer joints to
    // compose, and a form in which the solver can recognise a closed-form family.
    kinematics::Chain folded;
    // The degree of freedom of each moving joint, in chain order.
    std::vector<std::size_t> chain_dofs;

    // The solver analyses the geometry once; made on first use by inverse kinematics.
    mutable std::once_flag solver_once;
    // Built from the folded chain. mutable because get_solver is const and the snapshot is shared
    // as const.
    mutable std::unique_ptr<kinematics::Solver> solver;

    // Compares every stored copy with the robot's current public fields and stops at the first
    // difference. The sizes are compared first, so the loop below can index both translation
    // arrays safely.
    bool describes(const CustomRobot& robot) const {
        if (dof != robot.degrees_of_freedom || types != robot.joint_types ||
            axes != robot.joint_axes || joints_to_dofs != robot.map_joints_to_dofs ||
            dofs_to_joints != robot.map_dofs_to_joints ||
            translations.size() != robot.link_translations.size()) {
            return false;
        }
        for (std::size_t i = 0; i < translations.size(); ++i) {
            // Exact comparison: any change, however small, is a new description.
            if (translations[i] != robot.link_translations[i].matrix()) return false;
        }
        return true;
    }

    // call_once builds the solver once, even with concurrent callers. Robot copies that share this
    // snapshot also share the solver.
    const kinematics::Solver& get_solver() const {
        std::call_once(solver_once,
                       [this] { solver = std::make_unique<kinematics::Solver>(folded); });
        return *solver;
    }
};

// Throws on the first inconsistency, checking sizes, then ranges, then that the maps agree, then
// per-joint values. A valid example: types {Revolute, Fixed, Revolute}, map_joints_to_dofs {0, -1,
// 1}, map_dofs_to_joints {0, 2}.
void CustomRobot::check_description() const {
    const std::size_t n = joint_types.size();
    const auto count = [](const char* name, std::size_t size, std::size_t expected,
                          const char* of) {
        if (size != expected) {
            fail("inconsistent description: " + std::string(name) + " has " + std::to_string(size) +
                 " entries, but the robot has " + std::to_string(expected) + " " + of);
        }
    };
    // Sizes are checked before any indexing. map_dofs_to_joints is sized by degrees_of_freedom,
    // not by the joint count.
    count("link_translations", link_translations.size(), n, "joints");
    count("joint_axes", joint_axes.size(), n, "joints");
    count("map_joints_to_dofs", map_joints_to_dofs.size(), n, "joints");
    count("map_dofs_to_joints", map_dofs_to_joints.size(), degrees_of_freedom,
          "degrees of freedom");

    // The signed 64-bit copies let -1 entries and the counts be compared without unsigned
    // wrap-around.
    const auto dof = static_cast<std::int64_t>(degrees_of_freedom);
    const auto joints = static_cast<std::int64_t>(n);
    const auto item = [](const char* name, std::int64_t i, std::int64_t value) {
        return std::string(name) + "[" + std::to_string(i) + "] = " + std::to_string(value);
    };
    // Ranges first, so that the cross checks below only read valid entries.
    for (std::int64_t j = 0; j < joints; ++j) {
        const std::int64_t d = map_joints_to_dofs[j];
        if (d < -1 || d >= dof) {
            fail("inconsistent description: " + item("map_joints_to_dofs", j, d) +
                 " is out of range [-1, " + std::to_string(dof) + ")");
        }
    }
    for (std::int64_t d = 0; d < dof; ++d) {
        const std::int64_t j = map_dofs_to_joints[d];
        if (j < 0 || j >= joints) {
            fail("inconsistent description: " + item("map_dofs_to_joints", d, j) +
                 " is out of range [0, " + std::to_string(joints) + ")");
        }
    }
    // The two maps must be inverse to each other on the moving joints.
    for (std::int64_t j = 0; j < joints; ++j) {
        const std::int64_t d = map_joints_to_dofs[j];
        if (d >= 0 && map_dofs_to_joints[d] != j) {
            fail("inconsistent description: " + item("map_joints_to_dofs", j, d) + ", but " +
                 item("map_dofs_to_joints", d, map_dofs_to_joints[d]));
        }
    }
    // This reverse check also catches a repeated joint. For map_dofs_to_joints {0, 0},
    // map_joints_to_dofs[0] cannot equal both 0 and 1.
    for (std::int64_t d = 0; d < dof; ++d) {
        const std::int64_t j = map_dofs_to_joints[d];
        if (map_joints_to_dofs[j] != d) {
            fail("inconsistent description: " + item("map_dofs_to_joints", d, j) + ", but " +
                 item("map_joints_to_dofs", j, map_joints_to_dofs[j]));
        }
    }
    // Only a joint with a degree of freedom needs a movable type and a usable axis. A fixed
    // joint's axis is never read, because kinematics() gives it UnitZ.
    for (std::int64_t j = 0; j < joints; ++j) {
        const bool has_dof = map_joints_to_dofs[j] >= 0;
        if (has_dof && !is_movable(joint_types[j])) {
            fail("inconsistent description: joint " + std::to_string(j) +
                 " is fixed but has degree of freedom " + std::to_string(map_joints_to_dofs[j]));
        }
        if (!link_translations[j].matrix().allFinite()) {
            fail("inconsistent description: link_translations[" + std::to_string(j) +
                 "] is not finite");
        }
        if (has_dof) {
            const Eigen::Vector3d axis(joint_axes[j][0], joint_axes[j][1], joint_axes[j][2]);
            if (!axis.allFinite()) {
                fail("inconsistent description: joint_axes[" + std::to_string(j) +
                     "] is not finite");
            }
            // stableNorm avoids the overflow that a plain norm would hit on very large components.
            if (axis.stableNorm() < 1e-12) {
                fail("inconsistent description: joint_axes[" + std::to_string(j) + "] is zero");
            }
        }
    }
}

// On a cache hit, returns the existing snapshot. Otherwise it checks the description, then builds
// and stores a new snapshot. Callers hold the returned shared_ptr, so they keep a consistent
// snapshot even if another call replaces cache_. If a check throws, cache_ keeps its previous
// value.
std::shared_ptr<const CustomRobot::Kinematics> CustomRobot::kinematics() const {
    std::lock_guard lock(cache_mutex_);
    if (cache_ && cache_->describes(*this)) return cache_;

    check_description();
    auto kin = std::make_shared<Kinematics>();
    kin->types = joint_types;
    kin->axes = joint_axes;
    kin->joints_to_dofs = map_joints_to_dofs;
    kin->dofs_to_joints = map_dofs_to_joints;
    kin->dof = degrees_of_freedom;
    kin->translations.reserve(link_translations.size());
    kin->chain.joints.reserve(joint_types.size());
    // Accumulates the product of fixed-joint origins so it can be folded into the next moving
    // joint's origin.
    Frame fixed = Frame::Identity();  // fixed joints met since the last moving joint
    for (std::size_t j = 0; j < joint_types.size(); ++j) {
        kin->translations.push_back(link_translations[j].matrix());
        kinematics::Joint joint;
        joint.origin = link_translations[j];
        const std::int32_t d = map_joints_to_dofs[j];
        // Any joint mapped to -1 becomes Fixed here, even one whose type is movable.
        if (d < 0) {
            joint.type = JointType::Fixed;
            joint.axis = Eigen::Vector3d::UnitZ();
            fixed = fixed * joint.origin;
        } else {
            joint.type = joint_types[j];
            // stableNormalized: the squared norm of a long axis (1e200) overflows,
            // and normalized() then gives a zero axis.
            joint.axis = Eigen::Vector3d(joint_axes[j][0], joint_axes[j][1], joint_axes[j][2])
                             .stableNormalized();
            kin->chain_dofs.push_back(static_cast<std::size_t>(d));
            kinematics::Joint moving = joint;
            // Folding example: joints Fixed(A), Revolute(B), Fixed(C) give one folded joint with
            // origin A*B and flange C.
            moving.origin = fixed * joint.origin;
            fixed = Frame::Identity();
            kin->folded.joints.push_back(std::move(moving));
        }
        kin->chain.joints.push_back(std::move(joint));
    }
    kin->chain.flange = Frame::Identity();
    // Whatever fixed joints follow the last moving joint become the folded flange. The full chain
    // keeps them as joints, so its flange is the identity.
    kin->folded.flange = fixed;
    kin->chain.validate();
    kin->folded.validate();
    cache_ = std::move(kin);
    return cache_;
}

// The input is in degree-of-freedom order and the output is in chain order. Example: moving joints
// 0 and 2 carry dofs 1 and 0, so chain_dofs is {1, 0} and {a, b} becomes {b, a}. A wrong size
// throws.
std::vector<double> CustomRobot::to_chain_order(const std::vector<double>& values,
                                                const Kinematics& kin) const {
    if (values.size() != kin.dof) {
        fail("expected " + std::to_string(kin.dof) + " joint values, got " +
             std::to_string(values.size()));
    }
    std::vector<double> out(kin.chain_dofs.size());
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = values[kin.chain_dofs[k]];
    return out;
}

// Rejects an empty list and any out-of-range type value. The default description has identity
// origins, z axes and names joint_1, joint_2 and so on. Degrees of freedom are numbered in joint
// order over the movable joints, and default limits are then applied.
CustomRobot::CustomRobot(const std::vector<JointType>& types) {
    if (types.empty()) fail("a custom robot needs at least one joint");
    for (std::size_t j = 0; j < types.size(); ++j) {
        if (!is_joint_type(types[j])) {
            fail("joint " + std::to_string(j) + " has the type value " +
                 std::to_string(static_cast<std::int32_t>(types[j])) +
                 ", which names no joint type");
        }
    }
    model = "CustomRobot";
    joint_types = types;
    number_joints = types.size();

    std::vector<Frame> translations(types.size(), Frame::Identity());
    link_translations = std::move(translations);
    joint_axes.assign(types.size(), {0.0, 0.0, 1.0});
    std::int32_t dof = 0;
    for (std::size_t j = 0; j < types.size(); ++j) {
        joint_names.push_back("joint_" + std::to_string(j + 1));
        if (is_movable(types[j])) {
            config_joint_names.push_back(joint_names.back());
            map_joints_to_dofs.push_back(dof++);
            map_dofs_to_joints.push_back(static_cast<std::int32_t>(j));
        } else {
            map_joints_to_dofs.push_back(-1);
        }
    }
    degrees_of_freedom = static_cast<std::uint64_t>(dof);
    set_default_limits();
}

// The mutex is not copied. The other robot's lock guards the read of its cache_, which another
// thread may be replacing. The child pointer is shared here; clone replaces it with a deep copy.
CustomRobot::CustomRobot(const CustomRobot& other)
    : RobotArm(other),
      child(other.child),
      link_translations(other.link_translations),
      joint_axes(other.joint_axes),
      joint_names(other.joint_names),
      config_joint_names(other.config_joint_names),
      map_joints_to_dofs(other.map_joints_to_dofs),
      map_dofs_to_joints(other.map_dofs_to_joints) {
    std::lock_guard lock(other.cache_mutex_);
    cache_ = other.cache_;  // immutable once made; safe to share
}

CustomRobot::~CustomRobot() = default;

// Writes one limit entry per degree of freedom, in dof order, based on its joint's type:
// continuous, prismatic, or otherwise the revolute defaults. Acceleration and jerk are derived
// from velocity. The default position is 0 clamped into the range, so a range of [0.1, 0.5] gives
// 0.1. It then resets position, velocity and acceleration and refreshes the link frames.
void CustomRobot::set_default_limits() {
    min_position.clear();
    max_position.clear();
    max_velocity.clear();
    for (const auto j : map_dofs_to_joints) {
        switch (joint_types.at(j)) {
            case JointType::Continuous:
                min_position.push_back(-default_continuous_limit);
                max_position.push_back(default_continuous_limit);
                max_velocity.push_back(default_revolute_velocity);
                break;
            case JointType::Prismatic:
                min_position.push_back(-default_prismatic_limit);
                max_position.push_back(default_prismatic_limit);
                max_velocity.push_back(default_prismatic_velocity);
                break;
            default:
                min_position.push_back(-default_revolute_limit);
                max_position.push_back(default_revolute_limit);
                max_velocity.push_back(default_revolute_velocity);
                break;
        }
    }
    max_acceleration.clear();
    max_jerk.clear();
    for (const double v : max_velocity) {
        max_acceleration.push_back(limits::default_acceleration(v));
        max_jerk.push_back(limits::default_jerk(max_acceleration.back()));
    }
    default_position.assign(degrees_of_freedom, 0.0);
    for (std::size_t d = 0; d < default_position.size(); ++d) {
        default_position[d] = std::clamp(0.0, min_position[d], max_position[d]);
    }
    store_default_limits();
    position_ = default_position;
    velocity_.assign(degrees_of_freedom, 0.0);
    acceleration_.assign(degrees_of_freedom, 0.0);
    update_link_frames();
}

// The constructor sets the dof numbering and default limits first, and the loop then overwrites
// the geometry from the file. The joint names in config_joint_names are rebuilt in dof order after
// the URDF names replace the defaults.
std::shared_ptr<CustomRobot> CustomRobot::load_from_urdf_file(const std::filesystem::path& file,
                                                              const std::string& base_link,
                                                              const std::string& end_link) {
    const UrdfChain chain = read_urdf_chain(file, base_link, end_link);

    std::vector<JointType> types;
    for (const auto& joint : chain.joints) types.push_back(joint.type);
    auto robot = std::make_shared<CustomRobot>(types);
    // An empty robot name in the file keeps "CustomRobot".
    if (!chain.robot_name.empty()) robot->model = chain.robot_name;

    std::vector<Frame> translations;
    for (std::size_t j = 0; j < chain.joints.size(); ++j) {
        const auto& joint = chain.joints[j];
        translations.push_back(joint.origin);
        robot->joint_axes[j] = {joint.axis.x(), joint.axis.y(), joint.axis.z()};
        robot->joint_names[j] = joint.name;
    }
    robot->link_translations = std::move(translations);
    robot->config_joint_names.clear();
    for (const auto j : robot->map_dofs_to_joints)
        robot->config_joint_names.push_back(robot->joint_names[j]);

    // Limits from the file where it has them; the defaults of set_default_limits otherwise.
    for (std::size_t d = 0; d < robot->degrees_of_freedom; ++d) {
        // A position range is taken only when both bounds are finite. Acceleration and jerk are
        // always recomputed from the final velocity, whether that came from the file or the
        // default.
        if (std::isfinite(chain.min_position[d]) && std::isfinite(chain.max_position[d])) {
            robot->min_position[d] = chain.min_position[d];
            robot->max_position[d] = chain.max_position[d];
        }
        if (chain.max_velocity[d]) robot->max_velocity[d] = *chain.max_velocity[d];
        robot->max_acceleration[d] = limits::default_acceleration(robot->max_velocity[d]);
        robot->max_jerk[d] = limits::default_jerk(robot->max_acceleration[d]);
        robot->default_position[d] =
            std::clamp(0.0, robot->min_position[d], robot->max_position[d]);
    }
    robot->store_default_limits();
    robot->position_ = robot->default_position;
    robot->update_link_frames();
    return robot;
}

// Follows child links only through CustomRobot children; any other arm type ends the walk. clone
// calls this first, because cloning a cycle would recurse without end.
void CustomRobot::check_children() const {
    std::unordered_set<const RobotArm*> seen{this};
    const RobotArm* arm = child.get();
    while (arm) {
        if (!seen.insert(arm).second) fail("the chain of child robots forms a cycle");
        const auto* custom = dynamic_cast<const CustomRobot*>(arm);
        arm = custom ? custom->child.get() : nullptr;
    }
}

void CustomRobot::set_child(std::shared_ptr<RobotArm> new_child) {
    // Walk down from the new child: reaching this robot (or any robot twice)
    // would make the children loop.
    std::unordered_set<const RobotArm*> seen{this};
    const RobotArm* arm = new_child.get();
    while (arm) {
        if (!seen.insert(arm).second) {
            fail(arm == this ? "a robot cannot be its own child (directly or through its children)"
                             : "the chain of child robots forms a cycle");
        }
        const auto* custom = dynamic_cast<const CustomRobot*>(arm);
        arm = custom ? custom->child.get() : nullptr;
    }
    // The child is replaced only after the walk succeeds, so a rejected child leaves the old one
    // in place.
    child = std::move(new_child);
}

std::shared_ptr<Robot> CustomRobot::clone() const {
    check_children();
    // The copy first shares the child pointer, which is then replaced by the child's clone, so the
    // whole child chain is deep-copied. dynamic_pointer_cast gives null if the clone is not a
    // RobotArm.
    auto copy = std::shared_ptr<CustomRobot>(new CustomRobot(*this));
    if (child) copy->child = std::dynamic_pointer_cast<RobotArm>(child->clone());
    return copy;
}

// Returns one type per degree of freedom, in dof order, leaving out joints without one. The index
// check is needed because the maps are public fields that may have changed since the last call to
// kinematics().
std::vector<JointType> CustomRobot::get_joint_types() const {
    std::vector<JointType> types;
    for (const auto j : map_dofs_to_joints) {
        if (j < 0 || static_cast<std::size_t>(j) >= joint_types.size()) {
            fail("inconsistent description: map_dofs_to_joints names joint " + std::to_string(j) +
                 " of " + std::to_string(joint_types.size()));
        }
        types.push_back(joint_types[j]);
    }
    return types;
}

Frame CustomRobot::forward_flange(const std::vector<double>& q) const {
    const auto kin = kinematics();
    return kin->folded.forward(to_chain_order(q, *kin));
}

std::vector<Frame> CustomRobot::forward_link_frames(const std::vector<double>& q) const {
    const auto kin = kinematics();
    // Drops the chain's last frame and puts the identity base frame first.
    auto frames = kin->chain.joint_frames(to_chain_order(q, *kin));
    frames.pop_back();  // the flange coincides with the last joint's frame
    frames.insert(frames.begin(), Frame::Identity());
    return frames;
}

// Returns a 6-row matrix with columns moved from chain order into dof order. With chain_dofs {1,
// 0}, chain column 0 becomes column 1.
Eigen::MatrixXd CustomRobot::flange_jacobian(const std::vector<double>& q) const {
    const auto kin = kinematics();
    const Eigen::MatrixXd in_chain_order = kin->folded.jacobian(to_chain_order(q, *kin));
    Eigen::MatrixXd jacobian = Eigen::MatrixXd::Zero(6, static_cast<Eigen::Index>(kin->dof));
    for (std::size_t k = 0; k < kin->chain_dofs.size(); ++k) {
        jacobian.col(static_cast<Eigen::Index>(kin->chain_dofs[k])) =
            in_chain_order.col(static_cast<Eigen::Index>(k));
    }
    return jacobian;
}

// With no degrees of freedom, the flange's fixed pose must match within 1e-9 in both distance and
// angle. Otherwise the reference and the limits are put into chain order for the solver, and its
// answer is put back into dof order. Returns nullopt when the solver finds no solution.
std::optional<std::vector<double>> CustomRobot::inverse_flange(
    const Frame& flange, const std::vector<double>& reference) const {
    const auto kin = kinematics();
    if (kin->dof == 0) {
        // Nothing moves: the flange is either there already or out of reach.
        const Frame here = kin->folded.forward({});
        if (here.translational_distance(flange) < 1e-9 && here.angular_distance(flange) < 1e-9) {
            return std::vector<double>{};
        }
        return std::nullopt;
    }
    const auto solution = kin->get_solver().inverse(flange, to_chain_order(reference, *kin),
                                                    to_chain_order(min_position, *kin),
                                                    to_chain_order(max_position, *kin));
    if (!solution) return std::nullopt;
    std::vector<double> q(kin->dof);
    for (std::size_t k = 0; k < kin->chain_dofs.size(); ++k) q[kin->chain_dofs[k]] = (*solution)[k];
    return q;
}

}  // namespace tarvox::robots
