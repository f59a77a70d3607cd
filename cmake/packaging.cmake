# The release archive and the Debian package, both made from the install rules
# by packaging/make-packages.cmake: the target "packages", or the "package"
# workflow preset. They come out byte for byte the same wherever they are built.

set(AHOJ_DEB "${PROJECT_BINARY_DIR}/ahoj_${PROJECT_VERSION}_amd64.deb")
set(AHOJ_TGZ "${PROJECT_BINARY_DIR}/ahoj-${PROJECT_VERSION}-Linux.tar.gz")
add_custom_target(packages
    COMMAND "${CMAKE_COMMAND}"
        "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
        "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
        "-DVERSION=${PROJECT_VERSION}"
        "-DSOURCE_DATE_EPOCH=${AHOJ_SOURCE_DATE_EPOCH}"
        "-DMAINTAINER=${AHOJ_MAINTAINER}"
        "-DSUMMARY=${PROJECT_DESCRIPTION}"
        "-DDESCRIPTION=${AHOJ_DESCRIPTION}"
        "-DDEB=${AHOJ_DEB}"
        "-DTGZ=${AHOJ_TGZ}"
        -P "${PROJECT_SOURCE_DIR}/packaging/make-packages.cmake"
    BYPRODUCTS "${AHOJ_DEB}" "${AHOJ_TGZ}"
    DEPENDS ahoj gzip_ahoj.1 gzip_changelog
    VERBATIM)
