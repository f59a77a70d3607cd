"""What dpkg knows of the build machine: the Debian package that holds a file,
and a package's architecture."""
import functools
import os
import re
import subprocess

from .error import PapersError


@functools.lru_cache(maxsize=None)
def package_of_file(path):
    """The Debian package that holds the file at PATH, as (NAME, VERSION, SOURCE,
    SOURCE_VERSION), or None; each file is asked of dpkg once, however often it is
    asked here. packaging/linked-in asks the same of the files the link put in."""
    path = os.path.realpath(path)
    # With /lib a link to /usr/lib, dpkg may know the file under either name.
    other = path[4:] if path.startswith("/usr/") else "/usr" + path
    for name in (path, other):
        found = subprocess.run(["dpkg-query", "--search", name], capture_output=True, text=True)
        if found.returncode == 0:
            package = found.stdout.split(":", 1)[0].split(",")[0].strip()
            shown = subprocess.run(
                ["dpkg-query", "--show",
                 "--showformat=${Package} ${Version} ${source:Package} ${source:Version}",
                 package], check=True, capture_output=True, text=True).stdout
            return tuple(shown.split())
    return None


def architecture(name):
    found = subprocess.run(["dpkg-query", "--show", "--showformat=${Architecture}", name],
                           check=True, capture_output=True, text=True).stdout
    if not re.fullmatch(r"[a-z0-9-]+", found):
        raise PapersError(f"dpkg gives {name} no architecture")
    return found
