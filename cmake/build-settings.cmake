# Settings shared by the project's targets, as interface targets to link against.

# Warnings for all of our own code; the presets turn them into errors.
add_library(ahoj_warnings INTERFACE)
add_library(ahoj::warnings ALIAS ahoj_warnings)
target_compile_options(ahoj_warnings INTERFACE
    -Wall -Wextra -Wpedantic
    -Wconversion -Wsign-conversion -Wshadow -Wcast-qual -Wold-style-cast -Wuseless-cast
    -Wformat=2 -Werror=format-security -Wnull-dereference -Wduplicated-cond
    -Wduplicated-branches -Wlogical-op -Wmissing-declarations -Wundef)

# How a shipped executable is built: a hardened, self-contained static PIE that
# carries nothing of the machine or the directory it was built in.
add_library(ahoj_hardened INTERFACE)
add_library(ahoj::hardened ALIAS ahoj_hardened)
target_link_libraries(ahoj_hardened INTERFACE ahoj::warnings)
target_compile_features(ahoj_hardened INTERFACE cxx_std_17)
target_compile_options(ahoj_hardened INTERFACE
    -fPIE
    -fstack-protector-strong -fstack-clash-protection -fcf-protection=full
    -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -D_GLIBCXX_ASSERTIONS
    -ffunction-sections -fdata-sections
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
target_link_options(ahoj_hardened INTERFACE
    -static-pie
    LINKER:-z,relro,-z,now
    LINKER:-z,noexecstack
    LINKER:--gc-sections
    LINKER:--fatal-warnings)
