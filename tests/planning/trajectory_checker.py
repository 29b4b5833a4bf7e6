"""One checker for every planned trajectory, written from the limits alone (numpy),
independent of the core's own validation."""

import numpy as np

RELATIVE = 1e-6  # slack on a limit for rounding in the differences


def limits_of(robots):
    """Concatenated limits of the robots, in the order given."""
    keys = ("min_position", "max_position", "max_velocity", "max_acceleration", "max_jerk")
    return {
        key: np.concatenate([np.asarray(getattr(r, key), float) for r in robots]) for key in keys
    }


def check_trajectory(trajectory, delta_time, start, goal, limits, environment=None, between=3):
    """Asserts: times from 0 by delta_time (last step at most delta_time), exact ends,
    positions within bounds, velocities/accelerations/jerks within their limits by
    divided differences of the positions, and (with an environment) no collision at
    any sample nor at `between` interpolated states between two samples."""
    t = np.asarray(trajectory.times, float)
    p = np.asarray(trajectory.positions, float)
    assert t.ndim == 1 and len(t) >= 2 and p.shape == (len(t), len(start))
    assert np.all(np.isfinite(p))
    assert t[0] == 0.0
    steps = np.diff(t)
    np.testing.assert_allclose(steps[:-1], delta_time, rtol=1e-9, atol=1e-12)
    assert 0.0 < steps[-1] <= delta_time * (1 + 1e-9)
    assert list(p[0]) == list(start)
    assert list(p[-1]) == list(goal)
    assert trajectory.duration == t[-1]

    assert np.all(p >= limits["min_position"] - 1e-9)
    assert np.all(p <= limits["max_position"] + 1e-9)
    # Newton divided differences: k! f[t_i..t_i+k] lies within the range of the k-th
    # derivative over [t_i, t_i+k], so each is bounded by that derivative's limit.
    d1 = np.diff(p, axis=0) / steps[:, None]
    d2 = 2 * np.diff(d1, axis=0) / (t[2:] - t[:-2])[:, None]
    d3 = 3 * np.diff(d2, axis=0) / (t[3:] - t[:-3])[:, None]
    for name, diff in (("max_velocity", d1), ("max_acceleration", d2), ("max_jerk", d3)):
        bound = limits[name] * (1 + RELATIVE) + 1e-9
        worst = np.max(np.abs(diff) / bound)
        assert worst <= 1.0, f"{name} exceeded by a factor {worst:.6f}"

    if environment is not None:
        for q in p:
            assert not environment.check_collision(list(q))
        for k in range(len(t) - 1):
            for i in range(1, between + 1):
                state = trajectory.at_time(t[k] + steps[k] * i / (between + 1))
                assert not environment.check_collision(list(state[0]))
    return {"duration": t[-1], "peak_velocity": np.max(np.abs(d1), axis=0)}
