# The release archive and the Debian package, both made from the install rules:
# `cpack --preset default`, or the "package" workflow preset.

set(CPACK_PACKAGE_NAME ahoj)
set(CPACK_PACKAGE_VENDOR "the ahoj authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write a greeting to standard output")
set(CPACK_PACKAGE_DESCRIPTION
    "ahoj writes one line, 'Ahoj svet!' and a line feed, to standard output and\n"
    "exits with status 0, or 1 when the line could not be written. It reads no\n"
    "argument, environment variable, input or file. The executable is statically\n"
    "linked and needs no shared library.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${AHOJ_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/packaging/cpack-options.cmake")
include(CPack)
