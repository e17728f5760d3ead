"""Builds and installs the quellmix Python module from this tree, offline:

    python3 -m venv --system-site-packages .venv && .venv/bin/pip install --no-build-isolation .

The extension is built by the project's CMake (target _quellmix, in build-python/cmake) with Debian's
compilers, pybind11 and setuptools; nothing is fetched. Run scripts/install-deps first on a fresh
machine."""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = os.path.dirname(os.path.abspath(__file__))


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures the project with CMake and builds only the extension module."""

    def build_extension(self, ext):
        build = os.path.join(SOURCE, "build-python", "cmake")
        jobs = os.environ.get("QUELLMIX_BUILD_JOBS", str(os.cpu_count() or 1))
        subprocess.check_call(["cmake", "-G", "Ninja", "-Wno-dev", "-S", SOURCE, "-B", build,
                               "-DPYTHON_EXECUTABLE=" + sys.executable, "-DTARNELLA_BENCH=OFF"])
        subprocess.check_call(["cmake", "--build", build, "-j", jobs, "--target", "_quellmix"])
        built = [f for f in os.listdir(os.path.join(build, "python", "quellmix")) if f.startswith("_quellmix")
                 and f.endswith(".so")]
        if not built:
            raise RuntimeError("CMake built no _quellmix module in " + build)
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(build, "python", "quellmix", built[0]), target)


setup(
    name="quellmix",
    version="0.1.0",
    description="Data set summaries by greedy facility location and its relatives, over NumPy and SciPy data",
    package_dir={"": "python"},
    packages=["quellmix"],
    ext_modules=[CMakeExtension("quellmix._quellmix")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-python"}},
    python_requires=">=3.9",
    install_requires=[],
    zip_safe=False,
)
