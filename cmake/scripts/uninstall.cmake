# cmake -DBUILD_DIR=… -P cmake/scripts/uninstall.cmake: undoes the last install
# of that build tree. It removes every file of install_manifest.txt under the
# DESTDIR that the install was made with, then each directory of
# install_directories.txt (those that the install created, DESTDIR included)
# that is empty now, and last the records. A DESTDIR given to the uninstall
# must be that one: a staged install is never undone outside its stage, nor
# a live one inside another.

set(manifest "${BUILD_DIR}/install_manifest.txt")
set(directories "${BUILD_DIR}/install_directories.txt")
set(destdir_record "${BUILD_DIR}/install_destdir.txt")
if(NOT EXISTS "${manifest}")
    message(FATAL_ERROR "${manifest} not found: nothing was installed from this build tree")
endif()
if(NOT EXISTS "${destdir_record}")
    message(FATAL_ERROR "${destdir_record} not found: the last install of this build tree "
        "did not run whole (it failed, or installed one component), so what it left is not "
        "known; install again with this build tree before uninstalling")
endif()
file(READ "${destdir_record}" destdir)
string(REGEX REPLACE "/+$" "" given "$ENV{DESTDIR}")
if(DEFINED ENV{DESTDIR} AND NOT given STREQUAL destdir)
    if(destdir STREQUAL "")
        set(was "no DESTDIR")
    else()
        set(was "DESTDIR=${destdir}")
    endif()
    message(FATAL_ERROR "the last install of this build tree was made with ${was}, not "
        "DESTDIR=$ENV{DESTDIR}: nothing was removed")
endif()
file(STRINGS "${manifest}" files)
foreach(file IN LISTS files)
    set(file "${destdir}${file}")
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
file(REMOVE "${manifest}" "${directories}" "${destdir_record}")
