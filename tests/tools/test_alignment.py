"""The data tool lines public arm models up with our chains the right way round.

An arm turned half a turn at its base, with one joint negated and the next offset by
pi, reproduces the flange and the outer links but mirrors the inner ones: such a fit
must never be taken where the identity fits, nor where the joint limits say otherwise.
"""

import sys
from pathlib import Path

import numpy as np
import pytest

# the data tool runs in the benchmark environment (requirements-bench.txt)
pytest.importorskip("scipy")

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "collision_geometry"))
import models as M  # noqa: E402


def chain(name):
    return M.Chain.from_entry(M.load_catalogue()[name])


def negated_joint_model(ch, joint, limits):
    """A public model of our arm whose joint `joint` turns the other way."""
    sign = np.ones(ch.dof)
    sign[joint] = -1
    pm = M.PublicModel(source="negated", dof=ch.dof, _fk=lambda qm: ch.frames(sign * qm))
    pm.limits = limits
    return pm


@pytest.mark.parametrize(
    "limits, refused",
    [
        # its limits are ours negated: a real convention of the model, taken
        ("mapped", False),
        # its limits are ours as they stand: the negated joint is a mirror, refused
        ("ours", True),
    ],
)
def test_a_negated_joint_is_taken_only_where_the_limits_agree(limits, refused):
    ch = chain("UfactoryXArm7")
    lims = [(lo, hi) for lo, hi in zip(ch.lower, ch.upper)]
    if limits == "mapped":
        lims[1] = (-ch.upper[1], -ch.lower[1])
    pm = negated_joint_model(ch, 1, lims)
    if refused:
        with pytest.raises(ValueError, match="refused a mirrored fit.*joint 2's limits"):
            M.align(ch, pm)
    else:
        al = M.align(ch, pm)
        assert al.sign.tolist() == [1, -1, 1, 1, 1, 1, 1]
        assert not al.offset.any() and al.residual < M.FIT_TOLERANCE


def test_the_identity_is_taken_where_it_fits():
    ch = chain("FrankaPanda")
    pm = M.PublicModel(source="ours", dof=ch.dof, _fk=ch.frames)
    pm.limits = [(lo, hi) for lo, hi in zip(ch.lower, ch.upper)]
    al = M.align(ch, pm)
    assert al.identity and al.residual < 1e-6


def test_the_xarm7_is_aligned_without_a_turn_sign_or_offset():
    # its public model also fits turned half a turn with joint 2 negated and joint 3
    # offset by pi; only the identity turns the base and links 1 and 2 the real way
    pytest.importorskip("trimesh")
    ch = chain("UfactoryXArm7")
    al = M.align(ch, M.load_public("UfactoryXArm7"))
    assert al.turn == 0.0
    assert al.sign.tolist() == [1] * 7
    assert al.offset.tolist() == [0.0] * 7
    assert al.residual < M.FIT_TOLERANCE
