#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tarvox::collision {

//! A collision oracle over one joint space: the joints of the planned robot(s)
//! laid end to end, in the order the planner uses. Planning talks to collision
//! checking only through this interface.
//!
//! Continuous safety: a fixed joint-space step can jump over a thin contact.
//! `motion_bound` gives, per joint, how far any point of any body moved by that
//! joint can travel per unit of the joint (metres per radian, or 1 for a
//! prismatic joint); so a step dq moves no point farther than
//! sum_i |dq_i| * motion_bound()[i]. A segment is free when every sub-step keeps
//! that bound below the clearance measured at the state it starts from.
class Checker {
public:
    virtual ~Checker() = default;

    //! Number of joints of the checked space.
    virtual std::size_t dimension() const = 0;

    //! True when the configuration is free: no body touches an obstacle, no two
    //! links of one robot that are not neighbours touch, no two robots touch,
    //! all with the safety margins. Throws TarvoxError for input it cannot
    //! judge (wrong length, non-finite values); never answers "free" for it.
    virtual bool is_valid(std::span<const double> q) const = 0;

    //! Distance (m) between the closest pair of bodies that may not touch,
    //! margins already subtracted; zero or negative when in collision. May be
    //! a lower bound of the true distance, never more.
    virtual double clearance(std::span<const double> q) const = 0;

    //! The clearance where it is below `enough`; where it is not, any lower
    //! bound of it that is at least `enough`. So min(result, enough) is
    //! min(clearance(q), enough) exactly: a caller that only needs to know
    //! whether the clearance reaches `enough` (a step's displacement bound)
    //! decides as it would with clearance(q), while the checker may skip the
    //! exact distances of everything farther than `enough`, or answer from an
    //! earlier state nearby (a clearance c at q' leaves at least
    //! c - displacement_bound(q - q') at q). The default calls clearance(q).
    virtual double clearance_up_to(std::span<const double> q, double enough) const;

    //! Per joint, an upper bound on the speed of any point of the bodies that
    //! the joint moves, per unit of joint motion (configuration independent).
    virtual std::vector<double> motion_bound() const = 0;

    //! What touches at q, in words for a failure message (two bodies, such as
    //! "link 2 and link 6 of the robot \"panda\"", or a body and an obstacle);
    //! empty when q is free or the checker cannot tell. Slow: it looks at every
    //! pair the checks look at. The default tells nothing.
    virtual std::string contact(std::span<const double> q) const;

    //! Largest displacement of any body point for a joint step dq, by the bound above.
    double displacement_bound(std::span<const double> dq) const;

    //! True when the straight joint-space segment from a to b is free for
    //! certain (not only at sampled states): it advances from a towards b by
    //! steps whose displacement bound stays below the clearance at the state
    //! the step starts from, never by more than max_step in any joint (a
    //! resolution cap, not the guarantee). Both ends are checked. False once
    //! StopWhen says stop (read between steps): not certified.
    bool is_segment_valid(std::span<const double> a, std::span<const double> b,
                          double max_step) const;
    //! The clearance (m) below which is_segment_valid counts a contact as
    //! touching.
    static constexpr double segment_clearance = 1e-5;
    //! The same walk, accepting clearances down to `min_clearance` (> 0).
    bool is_segment_valid(std::span<const double> a, std::span<const double> b, double max_step,
                          double min_clearance) const;

    //! Quick, uncertified segment check for exploration: true when both ends
    //! and the states spaced at most `resolution` apart in every joint along
    //! the segment are valid (`is_valid` only). The states are visited in
    //! bisection order, so a collision in the middle is found early. A thin
    //! obstacle between two sampled states goes unseen: certify what is kept
    //! with `is_segment_valid`. False once StopWhen says stop (read between
    //! states); TarvoxError naming the resolution for more than 1e9 states.
    bool is_segment_valid_sampled(std::span<const double> a, std::span<const double> b,
                                  double resolution) const;
};

}  // namespace tarvox::collision
