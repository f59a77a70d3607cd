// The runner's own failures: a call that did not do what it must.
#pragma once

#include <cerrno>
#include <system_error>

namespace ahoj_test {

// Throws the errno of the call that failed, naming it.
[[noreturn]] inline void fail(const char* call)
{
    throw std::system_error(errno, std::generic_category(), call);
}

} // namespace ahoj_test
