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
ahoj_install(FILES README.md packaging/copyright DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# The documents that the README links to, where its links lead.
ahoj_install(FILES docs/benchmark.md docs/builds.md docs/development.md docs/packaging.md
             docs/startup.svg DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs")
