# cmake -DBUILD_DIR=… -DSOURCE_DIR=… -DVERSION=… -DSOURCE_DATE_EPOCH=… -DMAINTAINER=…
#       -DSUMMARY=… -DDESCRIPTION=… -DDEB=… -DTGZ=… -P make-packages.cmake
# Builds the .deb with dpkg-deb and the .tar.gz with GNU tar and gzip from a
# stripped install. Nothing of the builder may leak in: not the clock (every
# time is SOURCE_DATE_EPOCH), the user (root owns everything), the umask (modes
# are set here) nor the file system (entries are sorted, sizes are counted per
# file).

set(ENV{SOURCE_DATE_EPOCH} "${SOURCE_DATE_EPOCH}")
set(ENV{LC_ALL} C)
set(work "${BUILD_DIR}/packaging")
file(REMOVE_RECURSE "${work}")

function(run)
    execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(stage root prefix)
    run("${CMAKE_COMMAND}" -E env "DESTDIR=${root}"
        "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" --strip)
endfunction()

# Modes as a umask of 022 would leave them, and one time for every entry.
function(normalise root)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
    foreach(entry IN LISTS entries ITEMS "${root}")
        if(IS_DIRECTORY "${entry}" OR entry MATCHES "/bin/[^/]+$")
            file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                 GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        else()
            file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        endif()
    endforeach()
    run(find "${root}" -exec touch -h -d "@${SOURCE_DATE_EPOCH}" {} +)
endfunction()

# The source packages of every file the linker read, as Static-Built-Using
# wants them: "musl (= 1.2.3-1), gcc-12 (= 12.2.0-14+deb12u1)".
file(READ "${BUILD_DIR}/ahoj.inputs" inputs)
string(REGEX MATCHALL "/[^ \t\r\n\\:]+" inputs "${inputs}")
list(REMOVE_DUPLICATES inputs)
set(built_using)
foreach(input IN LISTS inputs)
    file(REAL_PATH "${input}" input)
    execute_process(COMMAND dpkg-query --search "${input}"
        OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
        continue() # one of our own objects
    endif()
    string(REGEX REPLACE ":.*" "" owner "${owner}")
    execute_process(
        COMMAND dpkg-query --show "--showformat=\${source:Package} (= \${source:Version})" "${owner}"
        OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND built_using "${source}")
endforeach()
list(REMOVE_DUPLICATES built_using)
list(SORT built_using)
list(JOIN built_using ", " built_using)
if(built_using STREQUAL "")
    message(FATAL_ERROR "no file that the linker read belongs to a Debian package")
endif()

# The Debian package.
set(deb_root "${work}/deb")
stage("${deb_root}" /usr)
file(INSTALL "${SOURCE_DIR}/packaging/lintian-overrides"
    DESTINATION "${deb_root}/usr/share/lintian/overrides" RENAME ahoj)
normalise("${deb_root}")
# deb-substvars(5): each file in KiB rounded up, and 1 for every other entry.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${deb_root}/*")
set(installed_size 0)
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}")
        math(EXPR installed_size "${installed_size} + 1")
    else()
        file(SIZE "${entry}" size)
        math(EXPR installed_size "${installed_size} + (${size} + 1023) / 1024")
    endif()
endforeach()
# A Description's long lines start with a space; fold them at 72 columns.
string(REPLACE " " ";" words "${DESCRIPTION}")
set(long_description "")
set(line "")
foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(length GREATER 72 AND NOT line STREQUAL "")
        string(APPEND long_description "${line}\n")
        set(line "")
    endif()
    string(APPEND line " ${word}")
endforeach()
string(APPEND long_description "${line}\n")
file(WRITE "${deb_root}/DEBIAN/control" "Package: ahoj
Version: ${VERSION}
Architecture: amd64
Maintainer: ${MAINTAINER}
Installed-Size: ${installed_size}
Section: utils
Priority: optional
Static-Built-Using: ${built_using}
Description: ${SUMMARY}
${long_description}")
normalise("${deb_root}/DEBIAN")
run(dpkg-deb --root-owner-group -Zxz --build "${deb_root}" "${DEB}")

# The release archive: the same files under ahoj-VERSION-Linux/, but the lintian
# override, and a note of what the executable has linked in.
set(top "ahoj-${VERSION}-Linux")
stage("${work}/tgz/${top}" /)
file(WRITE "${work}/tgz/${top}/share/doc/ahoj/built-using" "\
bin/ahoj is statically linked: it contains code from these Debian source
packages, and must be rebuilt when any of them has a security update:
${built_using}
")
normalise("${work}/tgz")
execute_process(
    COMMAND tar --create --format=gnu --sort=name "--mtime=@${SOURCE_DATE_EPOCH}"
            --owner=0 --group=0 --numeric-owner --directory "${work}/tgz" "${top}"
    COMMAND gzip -9n
    OUTPUT_FILE "${TGZ}"
    COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Static-Built-Using: ${built_using}")
message(STATUS "Built ${DEB}")
message(STATUS "Built ${TGZ}")
