"""Runs the Python package's tests for ctest.

Exit status 77 (reported by ctest as skipped) when this interpreter lacks numpy, scipy or
pytest; pytest's status 5 (nothing collected) is turned into a failure, since it means the
tests were not found rather than passed.
"""
import os
import sys

missing = []
for name in ("numpy", "scipy", "pytest"):
    try:
        __import__(name)
    except ImportError:
        missing.append(name)
if missing:
    print(f"SKIPPED: {sys.executable} lacks {', '.join(missing)}; install python3-numpy, "
          "python3-scipy and python3-pytest to run the Python tests")
    sys.exit(77)

import pytest  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
status = pytest.main(["-q", "-p", "no:cacheprovider", here, *sys.argv[1:]])
if status == pytest.ExitCode.NO_TESTS_COLLECTED:
    print(f"no Python tests were collected in {here}")
    sys.exit(1)
sys.exit(int(status))
