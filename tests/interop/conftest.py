"""The interop suite: tables written by the reclib command read by the programs people use, and
tables those programs write read by reclib and the Python package. Every test compares value by
value with the source; each peer convention that is normalised is said where it is."""
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))


def _tool(name):
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"{name} is not installed (tools/packages/interop.txt)")
    return path


@pytest.fixture(scope="session")
def reclib_cli():
    path = os.environ.get("RECLIB_CLI")
    if not path:
        pytest.skip("RECLIB_CLI names the reclib command (set by ctest)")
    return path


@pytest.fixture(scope="session")
def tool():
    return _tool


@pytest.fixture(scope="session")
def run():
    def run(*args, cwd=None, check=True, env=None):
        p = subprocess.run([str(a) for a in args], cwd=cwd, capture_output=True, env=env)
        if check and p.returncode != 0:
            raise AssertionError(f"{args} failed ({p.returncode}):\n{p.stderr.decode(errors='replace')}")
        return p
    return run
