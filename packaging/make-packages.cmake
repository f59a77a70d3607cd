# cmake -DBUILD_DIR=… -DSOURCE_DIR=… -DRELEASE_DIR=… -DVERSION=… -DSOURCE_DATE_EPOCH=…
#       -DMAINTAINER=… -DSUMMARY=… -DDESCRIPTION=… -DSETTINGS=… -DTOOLS=…
#       -DGIT=… -DTAR=… -DGZIP=… -DDPKG_DEB=… -DRPMBUILD=… -DPYTHON=… -DNOTICES_DIR=…
#       [-DSOURCE_ARCHIVE=…]
#       -P make-packages.cmake
# Makes the release in RELEASE_DIR from a stripped install: the source archive
# (git archive of the commit, or SOURCE_ARCHIVE as given when building from
# one), the .deb with dpkg-deb, the source RPM and the RPM built from it with
# rpmbuild, the .tar.gz with GNU tar and gzip, the OCI image, the provenance,
# the bill of materials, the build record and
# SHA256SUMS. Nothing of
# the builder may leak in: not the clock (every time is SOURCE_DATE_EPOCH), the
# user (root owns everything), the umask (modes are set here) nor the file
# system (entries are sorted, sizes are counted per file).

cmake_minimum_required(VERSION 3.25)

set(ENV{SOURCE_DATE_EPOCH} "${SOURCE_DATE_EPOCH}")
file(STRINGS "${SOURCE_DIR}/packaging/release-environment" environment REGEX "^[A-Z_]+=")
foreach(setting IN LISTS environment)
    string(REGEX MATCH "^([A-Z_]+)=(.*)$" setting "${setting}")
    set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
endforeach()
set(work "${BUILD_DIR}/packaging")
file(REMOVE_RECURSE "${work}" "${RELEASE_DIR}")
file(MAKE_DIRECTORY "${RELEASE_DIR}" "${work}")
# The release's files by the names that packaging/artefacts gives them.
execute_process(COMMAND "${PYTHON}" "${SOURCE_DIR}/packaging/make-papers" names "${VERSION}"
    OUTPUT_VARIABLE names OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" names "${names}")
foreach(pair IN LISTS names)
    string(REGEX REPLACE "=.*" "" kind "${pair}")
    string(REGEX REPLACE "^[^=]*=" "" name_${kind} "${pair}")
endforeach()
set(deb "${name_deb}")
# The archive unpacks into a directory of its own name.
string(REGEX REPLACE "\\.tar\\.gz$" "" top "${name_archive}")

# Every tar in the release: entries sorted, one time, root's.
set(deterministic_tar --create --format=gnu --sort=name "--mtime=@${SOURCE_DATE_EPOCH}"
    --owner=0 --group=0 --numeric-owner)

function(run)
    execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(stage root prefix)
    run("${CMAKE_COMMAND}" "-DBUILD_DIR=${BUILD_DIR}" "-DDESTDIR=${root}" "-DPREFIX=${prefix}"
        -P "${SOURCE_DIR}/cmake/scripts/stage.cmake")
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

include("${SOURCE_DIR}/packaging/json.cmake")

# What the link put in, as packaging/linked-in found it for the notices.
file(READ "${NOTICES_DIR}/linked-in.json" linked_in)
string(JSON built_using GET "${linked_in}" built_using)
# Who supplies the release: the holders of ahoj's own files, without the year.
string(JSON vendor GET "${linked_in}" holders)
string(REGEX REPLACE "^[0-9-]+ " "" vendor "${vendor}")
string(JSON count LENGTH "${linked_in}" packages)
set(input_packages)
math(EXPR last "${count} - 1")
foreach(n RANGE ${last})
    string(JSON package GET "${linked_in}" packages ${n})
    list(APPEND input_packages "${package}")
endforeach()

# What made the release: the tools' packages and those of every library that
# they load (the compiler proper's GMP, MPFR and ISL, the linker's LLVM,
# dpkg-deb's compressors), as the dynamic loader finds them here.
set(programs ${TOOLS})
foreach(tool IN LISTS TOOLS)
    # Its own libraries, not what the builder's environment preloads.
    execute_process(COMMAND env -u LD_PRELOAD ldd "${tool}" OUTPUT_VARIABLE loaded ERROR_QUIET)
    string(REGEX MATCHALL "=> /[^ ]+" loaded "${loaded}")
    foreach(library IN LISTS loaded)
        string(REPLACE "=> " "" library "${library}")
        list(APPEND programs "${library}")
    endforeach()
endforeach()
set(build_depends ${input_packages})
set(tool_packages)
# Their packages, a line each, as packaging/make-papers finds a file's package.
execute_process(COMMAND "${PYTHON}" "${SOURCE_DIR}/packaging/make-papers" owners ${programs}
    OUTPUT_VARIABLE owners OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" owners "${owners}")
foreach(program owner IN ZIP_LISTS programs owners)
    separate_arguments(found UNIX_COMMAND "${owner}")
    list(GET found 0 package)
    list(GET found 1 version)
    list(APPEND build_depends "${package} (= ${version})")
    if(program IN_LIST TOOLS)
        list(APPEND tool_packages "${package} (= ${version})")
    endif()
endforeach()
list(REMOVE_DUPLICATES tool_packages)
list(SORT tool_packages)
list(REMOVE_DUPLICATES build_depends)
list(SORT build_depends)
set(build_depends_list "${build_depends}")

# The source: the commit as git archive gives it (a tree with uncommitted
# changes as git stash create records it, which no one can check out), or the
# archive given, which names its commit in its header.
set(source_archive "${name_source}")
if(SOURCE_ARCHIVE)
    run("${CMAKE_COMMAND}" -E copy "${SOURCE_ARCHIVE}" "${RELEASE_DIR}/${source_archive}")
    execute_process(COMMAND "${GZIP}" -dc "${SOURCE_ARCHIVE}" OUTPUT_FILE "${work}/source.tar"
        COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND "${GIT}" get-tar-commit-id INPUT_FILE "${work}/source.tar"
        OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    # Its tree, from its files, as git would store them.
    set(unpacked "${work}/source")
    file(MAKE_DIRECTORY "${unpacked}")
    run("${TAR}" -xf "${work}/source.tar" -C "${unpacked}" --strip-components=1)
    set(git_env "${CMAKE_COMMAND}" -E env "GIT_DIR=${work}/source.git" "GIT_WORK_TREE=${unpacked}"
        "GIT_INDEX_FILE=${work}/source.index")
    run(${git_env} "${GIT}" init -q)
    run(${git_env} "${GIT}" -c core.autocrlf=false -c core.excludesFile=/dev/null add -A -f)
    execute_process(COMMAND ${git_env} "${GIT}" write-tree
        OUTPUT_VARIABLE tree OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
else()
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse HEAD
        OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${SOURCE_DIR} is no git checkout: a release needs its source, "
            "so configure with -DAHOJ_SOURCE_ARCHIVE=<the source archive it was unpacked from>")
    endif()
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
        OUTPUT_VARIABLE changes COMMAND_ERROR_IS_FATAL ANY)
    set(archived "${commit}")
    if(NOT changes STREQUAL "")
        # A commit object needs a name and a time, which no builder should give.
        execute_process(
            COMMAND "${CMAKE_COMMAND}" -E env GIT_AUTHOR_NAME=ahoj GIT_AUTHOR_EMAIL=ahoj@invalid
                    GIT_COMMITTER_NAME=ahoj GIT_COMMITTER_EMAIL=ahoj@invalid
                    "GIT_AUTHOR_DATE=@${SOURCE_DATE_EPOCH} +0000"
                    "GIT_COMMITTER_DATE=@${SOURCE_DATE_EPOCH} +0000"
                    "${GIT}" -C "${SOURCE_DIR}" stash create
            OUTPUT_VARIABLE archived OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        string(APPEND commit " with uncommitted changes")
    endif()
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse "${archived}^{tree}"
        OUTPUT_VARIABLE tree OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(
        COMMAND "${GIT}" -C "${SOURCE_DIR}" archive --format=tar "--prefix=ahoj-${VERSION}/"
                "${archived}"
        COMMAND "${GZIP}" -9n
        OUTPUT_FILE "${RELEASE_DIR}/${source_archive}"
        COMMAND_ERROR_IS_FATAL ANY)
endif()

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
include("${SOURCE_DIR}/cmake/fold.cmake")
ahoj_fold("${DESCRIPTION}" 72 " " long_description)
file(WRITE "${deb_root}/DEBIAN/control" "Package: ahoj
Version: ${VERSION}
Architecture: amd64
Maintainer: ${MAINTAINER}
Installed-Size: ${installed_size}
Static-Built-Using: ${built_using}
Section: utils
Priority: optional
Multi-Arch: foreign
Description: ${SUMMARY}
${long_description}")
file(WRITE "${deb_root}/DEBIAN/md5sums" "${md5sums}")
normalise("${deb_root}")
run("${DPKG_DEB}" --root-owner-group -Zxz --build "${deb_root}" "${RELEASE_DIR}/${deb}")

include("${SOURCE_DIR}/packaging/make-rpm.cmake")
make_rpm(WORK "${work}" SOURCE_DIR "${SOURCE_DIR}" BUILD_DIR "${BUILD_DIR}"
    RELEASE_DIR "${RELEASE_DIR}" SOURCE_ARCHIVE "${source_archive}" VERSION "${VERSION}"
    SUMMARY "${SUMMARY}" LONG_DESCRIPTION "${long_description}" MAINTAINER "${MAINTAINER}"
    BUILT_USING "${built_using}" RPMBUILD "${RPMBUILD}" EPOCH "${SOURCE_DATE_EPOCH}"
    RPM "${name_rpm}" SRPM "${name_srpm}")

# The release archive: the same files under a directory of its own name, but the
# lintian override, with the licence and the scripts that install it into a
# prefix and remove it again, which know every file and directory in it.
stage("${work}/tgz/${top}" /)
file(COPY_FILE "${NOTICES_DIR}/LICENSE" "${work}/tgz/${top}/share/doc/ahoj/LICENSE")
file(COPY "${NOTICES_DIR}/LICENSES" DESTINATION "${work}/tgz/${top}/share/doc/ahoj")
set(ARCHIVE "${name_archive}")
set(install "share/doc/ahoj/install.sh")
set(UNINSTALL "share/doc/ahoj/uninstall.sh")
file(GLOB_RECURSE FILES RELATIVE "${work}/tgz/${top}" "${work}/tgz/${top}/*")
list(APPEND FILES "${install}")
set(summed "${FILES}")
list(APPEND FILES "${UNINSTALL}")
file(GLOB_RECURSE DIRECTORIES LIST_DIRECTORIES true RELATIVE "${work}/tgz/${top}"
    "${work}/tgz/${top}/*")
list(REMOVE_ITEM DIRECTORIES ${FILES})
foreach(list IN ITEMS FILES DIRECTORIES summed)
    list(SORT ${list})
endforeach()
set(DIRECTORIES_DOWN "${DIRECTORIES}") # a directory before those inside it
list(REVERSE DIRECTORIES) # and after them
foreach(list IN ITEMS FILES DIRECTORIES DIRECTORIES_DOWN)
    list(JOIN ${list} " " ${list})
endforeach()
configure_file("${SOURCE_DIR}/packaging/install.sh.in" "${work}/tgz/${top}/${install}" @ONLY)
set(SUMS "")
foreach(file IN LISTS summed)
    file(SHA256 "${work}/tgz/${top}/${file}" sum)
    string(APPEND SUMS "${sum} ${file}\n")
endforeach()
string(STRIP "${SUMS}" SUMS)
configure_file("${SOURCE_DIR}/packaging/uninstall.sh.in" "${work}/tgz/${top}/${UNINSTALL}" @ONLY)
normalise("${work}/tgz")
file(CHMOD "${work}/tgz/${top}/${install}" "${work}/tgz/${top}/${UNINSTALL}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
execute_process(
    COMMAND "${TAR}" ${deterministic_tar} --directory "${work}/tgz" "${top}"
    COMMAND "${GZIP}" -9n
    OUTPUT_FILE "${RELEASE_DIR}/${ARCHIVE}"
    COMMAND_ERROR_IS_FATAL ANY)

include("${SOURCE_DIR}/packaging/make-image.cmake")
make_image(WORK "${work}" BUILD_DIR "${BUILD_DIR}" RELEASE_DIR "${RELEASE_DIR}"
    VERSION "${VERSION}" EXECUTABLE "${deb_root}/usr/bin/ahoj" NOTICES_DIR "${NOTICES_DIR}"
    DESCRIPTION "${DESCRIPTION}" COMMIT "${commit}" VENDOR "${vendor}" AUTHORS "${MAINTAINER}"
    TAR "${TAR}" GZIP "${GZIP}"
    TAR_OPTIONS ${deterministic_tar} IMAGE "${name_image}")

# The papers (packaging/make-papers), of the facts given here: the provenance,
# the bill of materials, the build record and SHA256SUMS.
file(STRINGS /etc/os-release os_id REGEX "^ID=")
file(STRINGS /etc/os-release os_version REGEX "^VERSION_ID=")
if(NOT "${os_id};${os_version}" MATCHES "^ID=\"?([a-z]+)\"?;VERSION_ID=\"?([0-9]+)\"?$")
    message(FATAL_ERROR "/etc/os-release names no distribution and version: ${os_id} ${os_version}")
endif()
set(papers "{}")
foreach(pair IN ITEMS "distro;${CMAKE_MATCH_1}-${CMAKE_MATCH_2}" "version;${VERSION}"
        "summary;${SUMMARY}" "epoch;${SOURCE_DATE_EPOCH}" "maintainer;${MAINTAINER}"
        "release;${RELEASE_DIR}" "executable;${deb_root}/usr/bin/ahoj"
        "linked_in;${NOTICES_DIR}/linked-in.json" "licences;${NOTICES_DIR}/LICENSES"
        "commit;${commit}" "tree;${tree}")
    list(GET pair 0 key)
    list(SUBLIST pair 1 -1 value)
    json_string("${value}" value)
    json_set(papers "${value}" ${key})
endforeach()
foreach(list IN ITEMS tool_packages build_depends_list SETTINGS)
    json_set(papers "[]" ${list})
    set(n 0)
    foreach(item IN LISTS ${list})
        json_string("${item}" quoted)
        json_set(papers "${quoted}" ${list} ${n})
        math(EXPR n "${n} + 1")
    endforeach()
endforeach()
file(WRITE "${work}/papers.json" "${papers}")
run("${PYTHON}" "${SOURCE_DIR}/packaging/make-papers" "${work}/papers.json")

file(GLOB released RELATIVE "${RELEASE_DIR}" "${RELEASE_DIR}/*")
list(SORT released)
message(STATUS "Static-Built-Using: ${built_using}")
foreach(file IN LISTS released)
    message(STATUS "Built ${RELEASE_DIR}/${file}")
endforeach()
