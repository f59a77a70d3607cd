# The manual page and the documents that are installed with the program.
# Debian wants pages and changelogs compressed with gzip -9n; -n keeps the file
# name and time stamp out, so the result is the same on every build.

find_program(GZIP_EXECUTABLE gzip REQUIRED)

function(ahoj_install_gzipped source destination)
    get_filename_component(name "${source}" NAME)
    set(compressed "${PROJECT_BINARY_DIR}/gz/${name}.gz")
    add_custom_command(
        OUTPUT "${compressed}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/gz"
        COMMAND "${GZIP_EXECUTABLE}" -9n -c "${source}" > "${compressed}"
        DEPENDS "${source}"
        VERBATIM)
    add_custom_target(gzip_${name} ALL DEPENDS "${compressed}")
    ahoj_install(FILES "${compressed}" DESTINATION "${destination}")
endfunction()

configure_file(man/ahoj.1.in ahoj.1 @ONLY)
configure_file(packaging/changelog.in changelog @ONLY)
ahoj_install_gzipped("${PROJECT_BINARY_DIR}/ahoj.1" "${CMAKE_INSTALL_MANDIR}/man1")
ahoj_install_gzipped("${PROJECT_BINARY_DIR}/changelog" "${CMAKE_INSTALL_DOCDIR}")
ahoj_install(FILES README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The notices: on musl, of exactly what the link put in (packaging/linked-in),
# with the full text of each licence they name, for the packages.
if(AHOJ_LIBC STREQUAL "musl")
    execute_process(COMMAND "${AHOJ_PYTHON}" -c "import debian.copyright"
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${AHOJ_PYTHON} has no module debian: script/bootstrap plain installs python3-debian")
    endif()
    set(AHOJ_NOTICES_DIR "${PROJECT_BINARY_DIR}/notices")
    add_custom_command(
        OUTPUT "${AHOJ_NOTICES_DIR}/copyright" "${AHOJ_NOTICES_DIR}/linked-in.json"
        COMMAND "${CMAKE_COMMAND}" -E rm -rf "${AHOJ_NOTICES_DIR}"
        COMMAND "${AHOJ_PYTHON}" "${PROJECT_SOURCE_DIR}/packaging/linked-in"
                "${PROJECT_BINARY_DIR}/ahoj.map" "${PROJECT_SOURCE_DIR}" "${AHOJ_NOTICES_DIR}"
        DEPENDS ahoj packaging/linked-in packaging/release_papers/dpkg.py
                packaging/linked-sources packaging/copyright
                LICENSES/MIT.txt .reuse/dep5
        VERBATIM)
    add_custom_target(notices ALL DEPENDS "${AHOJ_NOTICES_DIR}/copyright")
    ahoj_install(FILES "${AHOJ_NOTICES_DIR}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
else()
    ahoj_install(FILES packaging/copyright DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()
# The documents that the README links to, where its links lead.
ahoj_install(FILES docs/benchmark.md docs/builds.md docs/checking.md docs/contract.md
             docs/development.md docs/install.md docs/packaging.md docs/papers.md
             docs/rebuilding.md docs/releasing.md docs/verifier.md docs/startup.svg
             DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs")
