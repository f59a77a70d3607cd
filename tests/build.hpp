// What the C library that the executable under test was built against does on
// its own, as far as the tests need to know it.
#pragma once

#include <string>
#include <vector>

namespace ahoj_test {

struct Build {
    std::string libc;
    // System calls that the C library's start-up makes in every run, whatever
    // the program does: glibc resolves /proc/self/exe with readlink.
    std::vector<std::string> startup_calls;
    // Linked with RELRO, which its start-up applies; musl's static start-up
    // never would, so that build carries no marking.
    bool relro;
    // Whether the start-up reads variables of its own (GLIBC_TUNABLES).
    bool reads_environment;
};

inline const Build& build()
{
    static const Build musl{"musl", {}, false, false};
    static const Build glibc{"glibc", {"readlink"}, true, true};
    static const std::string libc = AHOJ_BUILD_LIBC;
    return libc == "glibc" ? glibc : musl;
}

} // namespace ahoj_test
