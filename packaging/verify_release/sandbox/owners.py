"""Whose the rebuild's files and processes are: nobody's, where the caller is root."""

# Whom root's rebuilds run as: no file outside the sandbox is theirs to write.
NOBODY = 65534
