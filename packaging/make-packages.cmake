# cmake -DBUILD_DIR=… -DSOURCE_DIR=… -DRELEASE_DIR=… -DVERSION=… -DSOURCE_DATE_EPOCH=…
#       -DMAINTAINER=… -DSUMMARY=… -DDESCRIPTION=… -DTOOLS=… -P make-packages.cmake
# Makes the release in RELEASE_DIR from a stripped install: the .deb with
# dpkg-deb, the .tar.gz with GNU tar and gzip, the OCI image, the build record
# and SHA256SUMS. Nothing of the builder may leak in: not the clock (every
# time is SOURCE_DATE_EPOCH), the user (root owns everything), the umask (modes
# are set here) nor the file system (entries are sorted, sizes are counted per
# file).

set(ENV{SOURCE_DATE_EPOCH} "${SOURCE_DATE_EPOCH}")
set(ENV{LC_ALL} C)
set(ENV{TZ} UTC)
set(work "${BUILD_DIR}/packaging")
file(REMOVE_RECURSE "${work}" "${RELEASE_DIR}")
file(MAKE_DIRECTORY "${RELEASE_DIR}")
set(deb "ahoj_${VERSION}_amd64.deb")
set(top "ahoj-${VERSION}-linux-x86_64")

function(run)
    execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(stage root prefix)
    run("${CMAKE_COMMAND}" "-DBUILD_DIR=${BUILD_DIR}" "-DDESTDIR=${root}" "-DPREFIX=${prefix}"
        -P "${SOURCE_DIR}/cmake/stage.cmake")
endfunction()

# Modes as a umask of 022 would leave them, and one time for every entry, the
# root included: last, once nothing more is written into the tree.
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

# The Debian binary package that owns a file, with its version.
function(owning_package path out)
    file(REAL_PATH "${path}" path)
    # With /bin a link to /usr/bin, dpkg may know the file under either name.
    string(REGEX REPLACE "^/usr/" "/" other "${path}")
    if(other STREQUAL path)
        set(other "/usr${path}")
    endif()
    execute_process(COMMAND dpkg-query --search "${path}"
        OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
        execute_process(COMMAND dpkg-query --search "${other}"
            OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
    endif()
    set(found)
    if(status EQUAL 0)
        string(REGEX REPLACE ":.*" "" owner "${owner}")
        string(REGEX REPLACE ", .*" "" owner "${owner}")
        execute_process(
            COMMAND dpkg-query --show "--showformat=\${Package} \${Version} \${source:Package} \${source:Version}" "${owner}"
            OUTPUT_VARIABLE found COMMAND_ERROR_IS_FATAL ANY)
    endif()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

# What the executable contains: every file the linker read that a Debian
# package owns, as Static-Built-Using wants it (source packages), and what
# made it (binary packages): the tools, and the libraries that they load.
file(READ "${BUILD_DIR}/ahoj.inputs" inputs)
string(REGEX MATCHALL "/[^ \t\r\n\\:]+" inputs "${inputs}")
list(REMOVE_DUPLICATES inputs)
set(built_using)
set(build_depends)
foreach(input IN LISTS inputs)
    owning_package("${input}" found)
    if(found STREQUAL "")
        continue() # one of our own objects
    endif()
    separate_arguments(found UNIX_COMMAND "${found}")
    list(GET found 0 package)
    list(GET found 1 version)
    list(GET found 2 source)
    list(GET found 3 source_version)
    list(APPEND built_using "${source} (= ${source_version})")
    list(APPEND build_depends "${package} (= ${version})")
endforeach()
if(built_using STREQUAL "")
    message(FATAL_ERROR "no file that the linker read belongs to a Debian package")
endif()
set(programs ${TOOLS})
# dpkg-deb compresses with the libraries it loads (liblzma, zlib); the other
# tools' libraries do not shape their output.
foreach(tool IN LISTS TOOLS)
    if(NOT tool MATCHES "/dpkg-deb$")
        continue()
    endif()
    # Its own libraries, not what the builder's environment preloads.
    execute_process(COMMAND env -u LD_PRELOAD ldd "${tool}" OUTPUT_VARIABLE loaded ERROR_QUIET)
    string(REGEX MATCHALL "=> /[^ ]+" loaded "${loaded}")
    foreach(library IN LISTS loaded)
        string(REPLACE "=> " "" library "${library}")
        list(APPEND programs "${library}")
    endforeach()
endforeach()
foreach(program IN LISTS programs)
    owning_package("${program}" found)
    if(found STREQUAL "")
        message(FATAL_ERROR "${program}, which made part of the release, is in no Debian package")
    endif()
    separate_arguments(found UNIX_COMMAND "${found}")
    list(GET found 0 package)
    list(GET found 1 version)
    list(APPEND build_depends "${package} (= ${version})")
endforeach()
foreach(list IN ITEMS built_using build_depends)
    list(REMOVE_DUPLICATES ${list})
    list(SORT ${list})
endforeach()
list(JOIN built_using ", " built_using)
list(JOIN build_depends ",\n " build_depends)

# The commit, which a rebuild checks out; a tree with changes cannot be rebuilt.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
execute_process(COMMAND git -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
    OUTPUT_VARIABLE changes ERROR_QUIET)
if(NOT status EQUAL 0)
    set(commit "unknown (not built from a git checkout)")
elseif(NOT changes STREQUAL "")
    string(APPEND commit " with uncommitted changes")
endif()
set(record "\
# How this release was built, in the spirit of Debian's .buildinfo.
# bin/ahoj is statically linked: it contains code from the Debian source
# packages of Static-Built-Using, and must be rebuilt when any of them has a
# security update. packaging/verify-release checks a release against it.
Format: 1.0
Source: ahoj
Version: ${VERSION}
Architecture: amd64
Commit: ${commit}
Source-Date-Epoch: ${SOURCE_DATE_EPOCH}
Static-Built-Using: ${built_using}
Installed-Build-Depends:
 ${build_depends}
")

# The Debian package, as dh_md5sums and dpkg-gencontrol would leave it.
set(deb_root "${work}/deb")
stage("${deb_root}" /usr)
file(INSTALL "${SOURCE_DIR}/packaging/lintian-overrides"
    DESTINATION "${deb_root}/usr/share/lintian/overrides" RENAME ahoj)
# dpkg-gencontrol: each file in KiB rounded up, 1 for every other entry, the
# root included.
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${deb_root}" "${deb_root}/*")
list(SORT entries)
set(installed_size 1)
set(md5sums "")
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${deb_root}/${entry}")
        math(EXPR installed_size "${installed_size} + 1")
    else()
        file(SIZE "${deb_root}/${entry}" size)
        math(EXPR installed_size "${installed_size} + (${size} + 1023) / 1024")
        file(MD5 "${deb_root}/${entry}" md5)
        string(APPEND md5sums "${md5}  ${entry}\n")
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
Static-Built-Using: ${built_using}
Section: utils
Priority: optional
Description: ${SUMMARY}
${long_description}")
file(WRITE "${deb_root}/DEBIAN/md5sums" "${md5sums}")
normalise("${deb_root}")
run(dpkg-deb --root-owner-group -Zxz --build "${deb_root}" "${RELEASE_DIR}/${deb}")

# The release archive: the same files under ahoj-VERSION-linux-x86_64/, but the
# lintian override, and with the build record.
stage("${work}/tgz/${top}" /)
file(WRITE "${work}/tgz/${top}/share/doc/ahoj/buildinfo" "${record}")
normalise("${work}/tgz")
execute_process(
    COMMAND tar --create --format=gnu --sort=name "--mtime=@${SOURCE_DATE_EPOCH}"
            --owner=0 --group=0 --numeric-owner --directory "${work}/tgz" "${top}"
    COMMAND gzip -9n
    OUTPUT_FILE "${RELEASE_DIR}/${top}.tar.gz"
    COMMAND_ERROR_IS_FATAL ANY)

include("${SOURCE_DIR}/packaging/make-image.cmake")

file(WRITE "${RELEASE_DIR}/ahoj-${VERSION}.buildinfo" "${record}")
file(GLOB released RELATIVE "${RELEASE_DIR}" "${RELEASE_DIR}/*")
list(SORT released)
set(sums "")
foreach(file IN LISTS released)
    file(SHA256 "${RELEASE_DIR}/${file}" sum)
    string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE "${RELEASE_DIR}/SHA256SUMS" "${sums}")
message(STATUS "Static-Built-Using: ${built_using}")
foreach(file IN LISTS released ITEMS SHA256SUMS)
    message(STATUS "Built ${RELEASE_DIR}/${file}")
endforeach()
