# cmake -DBUILD_DIR=… -DDESTDIR=… -DPREFIX=… [-DCOMPONENT=…] -P cmake/scripts/stage.cmake
# A stripped install into DESTDIR, for the tests, the packages and the
# benchmark. It leaves the build's record of a user's own install as it was:
# every cmake --install rewrites those files, and uninstall reads them.

file(GLOB records "${BUILD_DIR}/install_manifest*.txt" "${BUILD_DIR}/install_directories.txt"
    "${BUILD_DIR}/install_destdir.txt")
set(n 0)
foreach(record IN LISTS records)
    file(READ "${record}" kept_${n})
    math(EXPR n "${n} + 1")
endforeach()

set(component)
if(COMPONENT)
    set(component --component "${COMPONENT}")
endif()
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${DESTDIR}"
            "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --strip ${component}
    RESULT_VARIABLE status)

file(GLOB written "${BUILD_DIR}/install_manifest*.txt" "${BUILD_DIR}/install_directories.txt"
    "${BUILD_DIR}/install_destdir.txt")
file(REMOVE ${written})
set(n 0)
foreach(record IN LISTS records)
    file(WRITE "${record}" "${kept_${n}}")
    math(EXPR n "${n} + 1")
endforeach()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install ${BUILD_DIR} into ${DESTDIR} failed")
endif()
