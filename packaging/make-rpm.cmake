# make_rpm(WORK DIR SOURCE_DIR DIR BUILD_DIR DIR RELEASE_DIR DIR SOURCE_ARCHIVE NAME
#          VERSION V SUMMARY TEXT LONG_DESCRIPTION TEXT MAINTAINER TEXT
#          BUILT_USING TEXT RPMBUILD PATH EPOCH SECONDS RPM NAME SRPM NAME)
# The source RPM, SRPM in RELEASE_DIR, of the source archive and
# packaging/ahoj.spec.in filled in, and the RPM, RPM there, that rpmbuild
# --rebuild makes of it: its %build is the project's release build. rpmbuild
# names the two itself, and they must be the names given. Every time is SOURCE_DATE_EPOCH; the build
# host is a fixed name; the build path and user stay out of both.

function(make_rpm)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "WORK;SOURCE_DIR;BUILD_DIR;RELEASE_DIR;SOURCE_ARCHIVE;VERSION;SUMMARY;LONG_DESCRIPTION;MAINTAINER;BUILT_USING;RPMBUILD;EPOCH;RPM;SRPM" "")
    set(work "${arg_WORK}")
    set(SOURCE_DIR "${arg_SOURCE_DIR}")
    set(BUILD_DIR "${arg_BUILD_DIR}")
    set(RELEASE_DIR "${arg_RELEASE_DIR}")
    set(source_archive "${arg_SOURCE_ARCHIVE}")
    set(VERSION "${arg_VERSION}")
    set(SUMMARY "${arg_SUMMARY}")
    set(long_description "${arg_LONG_DESCRIPTION}")
    set(MAINTAINER "${arg_MAINTAINER}")
    set(built_using "${arg_BUILT_USING}")
    set(RPMBUILD "${arg_RPMBUILD}")
    set(SOURCE_DATE_EPOCH "${arg_EPOCH}")

    set(rpm_work "${work}/rpm")
    file(REMOVE_RECURSE "${rpm_work}")
    file(MAKE_DIRECTORY "${rpm_work}/top/SOURCES")
    file(COPY_FILE "${RELEASE_DIR}/${source_archive}" "${rpm_work}/top/SOURCES/${source_archive}")

    # RPM's summary starts with a capital; its description is the same paragraph.
    string(SUBSTRING "${SUMMARY}" 0 1 first)
    string(SUBSTRING "${SUMMARY}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    set(RPM_SUMMARY "${first}${rest}")
    string(REPLACE "\n " "\n" RPM_DESCRIPTION "${long_description}")
    string(STRIP "${RPM_DESCRIPTION}" RPM_DESCRIPTION)

    # The change log, from the Debian one, read by python-debian's parser.
    execute_process(
        COMMAND "${PYTHON}" "${SOURCE_DIR}/packaging/make-papers" rpm-changelog
                "${BUILD_DIR}/changelog"
        OUTPUT_VARIABLE RPM_CHANGELOG OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    # Fedora's guidelines ask a package that carries a library inside it to say so,
    # with the library's upstream version: the Debian version without its revision.
    if(NOT built_using MATCHES "(^|, )musl \\(= ([^-)]+)-[^)]+\\)")
        message(FATAL_ERROR "Static-Built-Using names no musl: '${built_using}'")
    endif()
    set(RPM_BUNDLED_MUSL "${CMAKE_MATCH_2}")
    # rpmbuild expands macros in every tag and in the change log, %(…) by running
    # it: what comes from a setting or the change log is kept as text.
    string(REPLACE "%" "%%" RPM_CHANGELOG "${RPM_CHANGELOG}")
    string(REPLACE "%" "%%" RPM_PACKAGER "${MAINTAINER}")
    # In the build's shell command too, where it stands in single quotes.
    string(REPLACE "'" "'\\''" RPM_MAINTAINER_ARGUMENT "${RPM_PACKAGER}")
    set(SOURCE_ARCHIVE "${source_archive}")
    configure_file("${SOURCE_DIR}/packaging/ahoj.spec.in" "${rpm_work}/ahoj.spec" @ONLY)

    set(rpm_options --define "_topdir ${rpm_work}/top")
    # The source RPM keeps its files' times and modes, which clamp_mtime and
    # %defattr do not reach.
    file(CHMOD "${rpm_work}/ahoj.spec" "${rpm_work}/top/SOURCES/${source_archive}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    run(touch -d "@${SOURCE_DATE_EPOCH}" "${rpm_work}/ahoj.spec"
        "${rpm_work}/top/SOURCES/${source_archive}")
    # Its files are root's whoever builds, as the binary RPM's are through %defattr.
    run("${RPMBUILD}" -bs --quiet ${rpm_options} --define "_srcdefattr (-,root,root)"
        "${rpm_work}/ahoj.spec")
    set(srpm "${arg_SRPM}")
    rpmbuild_made("${rpm_work}/top/SRPMS" "${srpm}")
    file(COPY_FILE "${rpm_work}/top/SRPMS/${srpm}" "${RELEASE_DIR}/${srpm}")
    # The build inside sees the environment of a clean one: no CMake, compiler or
    # preset setting of this build's caller.
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env --unset=CMAKE_BUILD_PARALLEL_LEVEL --unset=CMAKE_GENERATOR
                --unset=CXX --unset=CC "${RPMBUILD}" --rebuild --quiet ${rpm_options} "${RELEASE_DIR}/${srpm}"
        OUTPUT_VARIABLE rpmbuild_log ERROR_VARIABLE rpmbuild_log RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "rpmbuild --rebuild ${srpm} failed:\n${rpmbuild_log}")
    endif()
    rpmbuild_made("${rpm_work}/top/RPMS/x86_64" "${arg_RPM}")
    file(COPY_FILE "${rpm_work}/top/RPMS/x86_64/${arg_RPM}" "${RELEASE_DIR}/${arg_RPM}")
endfunction()

# rpmbuild made one file in DIR, named NAME as the release names it.
function(rpmbuild_made dir name)
    file(GLOB made RELATIVE "${dir}" "${dir}/*")
    if(NOT made STREQUAL name)
        message(FATAL_ERROR "rpmbuild made ${made} in ${dir}, but packaging/artefacts names "
            "it ${name}")
    endif()
endfunction()
