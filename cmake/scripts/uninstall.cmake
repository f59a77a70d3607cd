# cmake -DBUILD_DIR=… -P cmake/scripts/uninstall.cmake: undoes the last install
# of that build tree. It removes every file of install_manifest.txt, then each
# directory of install_directories.txt (those that the install created) that
# is empty now, and last the two records.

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
set(created "")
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
