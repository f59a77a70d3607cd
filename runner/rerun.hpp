// The rerun line: the same launch as a bash command line that a person can
// paste, or why no shell can set it up.
#pragma once

#include "channels.hpp"
#include "launch.hpp"

#include <string>

namespace ahoj_test {

// The bash command line that does what `launch` does, ending with a line
// "status N" as bash reports how the program ended.
Rerun rerun_line(const Launch& launch);

// The same, with the channels that the run has set up already.
Rerun rerun_of(const Launch& launch, const std::string& path, const Channel& in,
               const Channel& out);

} // namespace ahoj_test
