/*
 * Runs the executable under test once for a table row and checks how it ended, what it wrote and
 * what it left unread. A row is a Case that pairs a Launch with the expected end; one
 * parameterised test hands the launch to run and compares the Outcome, so the suites differ only
 * in the condition that they vary. A launch member that a row leaves out keeps the default that
 * Launch gives it.
 */
#include "named_case.hpp"
#include "process_runner.hpp"

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ahoj_test {
namespace {

// Found by argument-dependent lookup from this namespace, where the cases live.
using ahoj_test::PrintTo;

// A row states what departs from a normal run: the defaults stand for status 0 and a delivered
// line. Members are set by position, so a failing row gives its end and then false after the
// launch.
struct Case {
    std::string name;
    Launch launch;
    End end = End::exited(0);
    bool line_arrives = true;
};

// Every case ends as it says, with exactly the line or nothing on standard
// output, nothing on standard error, and standard input left as it was.
class Run : public testing::TestWithParam<Case> {};

TEST_P(Run, EndsAsExpected)
{
    const Case& c = GetParam();
    const Outcome outcome = run(c.launch);
    // The outcome streamed after the expectation adds both streams and a command for rerunning the
    // case by hand.
    EXPECT_EQ(outcome.end, c.end) << outcome;
    EXPECT_EQ(outcome.output, c.line_arrives ? expected_line() : "") << outcome;
    EXPECT_EQ(outcome.error, "") << outcome;
    // The child's descriptor and ours share one pipe, so a byte that the child read would be
    // missing here.
    if (c.launch.input == input::pipe_with_data) {
        EXPECT_EQ(outcome.input_left, input::pipe_data) << "standard input was read" << outcome;
    }
}

// These outputs take the line, and run reads it back through the end that it keeps.
INSTANTIATE_TEST_SUITE_P(StandardOutput, Run,
                         testing::Values(Case{"RegularFile", {.output = output::regular_file}},
                                         Case{"Pipe", {.output = output::pipe}},
                                         Case{"Terminal", {.output = output::terminal}}),
                         case_name<Case>);

// Gives 5001 strings: the name, then argument-0 to argument-4999. The rerun command in a failure
// message is cut at 2000 characters, so this case does not flood it.
std::vector<std::string> many_arguments()
{
    std::vector<std::string> argv{"ahoj"};
    for (int i = 0; i < 5000; ++i) {
        argv.push_back("argument-" + std::to_string(i));
    }
    return argv;
}

// The kernel's limit for one argument is 128 KiB including its terminating NUL.
const std::string longest_argument(128 * 1024 - 1, 'x');

INSTANTIATE_TEST_SUITE_P(
    Arguments, Run,
    testing::Values(
        // Linux 5.18 and later hand such a process one empty string as argv.
        Case{"EmptyArgvSoArgvZeroIsEmpty", {.argv = {}}}, Case{"EmptyName", {.argv = {""}}},
        Case{"OnlyTheName", {.argv = {"ahoj"}}},
        Case{"SomeoneElsesName", {.argv = {"/usr/bin/cat", "-"}}},
        Case{"Many", {.argv = many_arguments()}},
        Case{"OneVeryLong", {.argv = {"ahoj", longest_argument}}},
        Case{"InvalidUtf8",
             {.argv = {"ahoj", "\xff\xfe", "\xc3\x28", "\xed\xa0\x80", "\xf8\x88\x80"}}},
        Case{"OptionLike", {.argv = {"ahoj", "--help", "--version", "-n", "--", "-"}}}),
    case_name<Case>);

// A list replaces the test's environment altogether, so an empty one starts the program with no
// variables. A launch without a list inherits the test's own.
Launch with_environment(std::vector<std::string> entries)
{
    return {.environment = std::move(entries)};
}

INSTANTIATE_TEST_SUITE_P(
    Environment, Run,
    testing::Values(Case{"Empty", with_environment({})},
                    Case{"CzechLatin2", with_environment({"LC_ALL=cs_CZ.ISO-8859-2"})},
                    Case{"TurkishUtf8", with_environment({"LANG=tr_TR.UTF-8"})},
                    Case{"NoSuchLocale", with_environment({"LC_ALL=xx_NOWHERE.NO-SUCH-CHARSET",
                                                           "LOCPATH=/nonexistent"})},
                    Case{"MalformedEntries",
                         with_environment({"", "=", "NOEQUALS", "LC_ALL=", "LANG=\xff\xfe"})}),
    case_name<Case>);

// SilentTerminal would hold up a program that reads its input until the time limit, so it catches
// a read without any data to compare.
INSTANTIATE_TEST_SUITE_P(StandardInput, Run,
                         testing::Values(Case{"Closed", {.input = input::closed}},
                                         Case{"DevNull", {.input = input::dev_null}},
                                         Case{"SilentTerminal", {.input = input::silent_terminal}},
                                         Case{"PipeWithData", {.input = input::pipe_with_data}}),
                         case_name<Case>);

// When the line cannot be delivered the run says so, and says nothing else.
INSTANTIATE_TEST_SUITE_P(
    FailedOutput, Run,
    testing::Values(Case{"DevFull", {.output = output::dev_full}, End::exited(1), false},
                    Case{"Closed", {.output = output::closed}, End::exited(1), false},
                    Case{"ReadOnlyFile", {.output = output::read_only_file}, End::exited(1), false},
                    Case{"FullNonBlockingPipe",
                         {.output = output::full_nonblocking_pipe},
                         End::exited(1),
                         false},
                    Case{"BrokenPipeDefaultSigpipe",
                         {.output = output::broken_pipe},
                         End::killed(SIGPIPE),
                         false},
                    Case{"BrokenPipeSigpipeIgnored",
                         {.output = output::broken_pipe, .ignore_sigpipe = true},
                         End::exited(1),
                         false}),
    case_name<Case>);

} // namespace
} // namespace ahoj_test
