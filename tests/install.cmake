# cmake -DBUILD_DIR=… -DSCRATCH=… -DSTAGE=… -DMAN=… -DGETCAP=… -DEXPECTED=… -P install.cmake
# Installs the build under /usr in the scratch DESTDIR, stripped as a package
# would be, then checks each file and runs the installed program.

file(REMOVE_RECURSE "${SCRATCH}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DBUILD_DIR=${BUILD_DIR}" "-DDESTDIR=${SCRATCH}" -DPREFIX=/usr
            -P "${STAGE}"
    COMMAND_ERROR_IS_FATAL ANY)

set(root "${SCRATCH}/usr")
foreach(file IN ITEMS bin/ahoj share/man/man1/ahoj.1.gz share/doc/ahoj/README.md
        share/doc/ahoj/copyright share/doc/ahoj/changelog.gz share/doc/ahoj/docs/builds.md)
    if(NOT EXISTS "${root}/${file}")
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

# Every file that the installed README and documents link to is installed
# beside them, so that their links lead somewhere in the installed tree.
file(GLOB documents "${root}/share/doc/ahoj/README.md" "${root}/share/doc/ahoj/docs/*.md")
foreach(document IN LISTS documents)
    file(READ "${document}" text)
    get_filename_component(directory "${document}" DIRECTORY)
    # Brackets and semicolons would split CMake's lists otherwise.
    string(REGEX REPLACE "[][;]" "|" text "${text}")
    string(REGEX MATCHALL "\\|\\([^):#|]+[)#]" links "${text}")
    foreach(link IN LISTS links)
        string(REGEX REPLACE "^\\|\\((.*).$" "\\1" target "${link}")
        if(NOT EXISTS "${directory}/${target}")
            file(RELATIVE_PATH name "${root}" "${document}")
            message(FATAL_ERROR "${name} links to ${target}, which is not installed")
        endif()
    endforeach()
endforeach()

file(SIZE "${root}/bin/ahoj" installed_size)
file(SIZE "${BUILD_DIR}/ahoj" built_size)
if(NOT installed_size LESS built_size)
    message(FATAL_ERROR "--strip left the installed executable at ${installed_size} bytes")
endif()

# Installed as any program is: no set-user-ID or set-group-ID bit, no capability.
execute_process(COMMAND stat -c %a "${root}/bin/ahoj" OUTPUT_VARIABLE mode
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT mode STREQUAL "755")
    message(FATAL_ERROR "the installed executable has mode ${mode}, not 755")
endif()
execute_process(COMMAND "${GETCAP}" "${root}/bin/ahoj" OUTPUT_VARIABLE capabilities
    COMMAND_ERROR_IS_FATAL ANY)
if(NOT capabilities STREQUAL "")
    message(FATAL_ERROR "the installed executable has capabilities: ${capabilities}")
endif()

file(READ "${EXPECTED}" expected)
execute_process(
    COMMAND "${root}/bin/ahoj"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status
    TIMEOUT 10)
if(NOT status STREQUAL "0" OR NOT out STREQUAL expected OR NOT err STREQUAL "")
    message(FATAL_ERROR "installed ahoj: status '${status}', output '${out}', error '${err}'")
endif()

# man must find the page by name in the installed tree, as it does under /usr.
execute_process(
    COMMAND "${MAN}" -M "${root}/share/man" -w ahoj
    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT found STREQUAL "${root}/share/man/man1/ahoj.1.gz")
    message(FATAL_ERROR "man does not find the installed page: it said '${found}'")
endif()
