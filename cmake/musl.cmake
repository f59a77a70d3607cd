# ahoj::musl puts Debian's musl (package musl-dev) in place of
# glibc: its headers instead of the system's, its start files and libc.a
# instead of the compiler's defaults. The compiler stays the same g++, and no
# C++ library is linked, since the program needs none.

set(AHOJ_MUSL_INCLUDE_DIR /usr/include/x86_64-linux-musl
    CACHE PATH "Directory of musl's C headers")
set(AHOJ_MUSL_LIBRARY_DIR /usr/lib/x86_64-linux-musl
    CACHE PATH "Directory of musl's start files and libc.a")

function(_ahoj_compiler_file name out)
    execute_process(
        COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

add_library(ahoj_musl INTERFACE)
add_library(ahoj::musl ALIAS ahoj_musl)

if(AHOJ_LIBC STREQUAL "musl" OR AHOJ_BENCHMARK)
    _ahoj_compiler_file(crtbeginS.o crtbegin)
    _ahoj_compiler_file(crtendS.o crtend)
    _ahoj_compiler_file(libgcc.a libgcc)
    set(musl_lib "${AHOJ_MUSL_LIBRARY_DIR}")
    foreach(file IN ITEMS "${AHOJ_MUSL_INCLUDE_DIR}/stdio.h" "${musl_lib}/rcrt1.o"
            "${musl_lib}/crti.o" "${musl_lib}/crtn.o" "${musl_lib}/libc.a"
            "${crtbegin}" "${crtend}" "${libgcc}")
        if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}")
            message(FATAL_ERROR "musl build: ${file} not found; install musl-dev")
        endif()
    endforeach()

    target_compile_options(ahoj_musl INTERFACE
        -nostdinc -nostdinc++ "SHELL:-isystem ${AHOJ_MUSL_INCLUDE_DIR}")
    # Link options come before the objects on the link line and libraries after
    # them, which gives the order a static PIE needs: rcrt1 (self-relocating
    # start), crti, crtbegin, objects, libc, libgcc, crtend, crtn.
    target_link_options(ahoj_musl INTERFACE
        -nostdlib "${musl_lib}/rcrt1.o" "${musl_lib}/crti.o" "${crtbegin}")
    target_link_libraries(ahoj_musl INTERFACE
        "${musl_lib}/libc.a" "${libgcc}" "${crtend}" "${musl_lib}/crtn.o")
endif()
