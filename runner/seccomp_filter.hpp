// The seccomp program that a run is started under: the injected errors and the
// audit together, compiled before the fork so that the child only loads it.
#pragma once

#include "launch.hpp"

#include <linux/filter.h>
#include <string>
#include <vector>

namespace ahoj_test {

// Empty when the launch neither injects nor audits.
std::vector<sock_filter> compile_filter(const Launch& launch);

} // namespace ahoj_test
