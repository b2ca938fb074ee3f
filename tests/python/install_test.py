"""pip install ./python into a fresh virtual environment of the
distribution's interpreter, offline, gives a package that reads a tile with
no environment variable set: the library is built from the checkout's
sources into the package.

Run by ctest; prints "skipped: ..." when venv, pip or cmake is missing."""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# What building the library needs of the checkout.
NEEDED = ["CMakeLists.txt", "cmake", "include", "src", "scripts/morlix.pc.in", "python"]
TILE = ROOT / "tests" / "data" / "real" / "mrx" / "nc-1-0-0-0.mrx"
PROBE = """
import sys, morlix
from morlix import _library
cloud = morlix.read(sys.argv[1])
print(len(cloud), cloud.header.point_count, morlix.__file__, _library.lib()._name)
"""


def missing_tool():
    if shutil.which("cmake") is None:
        return "cmake is not installed"
    for module in ("venv", "ensurepip", "pip", "setuptools", "wheel"):
        if subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True).returncode:
            return f"{sys.executable} has no {module} (scripts/ensure-deps installs python3-venv, python3-pip)"
    return None


def copy_sources(target):
    for name in NEEDED:
        source, destination = ROOT / name, target / name
        destination.parent.mkdir(parents=True, exist_ok=True)
        if source.is_dir():
            shutil.copytree(source, destination, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
        else:
            shutil.copy(source, destination)


def main():
    reason = missing_tool()
    if reason:
        print(f"skipped: {reason}")
        return 0
    with tempfile.TemporaryDirectory(prefix="morlix-install-") as temp:
        temp = Path(temp)
        copy_sources(temp / "checkout")
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("MORLIX_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH", "LD_PRELOAD")}
        environment.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(temp / "venv")], check=True,
                       env=environment)
        python = temp / "venv" / "bin" / "python"
        subprocess.run([str(python), "-m", "pip", "install", "--quiet", "--no-build-isolation",
                        str(temp / "checkout" / "python")], check=True, env=environment, cwd=temp)
        shutil.rmtree(temp / "checkout")  # the installed package must not need it
        run = subprocess.run([str(python), "-c", PROBE, str(TILE)], capture_output=True, text=True,
                             env=environment, cwd=temp)
        if run.returncode != 0:
            print(run.stderr)
            return 1
        points, declared, package, library = run.stdout.split()
        site = str(temp / "venv")
        checks = [(points == declared and int(points) > 0, f"read {points} of {declared} points"),
                  (package.startswith(site), f"the package came from {package}"),
                  (library.startswith(site), f"the library came from {library}")]
        for ok, what in checks:
            print(("ok: " if ok else "FAILED: ") + what)
        return 0 if all(ok for ok, _ in checks) else 1


if __name__ == "__main__":
    sys.exit(main())
