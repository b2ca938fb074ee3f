"""Runs the Python package's tests; reports a skip when numpy is missing."""

import sys
import unittest
from pathlib import Path


def main():
    try:
        import numpy  # noqa: F401
    except ImportError:
        print(f"skipped: {sys.executable} has no numpy (scripts/ensure-deps installs python3-numpy)")
        return 0
    suite = unittest.defaultTestLoader.discover(str(Path(__file__).resolve().parent))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


# Worker processes of the batch tests import this module again as their
# main module; only the real main may run the suite.
if __name__ == "__main__":
    sys.exit(main())
