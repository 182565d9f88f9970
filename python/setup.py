# SPDX-License-Identifier: MIT
"""Builds the extension with the project's own CMake build, so that the
module gets the library's compiler flags (the exact arithmetic depends on
them) and nothing is compiled a second way."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    """The version of project() in the top-level CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(bmpscale VERSION ([0-9.]+)", text)
    if not match:
        sys.exit("CMakeLists.txt names no project version")
    return match.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBMPSCALE_BUILD_PYTHON=ON",
            "-DBMPSCALE_BUILD_TESTS=OFF",
            "-DBMPSCALE_GALLERY=OFF",
            "-DBMPSCALE_INSTALL=OFF",
            "-DBUILD_SHARED_LIBS=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(
            ["cmake", "--build", str(build), "--target", "bmpscale_python", "--parallel", jobs],
            check=True,
        )
        built = list((build / "python" / "bmpscale").glob("_bmpscale*.so"))
        if len(built) != 1:
            sys.exit(f"expected one built module in {build}, found {built}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    ext_modules=[Extension("bmpscale._bmpscale", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
