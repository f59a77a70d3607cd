// run(): a launch started, waited for until its end or the hold that it waits
// for, and what came out of it collected.
#pragma once

#include "launch.hpp"

namespace ahoj_test {

// Every wait is bounded: a child still running at the hang bound
// (deadline.hpp) is killed, and the run ends as TimedOut. A set-up that fails
// throws, naming the call, and leaves the caller's signal mask as it was.
Outcome run(const Launch& launch);

} // namespace ahoj_test
