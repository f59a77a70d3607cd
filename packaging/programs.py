"""The Python programs of packaging/, which have no .py name, as modules: for
another program or a test to call what one of them does. A program's main()
runs only when it is run as a program."""
import importlib.machinery
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.realpath(__file__))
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


def load(name):
    """packaging/NAME as a module."""
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_"), os.path.join(HERE, name))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module
