// The ptrace loop: the traced child run to its exit stop, every call of the
// write family recorded on the way, its memory read there.
#pragma once

#include "deadline.hpp"
#include "launch.hpp"

#include <functional>
#include <sys/types.h>

namespace ahoj_test {

// Lets the traced child run to its exit stop, recording each system call and
// each call of the write family, takes the snapshot there, and lets it go on
// to end. Sets the end when it is the one that reaped the child. SIGCHLD must
// be blocked, so that the waits are bounded by the deadline. With `inject`,
// the call of it at its occurrence is skipped and fails with its error, as
// strace's inject=CALL:error=E:when=N makes it. With `is_held`, asked every
// millisecond and at every stop, it leaves the child where it is once that
// says so. True when the child came to its exit; false when a group-stop
// (whose end it sets), the hold or the deadline came first.
bool trace_to_exit(pid_t pid, Clock::time_point deadline, const Injection* inject, Outcome& outcome,
                   bool& reaped, const std::function<bool()>& is_held);

} // namespace ahoj_test
