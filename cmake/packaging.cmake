# The release: the Debian package, the source RPM and the RPM, the archive and
# the container image, with their checksums and a record of how they were built, all in
# build/…/release/ by the target "packages" (the "package" workflow preset).
# They come out byte for byte the same wherever they are built. They ship the
# musl build, and their documents describe it: another build makes none.
if(NOT AHOJ_LIBC STREQUAL "musl")
    return()
endif()

# Every program whose output ends up in the release, for the build record.
find_program(TAR_EXECUTABLE tar REQUIRED)
find_program(DPKG_DEB_EXECUTABLE dpkg-deb)
find_program(GIT_EXECUTABLE git)
find_program(RPMBUILD_EXECUTABLE rpmbuild)
find_program(LINKER_EXECUTABLE "ld.${AHOJ_LINKER}" ld)
foreach(program IN ITEMS cc1plus collect2 as)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-prog-name=${program}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    find_program(path_of_${program} "${path}")
    list(APPEND compiler_parts "${path_of_${program}}")
endforeach()
# Python's module for Debian's files writes the notices and reads the copyright
# files; its package is found by one of its files.
execute_process(COMMAND "${AHOJ_PYTHON}" -c "import debian.copyright; print(debian.copyright.__file__)"
    OUTPUT_VARIABLE python_debian OUTPUT_STRIP_TRAILING_WHITESPACE)
set(tools "${CMAKE_CXX_COMPILER}" ${compiler_parts} "${LINKER_EXECUTABLE}" "${CMAKE_STRIP}"
    "${CMAKE_OBJCOPY}" "${GZIP_EXECUTABLE}" "${TAR_EXECUTABLE}" "${DPKG_DEB_EXECUTABLE}"
    "${GIT_EXECUTABLE}" "${RPMBUILD_EXECUTABLE}" "${CMAKE_COMMAND}" "${AHOJ_PYTHON}"
    "${python_debian}")
# The settings that reach the bytes, with the values that the project's release
# takes (packaging/release-settings): the build record keeps them,
# packaging/verify-release rebuilds with them, and a build with any other value
# makes no release.
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/release-settings" allowed REGEX "^[A-Z_]+=")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/packaging/release-settings")
set(names ${allowed})
list(TRANSFORM names REPLACE "=.*" "")
list(REMOVE_DUPLICATES names)
set(settings)
set(refusal)
foreach(name IN LISTS names)
    if(name MATCHES "^CMAKE_CXX_(COMPILER|LINKER)_LAUNCHER$")
        # The target's, which the environment variable of that name also sets.
        string(REPLACE "CMAKE_" "" property "${name}")
        get_target_property(value ahoj ${property})
        if(NOT value)
            set(value "")
        endif()
    else()
        set(value "${${name}}")
    endif()
    if(value MATCHES "-NOTFOUND$")
        set(refusal "no release: ${name} is not found: script/bootstrap package installs it")
    endif()
    # One element, whatever it holds, as verify-release will read it.
    string(REPLACE ";" "\\;" value "${value}")
    list(APPEND settings "${name}=${value}")
endforeach()
# Whether the release takes them is verify-release's rule, the same for both.
if(NOT refusal)
    execute_process(
        COMMAND "${AHOJ_PYTHON}" "${PROJECT_SOURCE_DIR}/packaging/verify-release"
                --check-settings ${settings}
        RESULT_VARIABLE status OUTPUT_VARIABLE refused OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
        string(REPLACE "\n" " / " refused "${refused}")
        set(refusal "no release: ${refused} (packaging/release-settings)")
    endif()
endif()
if(refusal)
    message(STATUS "${refusal}")
endif()
set(AHOJ_SOURCE_ARCHIVE "" CACHE FILEPATH
    "Source archive of the release, when building from one rather than from a git checkout")

set(AHOJ_RELEASE_DIR "${PROJECT_BINARY_DIR}/release")
if(refusal)
    add_custom_target(packages
        COMMAND "${CMAKE_COMMAND}" -E echo "${refusal}"
        COMMAND "${CMAKE_COMMAND}" -E false
        VERBATIM)
    return()
endif()
# The build credits a linked-in file that packaging/linked-sources does not
# list with all its package's notices, and warns; the release takes none.
add_custom_target(packages
    COMMAND "${AHOJ_PYTHON}" "${PROJECT_SOURCE_DIR}/packaging/linked-in" --release
            "${PROJECT_BINARY_DIR}/ahoj.map" "${PROJECT_SOURCE_DIR}"
            "${PROJECT_BINARY_DIR}/release-notices"
    COMMAND "${CMAKE_COMMAND}"
        "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
        "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
        "-DRELEASE_DIR=${AHOJ_RELEASE_DIR}"
        "-DVERSION=${PROJECT_VERSION}"
        "-DSOURCE_DATE_EPOCH=${AHOJ_SOURCE_DATE_EPOCH}"
        "-DMAINTAINER=${AHOJ_MAINTAINER}"
        "-DSUMMARY=${PROJECT_DESCRIPTION}"
        "-DDESCRIPTION=${AHOJ_DESCRIPTION}"
        "-DSETTINGS=${settings}"
        "-DTOOLS=${tools}"
        "-DGIT=${GIT_EXECUTABLE}" "-DTAR=${TAR_EXECUTABLE}" "-DGZIP=${GZIP_EXECUTABLE}"
        "-DDPKG_DEB=${DPKG_DEB_EXECUTABLE}" "-DRPMBUILD=${RPMBUILD_EXECUTABLE}"
        "-DPYTHON=${AHOJ_PYTHON}" "-DNOTICES_DIR=${AHOJ_NOTICES_DIR}"
        "-DSOURCE_ARCHIVE=${AHOJ_SOURCE_ARCHIVE}"
        -P "${PROJECT_SOURCE_DIR}/packaging/make-packages.cmake"
    DEPENDS ahoj gzip_ahoj.1 gzip_changelog notices
    VERBATIM)
