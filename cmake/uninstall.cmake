# Included: the install first records the directories that it is about to
# create (install_directories.txt), and the target "uninstall" undoes the last
# install of this build tree. Run with -P (-DBUILD_DIR=…): the uninstall
# itself, which removes every file of install_manifest.txt, then each of those
# directories that is empty now, and last the two records.

if(NOT CMAKE_SCRIPT_MODE_FILE)
    install(CODE "
        set(created)
        foreach(dir IN ITEMS \"${CMAKE_INSTALL_BINDIR}\" \"${CMAKE_INSTALL_MANDIR}/man1\"
                \"${CMAKE_INSTALL_DOCDIR}/docs\")
            set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dir}\")
            while(NOT EXISTS \"\${path}\")
                list(APPEND created \"\${path}\")
                get_filename_component(path \"\${path}\" DIRECTORY)
            endwhile()
        endforeach()
        list(REMOVE_DUPLICATES created)
        string(REPLACE \";\" \"\\n\" created \"\${created}\")
        file(WRITE \"${PROJECT_BINARY_DIR}/install_directories.txt\" \"\${created}\")")
    add_custom_target(uninstall
        COMMAND "${CMAKE_COMMAND}" "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
                -P "${CMAKE_CURRENT_LIST_FILE}"
        VERBATIM)
    return()
endif()

set(manifest "${BUILD_DIR}/install_manifest.txt")
set(directories "${BUILD_DIR}/install_directories.txt")
if(NOT EXISTS "${manifest}")
    message(FATAL_ERROR "${manifest} not found: nothing was installed from this build tree")
endif()
file(STRINGS "${manifest}" files)
foreach(file IN LISTS files)
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
        message(STATUS "Removing ${file}")
        file(REMOVE "${file}")
    endif()
endforeach()
set(created)
if(EXISTS "${directories}")
    file(STRINGS "${directories}" created)
endif()
# Deepest first, so that a directory is empty once the ones inside it are gone.
list(SORT created ORDER DESCENDING)
foreach(dir IN LISTS created)
    file(GLOB left "${dir}/*" "${dir}/.*")
    if(IS_DIRECTORY "${dir}" AND NOT left)
        message(STATUS "Removing ${dir}/")
        file(REMOVE_RECURSE "${dir}")
    endif()
endforeach()
file(REMOVE "${manifest}" "${directories}")
