import os
import resource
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


@pytest.fixture
def run_limited():
    """Runs code in a fresh interpreter with a time limit and an address-space limit;
    returns the completed process (a crash shows as a negative return code). Under
    AddressSanitizer (libasan preloaded) the address-space limit is left out: the
    sanitizer's shadow memory alone needs far more."""

    def run(code, memory=4 << 30, timeout=120, env=None):
        def limit():
            if "libasan" not in os.environ.get("LD_PRELOAD", ""):
                resource.setrlimit(resource.RLIMIT_AS, (memory, memory))

        return subprocess.run(
            [sys.executable, "-c", code],
            capture_output=True,
            text=True,
            timeout=timeout,
            preexec_fn=limit,
            env={**os.environ, **(env or {})},
        )

    return run
