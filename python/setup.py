"""Builds the pelk C library with CMake and bundles its two optimised shared
libraries into the package (pelk/_lib), so that an installed pelk needs nothing
but NumPy at run time.

PELK_LIBRARY_DIR=DIR takes the libraries from an existing build directory
instead of building them; PELK_CMAKE_BUILD_DIR chooses where CMake builds
(default: build-python in the repository).
"""

import os
import shutil
import subprocess
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parent
LIBRARIES = ("libpelkdoubleMT.so", "libpelkfixedMT.so")


def built_libraries():
    given = os.environ.get("PELK_LIBRARY_DIR")
    if given:
        return Path(given)
    if not (REPOSITORY / "CMakeLists.txt").exists():
        raise SystemExit("pelk: the C library's sources are not beside python/; set PELK_LIBRARY_DIR to a build")
    build = Path(os.environ.get("PELK_CMAKE_BUILD_DIR", REPOSITORY / "build-python"))
    jobs = str(os.cpu_count() or 2)
    subprocess.check_call(["cmake", "-S", str(REPOSITORY), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                           "-DPELK_BUILD_TESTS=OFF", "-DPELK_BUILD_EXAMPLES=OFF"])
    subprocess.check_call(["cmake", "--build", str(build), "-j", jobs, "--target", "pelkdoubleMT",
                           "pelkfixedMT"])
    return build


class BuildWithLibraries(build_py):
    def run(self):
        super().run()
        source = built_libraries()
        target = Path(self.build_lib) / "pelk" / "_lib"
        target.mkdir(parents=True, exist_ok=True)
        for name in LIBRARIES:
            # The real file behind the symbolic links, under the name the
            # package opens.
            shutil.copyfile((source / name).resolve(), target / name)


try:
    from wheel.bdist_wheel import bdist_wheel

    class PlatformWheel(bdist_wheel):
        # The wheel carries native libraries: tag it for this platform.
        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

    commands = {"build_py": BuildWithLibraries, "bdist_wheel": PlatformWheel}
except ImportError:
    commands = {"build_py": BuildWithLibraries}

setup(cmdclass=commands)
