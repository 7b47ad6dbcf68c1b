"""The example script runs as documented."""

import subprocess
import sys

from conftest import REPOSITORY


def test_digits_to_c_example(tmp_path, pelk_tool):
    result = subprocess.run([sys.executable, str(REPOSITORY / "examples" / "python" / "digits_to_c.py"),
                             str(tmp_path), "--tool", str(pelk_tool), "--epochs", "20"],
                            capture_output=True, text=True, check=True)
    assert "fixed-point test accuracy" in result.stdout
    for name in ("digits.net", "digits_fixed.net", "digits.c", "digits.h", "digits_fixed.c", "digits_fixed.h"):
        assert (tmp_path / name).stat().st_size > 0
