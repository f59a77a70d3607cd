# Installing, so that it can be undone: ahoj_install(DESTINATION dir ...) is
# install(... DESTINATION dir ...), but it first records, in
# install_directories.txt, each directory on the way to dir that does not exist
# yet and so is about to be created. Each rule records its own directories just
# before it runs, so the order of the rules does not matter; the install's
# DESTDIR goes to install_destdir.txt once the whole install has run, since
# install_manifest.txt lists the paths without it. The target "uninstall"
# undoes the last install of this build tree (cmake/scripts/uninstall.cmake).

function(ahoj_install)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "DESTINATION;COMPONENT" "")
    set(component)
    if(arg_COMPONENT)
        set(component COMPONENT "${arg_COMPONENT}")
    endif()
    set(record "${PROJECT_BINARY_DIR}/install_directories.txt")
    set(destdir_record "${PROJECT_BINARY_DIR}/install_destdir.txt")
    install(CODE "
        # A relative DESTDIR would be another place for the uninstall, which
        # runs in the build tree; a slash at its end, another spelling.
        string(REGEX REPLACE \"/+\$\" \"\" destdir \"\$ENV{DESTDIR}\")
        if(NOT destdir STREQUAL \"\" AND NOT IS_ABSOLUTE \"\${destdir}\")
            message(FATAL_ERROR \"DESTDIR=\$ENV{DESTDIR} is relative: give it as an absolute path\")
        endif()
        set(path \"\${destdir}\${CMAKE_INSTALL_PREFIX}/${arg_DESTINATION}\")
        set(created)
        while(NOT path STREQUAL \"\" AND NOT EXISTS \"\${path}\")
            list(APPEND created \"\${path}\")
            get_filename_component(path \"\${path}\" DIRECTORY)
        endwhile()
        # The first rule of an install starts the records afresh; its DESTDIR
        # is recorded only once the whole install has run (the last rule).
        if(NOT CMAKE_INSTALL_MANIFEST_FILES AND NOT AHOJ_RECORD_STARTED)
            set(AHOJ_RECORD_STARTED TRUE)
            file(WRITE \"${record}\" \"\")
            file(REMOVE \"${destdir_record}\")
        endif()
        foreach(dir IN LISTS created)
            file(APPEND \"${record}\" \"\${dir}\\n\")
        endforeach()" ${component})
    install(${arg_UNPARSED_ARGUMENTS} DESTINATION "${arg_DESTINATION}" ${component})
endfunction()

# The last rule of the whole install, after every other: install_manifest.txt
# is written only when a whole install succeeds, so DESTDIR is recorded only
# then too, and not for an install of one component, which writes another
# manifest. Without the record, the uninstall refuses.
function(_ahoj_record_destdir)
    install(CODE "
        if(NOT CMAKE_INSTALL_COMPONENT)
            string(REGEX REPLACE \"/+\$\" \"\" destdir \"\$ENV{DESTDIR}\")
            file(WRITE \"${PROJECT_BINARY_DIR}/install_destdir.txt\" \"\${destdir}\")
        endif()" ALL_COMPONENTS)
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _ahoj_record_destdir)

add_custom_target(uninstall
    COMMAND "${CMAKE_COMMAND}" "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
            -P "${PROJECT_SOURCE_DIR}/cmake/scripts/uninstall.cmake"
    VERBATIM)
