"""Builds libmorlix with CMake from the sources of the checkout that holds
this package, and puts it into the package beside the Python files, so that
`import morlix` finds it with nothing set.

    pip install --no-build-isolation ./python

(--no-build-isolation: pip uses the setuptools already installed, as on a
machine without network access.) The metadata is in pyproject.toml.
CMAKE_BUILD_PARALLEL_LEVEL sets the compile jobs (default 4).
"""

import os
import shutil
import subprocess
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

SOURCES = Path(__file__).resolve().parent.parent
LIBRARY_NAME = "libmorlix.so.3"


class BuildPyWithLibrary(build_py):
    """The package's Python files and the library built for it."""

    def run(self):
        super().run()
        if not (SOURCES / "CMakeLists.txt").exists() or not (SOURCES / "src").is_dir():
            raise SystemExit(f"the library's sources are not beside this package (no {SOURCES / 'CMakeLists.txt'});"
                             " install from the checkout: pip install --no-build-isolation ./python")
        build = Path(self.get_finalized_command("build").build_temp).resolve() / "libmorlix"
        configure = ["cmake", "-S", str(SOURCES), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DMORLIX_BUILD_TESTS=OFF", "-DMORLIX_BUILD_TOOLS=OFF", "-DMORLIX_BUILD_EXAMPLES=OFF"]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "morlix", "-j", jobs], check=True)
        target = Path(self.build_lib) / "morlix" / LIBRARY_NAME
        shutil.copyfile((build / LIBRARY_NAME).resolve(), target)
        target.chmod(0o755)


class BinaryDistribution(Distribution):
    """The package holds a compiled library: its wheel is for this platform."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildPyWithLibrary}, distclass=BinaryDistribution)
