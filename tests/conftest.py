import os
import subprocess
import sys

import pytest

# The test-only extension that throws native errors lives in the build tree.
_testing_path = os.environ.get("TARVOX_TESTING_PATH")
if _testing_path:
    sys.path.insert(0, _testing_path)


@pytest.fixture
def run_python():
    """Runs code in a fresh interpreter; returns the completed process."""

    def run(code, env=None, executable=sys.executable, timeout=60, args=()):
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        return subprocess.run(
            [executable, "-c", code, *args], capture_output=True, env=full_env, timeout=timeout
        )

    return run
