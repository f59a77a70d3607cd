// At the level of system calls: the program reads no input and names no file,
// whatever it is handed, and a write or close that fails ends with status 1.
#include "build.hpp"
#include "named_case.hpp"
#include "process_runner.hpp"

#include <cerrno>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ahoj_test {
namespace {

// Found by argument-dependent lookup from this namespace, where the cases live.
using ahoj_test::PrintTo;

struct AuditCase {
    std::string name;
    Launch launch;
};

// A system call outside the allowed set kills the process with SIGSYS.
class Audit : public testing::TestWithParam<AuditCase> {};

TEST_P(Audit, ReadsNoInputAndNamesNoFile)
{
    Launch launch = GetParam().launch;
    launch.filter = no_input_filter(build().startup_calls);
    const Outcome outcome = run(launch);
    EXPECT_EQ(outcome.end, End::exited(0)) << outcome;
    EXPECT_EQ(outcome.output, expected_line()) << outcome;
    EXPECT_EQ(outcome.error, "") << outcome;
    if (launch.input == input::pipe_with_data) {
        EXPECT_EQ(outcome.input_left, input::pipe_data) << "standard input was read" << outcome;
    }
}

Launch with_environment(std::vector<std::string> entries)
{
    return {.environment = std::move(entries)};
}

INSTANTIATE_TEST_SUITE_P(
    Environment, Audit,
    testing::Values(
        AuditCase{"Empty", with_environment({})}, AuditCase{"Inherited", {}},
        AuditCase{"LdLibraryPath", with_environment({"LD_LIBRARY_PATH=$ORIGIN:/nonexistent"})},
        AuditCase{"LdPreload", with_environment({"LD_PRELOAD=/nonexistent/libnothing.so"})},
        AuditCase{"GlibcTunables",
                  with_environment({"GLIBC_TUNABLES=glibc.malloc.check=3:glibc.cpu.x86_ibt=on"})},
        AuditCase{"Locpath", with_environment({"LOCPATH=/nonexistent", "LANG=cs_CZ.UTF-8"})},
        AuditCase{"LcAll", with_environment({"LC_ALL=cs_CZ.UTF-8"})},
        AuditCase{"MallocCheck", with_environment({"MALLOC_CHECK_=3"})}),
    case_name<AuditCase>);

INSTANTIATE_TEST_SUITE_P(
    StandardInput, Audit,
    testing::Values(AuditCase{"PipeWithData", {.input = input::pipe_with_data}},
                    AuditCase{"SilentTerminal", {.input = input::silent_terminal}}),
    case_name<AuditCase>);

INSTANTIATE_TEST_SUITE_P(StandardOutput, Audit,
                         testing::Values(AuditCase{"RegularFile", {.output = output::regular_file}},
                                         AuditCase{"Pipe", {.output = output::pipe}},
                                         AuditCase{"Terminal", {.output = output::terminal}}),
                         case_name<AuditCase>);

struct InjectedError {
    std::string name;
    std::vector<std::string> calls; // made to fail on standard output
    int error;
    bool line_arrives; // a failed close comes after the line was written
};

// As a network or FUSE file system, or a full quota, would answer.
class Injected : public testing::TestWithParam<InjectedError> {};

TEST_P(Injected, FailureEndsWithStatusOne)
{
    const InjectedError& c = GetParam();
    const Outcome outcome = run({.filter = failing_on_stdout(c.calls, c.error)});
    EXPECT_EQ(outcome.end, End::exited(1)) << outcome;
    EXPECT_EQ(outcome.output, c.line_arrives ? expected_line() : "") << outcome;
    EXPECT_EQ(outcome.error, "") << outcome;
}

const std::vector<std::string> writes{"write", "writev"};

INSTANTIATE_TEST_SUITE_P(StandardOutput, Injected,
                         testing::Values(InjectedError{"WriteEio", writes, EIO, false},
                                         InjectedError{"WriteEnospc", writes, ENOSPC, false},
                                         InjectedError{"WriteEdquot", writes, EDQUOT, false},
                                         InjectedError{"CloseEio", {"close"}, EIO, true}),
                         case_name<InjectedError>);

struct WriteCase {
    std::string name;
    Launch launch;
    End end;
};

// The line goes out in one system call, and a failed one is not tried again:
// not by the program, nor by the C library's flush at exit.
class Writes : public testing::TestWithParam<WriteCase> {};

TEST_P(Writes, TheLineOnceAndNeverAgain)
{
    Launch launch = GetParam().launch;
    launch.stop_at_exit = true;
    const Outcome outcome = run(launch);
    EXPECT_EQ(outcome.end, GetParam().end) << outcome;
    ASSERT_TRUE(outcome.at_exit.has_value()) << "no stop at exit" << outcome;
    const auto& calls = outcome.at_exit->calls;
    const auto count = [&calls](const char* name) {
        const auto found = calls.find(name);
        return found == calls.end() ? 0 : found->second;
    };
    std::string made;
    for (const auto& [name, times] : calls) {
        made += " " + name + "×" + std::to_string(times);
    }
    EXPECT_EQ(count("write") + count("writev"), 1) << "system calls made:" << made << outcome;
}

INSTANTIATE_TEST_SUITE_P(
    StandardOutput, Writes,
    testing::Values(
        WriteCase{"RegularFile", {.output = output::regular_file}, End::exited(0)},
        WriteCase{"Pipe", {.output = output::pipe}, End::exited(0)},
        WriteCase{"Terminal", {.output = output::terminal}, End::exited(0)},
        WriteCase{"DevFull", {.output = output::dev_full}, End::exited(1)},
        WriteCase{"FullNonBlockingPipe", {.output = output::full_nonblocking_pipe}, End::exited(1)},
        WriteCase{"BrokenPipeSigpipeIgnored",
                  {.output = output::broken_pipe, .ignore_sigpipe = true},
                  End::exited(1)},
        WriteCase{
            "BrokenPipeDefaultSigpipe", {.output = output::broken_pipe}, End::killed(SIGPIPE)}),
    case_name<WriteCase>);

} // namespace
} // namespace ahoj_test
