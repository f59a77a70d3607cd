// The runner itself, where a fault would hide from the table: it must leave
// the process that runs the tests as it found it.
#include "process_runner.hpp"

#include <csignal>
#include <system_error>

#include <gtest/gtest.h>

namespace ahoj_test {
namespace {

// A traced run blocks SIGCHLD while the child runs; a set-up that fails (here,
// exec of a program that is not there) must give the caller its mask back.
TEST(Runner, LeavesTheSignalMaskAsItWasWhenASetUpFails)
{
    sigset_t before;
    sigprocmask(SIG_SETMASK, nullptr, &before);
    ASSERT_EQ(sigismember(&before, SIGCHLD), 0);
    EXPECT_THROW(run({.program = "/nonexistent/program", .argv = {"program"}, .trace = true}),
                 std::system_error);
    sigset_t after;
    sigprocmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGCHLD), 0) << "SIGCHLD is still blocked";
}

} // namespace
} // namespace ahoj_test
