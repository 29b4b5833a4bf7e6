// Linear sections of point-to-point motions on catalogue arms: the ends of
// each section (the reference configuration exactly, the offset pose by
// forward kinematics), the TCP on the line at every state, rest at both ends,
// and the sampled section within every joint limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "planning/linear_sections.hpp"
#include "tarvox/planning/validate.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace {

using namespace tarvox::planning;
using cartesian::SectionEnd;
using tarvox::Frame;
using tarvox::LinearApproximation;
using tarvox::LinearSection;
using tarvox::PlanningError;
using tarvox::Robot;
using tarvox::RobotArm;

// dynamic_pointer_cast yields null when the model is not an arm, which is why each caller asserts
// on the result.
std::shared_ptr<RobotArm> arm_of(const std::string& model) {
    return std::dynamic_pointer_cast<RobotArm>(Robot::from_model(model));
}

// Copies the arm's own velocity, acceleration, jerk and position bounds, so each planned section
// is checked against the limits of that arm.
JointLimits limits_of(const RobotArm& arm) {
    JointLimits limits;
    limits.max_velocity = arm.max_velocity;
    limits.max_acceleration = arm.max_acceleration;
    limits.max_jerk = arm.max_jerk;
    limits.min_position = arm.min_position;
    limits.max_position = arm.max_position;
    return limits;
}

// One case per arm and section: reference is the fixed end configuration, end chooses whether the
// motion leaves it (Retraction) or arrives at it (Approach), and offset gives the far pose
// relative to the reference TCP.
struct SectionCase {
    const char* model;
    Configuration reference;
    SectionEnd end;
    Frame offset;
    LinearApproximation approximation;
    bool smooth;  // passes the far end in motion
};

class SectionOnArm : public ::testing::TestWithParam<SectionCase> {};

TEST_P(SectionOnArm, EndsAtTheReferenceAndKeepsTheLine) {
    const auto& c = GetParam();
    auto arm = arm_of(c.model);
    ASSERT_TRUE(arm);
    const JointLimits limits = limits_of(*arm);
    LinearSection section;
    section.offset = c.offset;
    section.approximation = c.approximation;
    section.smooth_transition = c.smooth;
    // The same step is used for planning, sampling and validation, so the validated samples match
    // the planned motion's time grid.
    const double dt = 0.004;
    auto result =
        cartesian::plan_section(arm, c.reference, c.end, section, limits, dt, nullptr, 0.05);
    ASSERT_TRUE(result) << result.error().description;
    const auto& motion = *result;
    ASSERT_GT(motion.duration(), 0.0);

    // The reference end exactly; the other end at the offset pose.
    const bool retraction = c.end == SectionEnd::Retraction;
    // Retraction starts at the reference configuration and Approach ends there; both are compared
    // for exact equality, not within a tolerance.
    EXPECT_EQ(retraction ? motion.first() : motion.last(), c.reference);
    const Frame near = arm->forward_kinematics(c.reference);
    // Right-multiplying applies the offset in the TCP's own frame, so a z offset of -0.1 moves
    // along the tool axis rather than the base z axis.
    const Frame far = near * c.offset;
    const Frame reached = arm->forward_kinematics(retraction ? motion.last() : motion.first());
    EXPECT_LT(reached.translational_distance(far), 1e-9);
    EXPECT_LT(reached.angular_distance(far), 1e-9);

    // At rest at the reference end; at the far end too unless smooth.
    EXPECT_EQ(motion.smooth(), c.smooth);
    Configuration q, v, a;
    for (double t : {0.0, motion.duration()}) {
        motion.state(t, q, v, a);
        EXPECT_EQ(q, t == 0.0 ? motion.first() : motion.last());
        // The far end is t = 0 for Approach and t = duration for Retraction: for Retraction, t = 0
        // gives (true) != true = false, and t = duration gives false != true = true.
        const bool at_far_end = (t == 0.0) != retraction;
        double speed = 0.0;
        // The largest absolute joint velocity stands for the motion's speed at this time.
        for (double x : v) speed = std::max(speed, std::abs(x));
        if (at_far_end && c.smooth) {
            // A smooth far end must still be moving, faster than 0.1 in some joint, and far_state
            // must report the same velocity that state gives at that end.
            EXPECT_GT(speed, 0.1);
            Configuration fv, fa;
            motion.far_state(fv, fa);
            EXPECT_EQ(fv, v);
        } else {
            EXPECT_EQ(speed, 0.0);
        }
    }
    // Every state: on the line (exact) or on the joint-space segment (approximated).
    const Eigen::Vector3d p0 = near.translation(), d = far.translation() - p0;
    const Configuration &q0 = motion.first(), &q1 = motion.last();
    for (int k = 0; k <= 200; ++k) {
        motion.state(motion.duration() * k / 200.0, q, v, a);
        // Exact motions must keep the TCP on the Cartesian line; approximated ones must instead
        // stay on the straight segment between the end configurations in joint space.
        if (motion.exact()) {
            const Frame tcp = arm->forward_kinematics(q);
            const Eigen::Vector3d p = tcp.translation();
            // The share of the way by the position, or by the angle for a pure turn.
            const double u = d.norm() > 1e-12
                                 ? (p - p0).dot(d) / d.squaredNorm()
                                 : near.angular_distance(tcp) / near.angular_distance(far);
            ASSERT_LE((p0 + u * d - p).norm(), 1e-9) << k;
            // The orientation must equal the interpolation at the same share u, so position and
            // rotation advance together.
            ASSERT_LT(tcp.angular_distance(near.interpolate(u, far)), 1e-8) << k;
        } else {
            // share is the projection of q - q0 onto q1 - q0, so every joint must sit at the same
            // fraction of its own travel, within 1e-12.
            double share = 0.0, norm = 0.0;
            for (std::size_t j = 0; j < q.size(); ++j) {
                share += (q[j] - q0[j]) * (q1[j] - q0[j]);
                norm += (q1[j] - q0[j]) * (q1[j] - q0[j]);
            }
            share /= norm;
            for (std::size_t j = 0; j < q.size(); ++j)
                ASSERT_NEAR(q[j], q0[j] + share * (q1[j] - q0[j]), 1e-12) << k;
        }
    }
    // Sampling at dt and validating against the arm's limits checks the whole section, not only
    // the 201 states above.
    auto samples = sample(motion, dt, motion.first(), motion.last());
    ASSERT_TRUE(samples);
    const auto valid = validate(*samples, dt, motion.first(), motion.last(), limits);
    EXPECT_TRUE(valid) << to_string(valid.error());
}

// Reference configurations: six joints for the UR5e and seven for the Panda.
const Configuration kUr{-1.0, -1.2, 1.5, -1.8, -1.57, 0.0};
const Configuration kPanda{0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785};

// The cases cover both ends, resting and smooth far ends, exact and approximated sections, and a
// pure turn with zero translation that takes the angle branch of the share computation; each test
// is named by model and index.
INSTANTIATE_TEST_SUITE_P(
    Arms, SectionOnArm,
    ::testing::Values(
        SectionCase{"UniversalUR5e", kUr, SectionEnd::Retraction,
                    Frame::from_translation(0, 0, -0.1), LinearApproximation::Never, false},
        SectionCase{"UniversalUR5e", kUr, SectionEnd::Approach,
                    Frame::from_euler(0.05, -0.02, -0.1, 0.2, 0.0, 0.4), LinearApproximation::Never,
                    true},
        SectionCase{"UniversalUR5e", kUr, SectionEnd::Approach,
                    Frame::from_euler(0.0, 0.0, 0.0, 0.0, 0.0, 0.6),
                    LinearApproximation::NearSingularity, false},  // a pure turn
        SectionCase{"UniversalUR5e", kUr, SectionEnd::Retraction,
                    Frame::from_translation(0.1, 0.05, -0.1), LinearApproximation::Always, true},
        SectionCase{"UniversalUR5e", kUr, SectionEnd::Approach,
                    Frame::from_translation(0.1, 0.05, -0.1), LinearApproximation::Always, false},
        SectionCase{"FrankaPanda", kPanda, SectionEnd::Retraction,
                    Frame::from_euler(0.05, 0.0, -0.08, 0.0, 0.3, 0.0), LinearApproximation::Never,
                    true},
        SectionCase{"FrankaPanda", kPanda, SectionEnd::Approach,
                    Frame::from_translation(0.0, 0.06, -0.08), LinearApproximation::Never, true}),
    [](const auto& info) { return std::string(info.param.model) + std::to_string(info.index); });

TEST(LinearSection, FailuresAndEmptySections) {
    auto arm = arm_of("UniversalUR5e");
    ASSERT_TRUE(arm);
    const JointLimits limits = limits_of(*arm);
    LinearSection section;
    {
        SCOPED_TRACE("no offset: nothing to move");
        // A default LinearSection has no offset, so the result is expected to be a zero-length
        // motion at the reference.
        auto result = cartesian::plan_section(arm, kUr, SectionEnd::Approach, section, limits,
                                              0.004, nullptr, 0.05);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->duration(), 0.0);
        EXPECT_EQ(result->first(), kUr);
    }
    // A 2.5 offset along the tool axis is out of reach, and both approximation modes are expected
    // to fail with InverseKinematics.
    for (auto approximation : {LinearApproximation::Never, LinearApproximation::Always}) {
        SCOPED_TRACE("out of reach");
        section.offset = Frame::from_translation(0, 0, 2.5);
        section.approximation = approximation;
        auto result = cartesian::plan_section(arm, kUr, SectionEnd::Retraction, section, limits,
                                              0.004, nullptr, 0.05);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), PlanningError::InverseKinematics);
    }
    {
        SCOPED_TRACE("position bounds left on the way");
        // Joint 0 is confined to 0.01 around its reference, which a 0.2 move along the tool x axis
        // is expected to exceed.
        JointLimits narrow = limits;
        narrow.max_position[0] = kUr[0] + 0.01;
        narrow.min_position[0] = kUr[0] - 0.01;
        section.offset = Frame::from_translation(0.2, 0.0, 0.0);
        section.approximation = LinearApproximation::Never;
        auto result = cartesian::plan_section(arm, kUr, SectionEnd::Retraction, section, narrow,
                                              0.004, nullptr, 0.05);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), PlanningError::JointLimitsExceeded);
    }
    {
        SCOPED_TRACE("along the tool axis at the wrist singularity");
        Configuration singular = kUr;
        // Bringing joint 4 close to zero puts the wrist near its singularity: the exact line is
        // expected to fail there, while NearSingularity falls back to a non-exact motion that
        // still reaches the far pose.
        singular[4] = 0.005;
        section.offset = Frame::from_translation(0, 0, 0.05);
        section.approximation = LinearApproximation::Never;
        auto exact = cartesian::plan_section(arm, singular, SectionEnd::Retraction, section, limits,
                                             0.004, nullptr, 0.05);
        ASSERT_FALSE(exact);
        section.approximation = LinearApproximation::NearSingularity;
        auto approximated = cartesian::plan_section(arm, singular, SectionEnd::Retraction, section,
                                                    limits, 0.004, nullptr, 0.05);
        ASSERT_TRUE(approximated);
        EXPECT_FALSE(approximated->exact());
        const Frame far = arm->forward_kinematics(singular) * section.offset;
        EXPECT_LT(arm->forward_kinematics(approximated->last()).translational_distance(far), 1e-9);
        // Away from the singularity the line is kept.
        auto regular = cartesian::plan_section(arm, kUr, SectionEnd::Retraction, section, limits,
                                               0.004, nullptr, 0.05);
        ASSERT_TRUE(regular);
        EXPECT_TRUE(regular->exact());
        // Reset so the next block plans with the exact line again.
        section.approximation = LinearApproximation::Never;
    }
    {
        SCOPED_TRACE("half the speed takes twice the time");
        section.offset = Frame::from_translation(0, 0, -0.1);
        section.smooth_transition = false;
        auto full = cartesian::plan_section(arm, kUr, SectionEnd::Retraction, section, limits,
                                            0.004, nullptr, 0.05);
        // Scaling speed to 0.5 is expected to double the duration, within a relative 1e-9.
        section.speed = 0.5;
        auto half = cartesian::plan_section(arm, kUr, SectionEnd::Retraction, section, limits,
                                            0.004, nullptr, 0.05);
        ASSERT_TRUE(full && half);
        EXPECT_NEAR(half->duration(), 2.0 * full->duration(), 1e-9 * full->duration());
    }
}

}  // namespace
