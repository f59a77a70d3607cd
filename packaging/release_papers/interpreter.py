"""Debian's Python, which has python-debian: the record is written and read with
it, and a program or test that imports these papers runs under it."""
import os
import sys

DEBIAN_PYTHON = "/usr/bin/python3"


def with_debian_python():
    """Runs the calling program again with Debian's Python when another one (a
    venv's, pyenv's, first on PATH) has no python-debian, Debian's module for
    its own Python; or says which it needs."""
    try:
        import debian  # noqa: F401
    except ImportError:
        if (os.path.exists(DEBIAN_PYTHON)
                and os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON)):
            os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON, *sys.argv])
        sys.exit(f"{sys.argv[0]} needs {DEBIAN_PYTHON} with python3-debian "
                 "(script/bootstrap plain installs it)")
