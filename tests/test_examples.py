import pathlib
import subprocess
import sys

EXAMPLES = sorted((pathlib.Path(__file__).parents[1] / "examples").glob("*.py"))


def test_examples_run():
    assert EXAMPLES
    for example in EXAMPLES:
        out = subprocess.run(
            [sys.executable, str(example)], capture_output=True, text=True, timeout=120
        )
        assert out.returncode == 0, f"{example.name}:\n{out.stderr}"
        assert out.stdout.strip()
