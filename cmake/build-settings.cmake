# Settings shared by the project's targets, as interface targets to link against.
include(CheckLinkerFlag)

# Warnings for all of our own code; the presets turn them into errors.
add_library(ahoj_warnings INTERFACE)
add_library(ahoj::warnings ALIAS ahoj_warnings)
target_compile_options(ahoj_warnings INTERFACE
    -Wall -Wextra -Wpedantic
    -Wconversion -Wsign-conversion -Wshadow -Wcast-qual -Wold-style-cast
    -Wformat=2 -Werror=format-security -Wnull-dereference -Wmissing-declarations -Wundef
    # GCC's own; clang stops on them as unknown options.
    "$<$<CXX_COMPILER_ID:GNU>:-Wuseless-cast;-Wduplicated-cond;-Wduplicated-branches;-Wlogical-op>")

# How a shipped executable is built: a hardened, self-contained static PIE that
# carries nothing of the machine or the directory it was built in.
add_library(ahoj_hardened INTERFACE)
add_library(ahoj::hardened ALIAS ahoj_hardened)
target_link_libraries(ahoj_hardened INTERFACE ahoj::warnings)
target_compile_features(ahoj_hardened INTERFACE cxx_std_17)
target_compile_options(ahoj_hardened INTERFACE
    -fPIE
    -fstack-protector-strong -fstack-clash-protection -fcf-protection=full
    -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3
    -ffunction-sections -fdata-sections
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
# separate-code keeps the ELF header and read-only data out of the executable
# pages; GNU ld does that by default on x86-64, lld and mold do not. A 20-byte
# build ID is what Debian's tools expect; lld would make 8.
target_link_options(ahoj_hardened INTERFACE
    -static-pie
    LINKER:-z,now
    LINKER:-z,noexecstack
    LINKER:-z,separate-code
    LINKER:--build-id=sha1
    LINKER:--gc-sections
    LINKER:--fatal-warnings)

# ahoj_static_pie(TARGET LIBC musl|glibc [LINKER name]): links TARGET the way
# the shipped executable is linked, against the given C library.
function(ahoj_static_pie target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "LIBC;LINKER" "")
    # As CMake's own functions do, a word that it does not know is refused.
    if(DEFINED arg_UNPARSED_ARGUMENTS)
        list(JOIN arg_UNPARSED_ARGUMENTS " " words)
        message(FATAL_ERROR "${target}: ahoj_static_pie takes LIBC and LINKER, not '${words}'")
    endif()
    target_link_libraries(${target} PRIVATE ahoj::hardened)
    # glibc's start-up makes the RELRO range read-only; musl's static one never
    # does, so there the marking would only claim a protection, and cost a
    # segment, a mapping and a page fault.
    if(arg_LIBC STREQUAL "musl")
        target_link_libraries(${target} PRIVATE ahoj::musl)
        target_link_options(${target} PRIVATE LINKER:-z,norelro)
    elseif(arg_LIBC STREQUAL "glibc")
        target_link_options(${target} PRIVATE LINKER:-z,relro)
    else()
        message(FATAL_ERROR "${target}: LIBC must be musl or glibc, not '${arg_LIBC}'")
    endif()
    # The version strings of the compiler, the linker and the C library's
    # objects, which Debian strips: gone from the start, so that the built,
    # the installed and the packaged executable are the same bytes but symbols.
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_OBJCOPY}" --remove-section=.comment "$<TARGET_FILE:${target}>"
        VERBATIM)
    if(arg_LINKER)
        string(MAKE_C_IDENTIFIER "AHOJ_HAS_LINKER_${arg_LINKER}" found)
        check_linker_flag(CXX "-fuse-ld=${arg_LINKER}" ${found})
        if(NOT ${found})
            set(package "${arg_LINKER}") # lld and mold are packages of those names
            if(arg_LINKER MATCHES "^(bfd|gold)$")
                set(package binutils)
            endif()
            message(FATAL_ERROR "${target}: the compiler cannot link with '${arg_LINKER}': "
                                "install the Debian package ${package}")
        endif()
        target_link_options(${target} PRIVATE "-fuse-ld=${arg_LINKER}")
    endif()
endfunction()

# The test harness and the benchmark's runner, never the shipped program: it
# forks, traces and polls, which is where a memory fault would hide.
set(AHOJ_SANITIZE "" CACHE STRING "Sanitizers for the harness, as -fsanitize= takes them")
add_library(ahoj_harness INTERFACE)
add_library(ahoj::harness ALIAS ahoj_harness)
if(AHOJ_SANITIZE)
    target_compile_options(ahoj_harness INTERFACE
        "-fsanitize=${AHOJ_SANITIZE}" -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(ahoj_harness INTERFACE "-fsanitize=${AHOJ_SANITIZE}")
endif()
