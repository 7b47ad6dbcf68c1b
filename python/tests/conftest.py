import os
import shutil
from pathlib import Path

import pytest

REPOSITORY = Path(__file__).resolve().parents[2]
DATASETS = REPOSITORY / "datasets"


@pytest.fixture(scope="session")
def datasets():
    return DATASETS


def _tool(name):
    """The pelk command-line tool of a build directory: PELK_TOOL_DIR, else
    the repository's build/tools."""
    directory = Path(os.environ.get("PELK_TOOL_DIR", REPOSITORY / "build" / "tools"))
    path = directory / name
    return path if path.exists() else None


@pytest.fixture(scope="session")
def pelk_tool():
    path = _tool("pelk")
    if path is None:
        pytest.skip("the pelk tool is not built (cmake --build build), or set PELK_TOOL_DIR")
    return path


@pytest.fixture(scope="session")
def pelk_fixed_tool():
    path = _tool("pelk-fixed")
    if path is None:
        pytest.skip("the pelk-fixed tool is not built")
    return path


@pytest.fixture(scope="session")
def c_compiler():
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler")
    return compiler
