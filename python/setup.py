"""Builds the C library from this source tree with CMake and ships it in the package.

With TESSARY_SPARSE_LIBRARY set at build time nothing is built: the package then loads
that library at run time (the variable must be set then as well).

There is deliberately no pyproject.toml: pip then builds with the setuptools already
installed (Debian's python3-setuptools) instead of downloading one into an isolated build
environment, so ``pip install ./python`` works without network access.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


class BuildWithLibrary(build_py):
    """build_py plus the shared library, built by CMake (tests and examples off)."""

    def run(self):
        super().run()
        if os.environ.get("TESSARY_SPARSE_LIBRARY"):
            return
        if not os.path.exists(os.path.join(SOURCE, "include", "tessary", "sparse.h")):
            sys.exit(f"{SOURCE} is not the Tessary Sparse source tree; set "
                     "TESSARY_SPARSE_LIBRARY to an installed libtessary_sparse.so instead")
        build = tempfile.mkdtemp(prefix="tessary-sparse-build-")
        try:
            jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 8)))
            subprocess.check_call(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                                   "-DTESSARY_BUILD_TESTS=OFF", "-DTESSARY_BUILD_EXAMPLES=OFF",
                                   "-DTESSARY_BUILD_BENCHMARKS=OFF"])
            subprocess.check_call(["cmake", "--build", build, "--target", "tessary_sparse",
                                   "-j", jobs])
            built = os.path.realpath(os.path.join(build, "libtessary_sparse.so"))
            target = os.path.join(self.build_lib, "tessary_sparse", "libtessary_sparse.so")
            shutil.copyfile(built, target)
        finally:
            shutil.rmtree(build, ignore_errors=True)


class BinaryDistribution(Distribution):
    """The wheel holds a shared library: mark it platform-specific."""

    def has_ext_modules(self):
        return not os.environ.get("TESSARY_SPARSE_LIBRARY")


setup(
    name="tessary_sparse",
    version="0.1.0",
    description="Sparse basic linear algebra: parallel products, concurrent assembly",
    packages=["tessary_sparse"],
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"scipy": ["scipy"]},
    cmdclass={"build_py": BuildWithLibrary},
    distclass=BinaryDistribution,
    zip_safe=False,
)
