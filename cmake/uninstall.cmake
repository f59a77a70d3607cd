# Installing, so that it can be undone: ahoj_install(DESTINATION dir ...) is
# install(... DESTINATION dir ...), but it first records, in
# install_directories.txt, each directory on the way to dir that does not exist
# yet and so is about to be created. Each rule records its own directories just
# before it runs, so the order of the rules does not matter; the first also
# records the install's DESTDIR in install_destdir.txt, since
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
        set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${arg_DESTINATION}\")
        set(created)
        while(NOT EXISTS \"\${path}\")
            list(APPEND created \"\${path}\")
            get_filename_component(path \"\${path}\" DIRECTORY)
        endwhile()
        # The first rule of an install starts the record afresh.
        if(NOT CMAKE_INSTALL_MANIFEST_FILES AND NOT AHOJ_RECORD_STARTED)
            set(AHOJ_RECORD_STARTED TRUE)
            file(WRITE \"${record}\" \"\")
            file(WRITE \"${destdir_record}\" \"\$ENV{DESTDIR}\")
        endif()
        foreach(dir IN LISTS created)
            file(APPEND \"${record}\" \"\${dir}\\n\")
        endforeach()" ${component})
    install(${arg_UNPARSED_ARGUMENTS} DESTINATION "${arg_DESTINATION}" ${component})
endfunction()

add_custom_target(uninstall
    COMMAND "${CMAKE_COMMAND}" "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
            -P "${PROJECT_SOURCE_DIR}/cmake/scripts/uninstall.cmake"
    VERBATIM)
