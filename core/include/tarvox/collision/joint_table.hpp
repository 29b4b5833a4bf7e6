#pragma once

// Lower bounds of the distance between two link bodies of one arm that one or
// two joints separate (the forearm and the flange across the wrist, the upper
// arm and the forearm across the elbow), tabulated over the value of the first
// of those joints.
//
// Such pairs stay within centimetres of each other in every pose, so the
// bounding volumes of their pieces pass and a check would run GJK on a dozen
// piece pairs at every state, though the bodies touch in few poses. Across one
// joint, the pair's relative pose is a function of that joint's value alone.
// Across two, the farther body is swept through every turn of the second
// joint (each of its pieces replaced by a prism round that joint's axis, which
// holds every place the piece takes): the sweep's pose is again a function of
// the first joint's value alone, and a bound for it holds whatever the second
// joint's value. A node of the table holds the distance to the hull of the
// second body's pieces at both ends of the node's half steps, less how far
// they stray from it in between (the sagitta of their arcs); a node is
// computed when a check first needs it (a planner's states come back to
// the same few values). It keeps a bound per pair of pieces: a check whose
// value falls in a node passes over every piece pair whose bound clears its
// margin (over the whole pair of bodies when the least does). Tables are
// shared by every checker of the same arm (a planner makes a checker per call)
// and filled by whichever thread first needs a node.
//
// A sweep through a whole turn is loose where the swept body comes near the
// other in a few turns only (an upper arm's housing near the base's, a flange
// near the forearm's end). Where one body alone is swept, the table also
// bounds each piece pair over a sector of the swept joint's turn: the piece's
// hull at the sector's two ends, which holds what the piece sweeps through the
// sector to within its arc's sagitta. These bounds are filled one at a time,
// as checks first need them.

#include <Eigen/Core>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tarvox/collision/convex_distance.hpp"

namespace tarvox::collision {

//! A piece of a link body in its link's frame: a hull at a pose, or a round
//! piece (the segment [a, b] grown by `radius`; a sphere has a == b).
struct LinkPiece {
    std::shared_ptr<const Hull> hull;  //!< null: a round piece
    Eigen::Matrix3d rotation{Eigen::Matrix3d::Identity()};
    Eigen::Vector3d translation{Eigen::Vector3d::Zero()};
    Eigen::Vector3d a{Eigen::Vector3d::Zero()}, b{Eigen::Vector3d::Zero()};
    double radius{0.0};
};

//! A revolute joint: its frame at a value of zero in the frame of the link
//! before it, and its axis (in that frame). The link after it is the joint's
//! frame turned by the joint's value about the axis (through the frame's
//! origin).
struct JointFrame {
    Eigen::Matrix3d rotation{Eigen::Matrix3d::Identity()};
    Eigen::Vector3d translation{Eigen::Vector3d::Zero()};
    Eigen::Vector3d axis{Eigen::Vector3d::UnitZ()};
};

class JointTable {
public:
    //! The step between nodes (rad): the second body's pieces lie at most a
    //! few decimetres from the joint's axis, so a half step moves them by a
    //! millimetre or two.
    static constexpr double step = 0.01;

    //! `first`: the first body's pieces, in a frame F. `joint`: the joint
    //! whose frame (in F) turns the second body, over [lower, upper].
    //! `second`: the second body's pieces in the frame after that joint.
    //! `sweep_second`: when set, a second joint lies between (its frame in
    //! the frame after `joint`; the second body's pieces are then given in the
    //! frame after it), through every turn of which the second body is swept.
    //! `sweep_first`: when set, the first body is swept through every turn
    //! about this axis (a frame in F): the joint before F's link, when the
    //! first body lies one joint further back. Throws TarvoxError for a range
    //! that is empty or not finite.
    JointTable(const std::vector<LinkPiece>& first, const JointFrame& joint, double lower,
               double upper, const std::vector<LinkPiece>& second,
               const std::optional<JointFrame>& sweep_second = std::nullopt,
               const std::optional<JointFrame>& sweep_first = std::nullopt);

    //! The table of these arguments: the one made before for equal ones
    //! (while it is kept: at most a few dozen are), else a new one.
    static std::shared_ptr<const JointTable> shared(const std::vector<LinkPiece>& first,
                                                    const JointFrame& joint, double lower,
                                                    double upper,
                                                    const std::vector<LinkPiece>& second,
                                                    const std::optional<JointFrame>& sweep_second,
                                                    const std::optional<JointFrame>& sweep_first);

    //! The farthest any point of the pieces (in the frame of `axis`) lies
    //! from the axis of `axis`: how much a sweep about it would take in.
    static double reach_from_axis(const std::vector<LinkPiece>& pieces, const JointFrame& axis);

    //! Lower bounds of the distances between the pieces of the two bodies
    //! (zero where they may meet) with the joint at `value`, for every value
    //! of the swept joint: first the least of them, then one per piece pair
    //! (the first body's piece i and the second's piece j at 1 + i *
    //! second.size() + j). Null for a value outside the range (or not a
    //! number). Fills the node when it is the first to need it; with `fill`
    //! false, null for a node not filled yet.
    const double* lower_bounds(double value, bool fill = true) const {
        return bounds_at(value, fill).row;
    }
    //! The same row, and the piece pairs (as numbered there, less one) in the
    //! order of their bounds, least first: a check reads the few pairs that
    //! may be within its margin and stops at the first that is not.
    struct Bounds {
        const double* row{nullptr};
        const std::uint16_t* order{nullptr};
    };
    Bounds bounds_at(double value, bool fill = true) const;

    std::size_t nodes() const { return count_; }

    //! The sectors a turn of the swept joint is divided into: 1/64 of a turn
    //! moves a point 0.3 m from its axis by up to 29 mm along its arc but
    //! leaves it within 0.4 mm of the chord.
    static constexpr std::size_t sectors = 64;
    //! Whether a sector's bound says the pieces overlap wherever in the
    //! sector (and the node's half step) the joints are: a point was found
    //! that stays inside both pieces throughout (each a hull with a closed
    //! surface or a round piece), which lets a check take the pair as
    //! touching without the narrow phase. Such a bound is zero, their
    //! distance there, written as minus zero (which no other bound is).
    static bool overlapping(double bound) { return bound == 0.0 && std::signbit(bound); }

    //! Whether exactly one of the bodies is swept: only then sector_bound
    //! answers.
    bool has_sectors() const { return !swept_.empty(); }
    //! A lower bound of the distance between the first body's piece i and the
    //! second's piece j (pair = i * second.size() + j) with the joint at
    //! `value` and the swept joint at `swept`: the angle the sweep's frame
    //! turns the swept body by about its axis (any number of turns). Minus
    //! infinity where no bound is known: a value outside the range, no
    //! sectors, or (with `fill` false) a bound not computed yet; with `fill`
    //! it is computed when first asked for. See overlapping().
    double sector_bound(double value, double swept, std::size_t pair, bool fill = true) const {
        return sector_at(value, swept, fill).bound(pair, fill);
    }
    //! The bounds of one node's sector, for the pairs one by one (a check
    //! asks for several pairs of the same state).
    class Sector {
    public:
        //! As sector_bound gives it.
        double bound(std::size_t pair, bool fill = true) const {
            if (!row_ || pair >= pairs_) return -std::numeric_limits<double>::infinity();
            const float known = row_[pair].load(std::memory_order_relaxed);
            if (!std::isnan(known)) return double(known);
            return fill ? compute(pair) : -std::numeric_limits<double>::infinity();
        }

    private:
        friend class JointTable;
        double compute(std::size_t pair) const;
        const JointTable* table_{nullptr};
        std::atomic<float>* row_{nullptr};  // one per pair; null: no bounds
        std::size_t pairs_{0}, node_{0}, sector_{0};
    };
    //! The sector of (value, swept) as sector_bound finds it; with `fill`,
    //! its node's bounds are made room for.
    Sector sector_at(double value, double swept, bool fill = true) const;

    ~JointTable();
    JointTable(const JointTable&) = delete;
    JointTable& operator=(const JointTable&) = delete;

private:
    // A sphere round a piece (what spares the search for pairs far apart).
    struct Ball {
        Eigen::Vector3d centre{Eigen::Vector3d::Zero()};
        double radius{0.0};
    };
    struct Moving {
        LinkPiece piece;    // in the frame of the link after `joint`
        double reach{0.0};  // its farthest point from that joint's axis
        Ball ball;
    };
    // The rotation of the second body's frame at a node, and how far the
    // joint turns within a node's half step.
    //! The joint's rotation at node `node`'s value plus `offset`.
    Eigen::Matrix3d node_rotation(std::size_t node, double offset = 0.0) const;
    double half_step() const;
    void compute(std::size_t node, double* row) const;
    float compute_sector(std::size_t node, std::size_t sector, std::size_t pair) const;
    // Whether the first body's piece i and the second's piece j overlap for
    // every value of the node's half step and every turn of the sector.
    bool overlaps_throughout(std::size_t node, std::size_t sector, std::size_t i,
                             std::size_t j) const;
    // The node of a value, or count_ when it lies outside the range.
    std::size_t node_of(double value) const;
    static Ball ball_of(const LinkPiece& piece);

    std::vector<LinkPiece> first_;
    std::vector<Ball> first_balls_;
    std::vector<double> first_reach_;  // farthest from the joint's axis
    std::vector<Moving> second_;
    std::vector<std::shared_ptr<const Hull>> inputs_;  // the hulls of the pieces given
    JointFrame joint_;
    double lower_{0.0}, spacing_{0.0};
    std::size_t count_{0}, row_{0};  // nodes, and values per node
    // Per node its row (as lower_bounds gives it), written once under
    // `fill_` before the node's flag is set.
    mutable std::vector<double> values_;
    mutable std::vector<std::uint16_t> order_;  // per node, its pairs by bound
    mutable std::unique_ptr<std::atomic<bool>[]> ready_;
    mutable std::mutex fill_;

    // With one body swept: which, its pieces as given (in the frame after the
    // swept joint), that joint's frame, and how far each piece's points may
    // leave the chord of their arc within a sector (its sagitta).
    bool first_swept_{false};
    std::vector<LinkPiece> swept_;
    JointFrame sweep_;
    std::vector<double> sagitta_;
    // Per node, once a check needs one of its sectors: sectors * pairs
    // bounds (sector-major), NaN until computed, rounded down to floats.
    mutable std::unique_ptr<std::atomic<std::atomic<float>*>[]> sector_rows_;
};

}  // namespace tarvox::collision
