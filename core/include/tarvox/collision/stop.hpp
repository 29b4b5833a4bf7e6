#pragma once

#include <functional>

namespace tarvox::collision {

//! A test that says when the checks of the running call should give up (its
//! budget is spent), installed for the calling thread while the guard lives.
//! Checks that may take long read it between steps of bounded work: the
//! certified and the sampled segment checks between states, a depth map's
//! distance between triangles, a mesh's and a point cloud's between the
//! triangles and cells they measure. Once it says stop, they answer at once and on
//! the safe side ("not free", a clearance of zero); the caller, which reads
//! the same budget, discards the answer.
//!
//! The checker interface stays free of planning's clock this way, and every
//! checker (wrappers included) reads the test of the call it runs in.
//! The test runs at the first reading and then at every kStride-th one (the
//! checks between are bounded work too); once it says stop, every reading
//! says so. Guards nest: the innermost one is read, and the one before it is
//! back when it ends.
class StopWhen {
public:
    explicit StopWhen(std::function<bool()> test);
    ~StopWhen();
    StopWhen(const StopWhen&) = delete;
    StopWhen& operator=(const StopWhen&) = delete;

    //! True when a guard is installed on this thread and its test says stop.
    static bool requested();

    static constexpr unsigned kStride = 8;

private:
    std::function<bool()> test_;
    StopWhen* previous_;
    unsigned calls_{0};
    bool stopped_{false};
};

}  // namespace tarvox::collision
