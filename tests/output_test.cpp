#include "child.hpp"

#include <csignal>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

namespace ahoj_test {
namespace {

struct Case {
    std::string name;
    Launch launch;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

template <typename C>
std::string case_name(const testing::TestParamInfo<C>& info)
{
    return info.param.name;
}

void expect_clean_success(const Outcome& outcome)
{
    ASSERT_FALSE(outcome.timed_out) << "the program did not end within the time limit";
    EXPECT_EQ(outcome.output, greeting_line);
    EXPECT_EQ(outcome.error, "");
    ASSERT_TRUE(WIFEXITED(outcome.wait_status)) << "wait status " << outcome.wait_status;
    EXPECT_EQ(WEXITSTATUS(outcome.wait_status), 0);
}

// Wherever standard output leads, exactly the line arrives and the run succeeds.
class Destination : public testing::TestWithParam<Case> {};

TEST_P(Destination, ReceivesExactlyTheLine)
{
    expect_clean_success(run(GetParam().launch));
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, Destination,
                         testing::Values(Case{"RegularFile", {.output = Output::RegularFile}},
                                         Case{"Pipe", {.output = Output::Pipe}},
                                         Case{"Terminal", {.output = Output::Terminal}}),
                         case_name<Case>);

// Nothing the program is handed changes what it writes, and it never waits for input.
class Ignored : public testing::TestWithParam<Case> {};

TEST_P(Ignored, OutputIsUnchanged)
{
    const Launch& launch = GetParam().launch;
    const Outcome outcome = run(launch);
    expect_clean_success(outcome);
    if (launch.input == Input::PipeWithData) {
        EXPECT_EQ(outcome.input_left, "left unread\n") << "standard input was read";
    }
}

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
    Arguments, Ignored,
    testing::Values(Case{"NoneAtAllNotEvenAName", {.argv = {}}},
                    Case{"OnlyTheName", {.argv = {"ahoj"}}},
                    Case{"Many", {.argv = many_arguments()}},
                    Case{"OneVeryLong", {.argv = {"ahoj", longest_argument}}},
                    Case{
                        "InvalidUtf8",
                        {.argv = {"ahoj", "\xff\xfe", "\xc3\x28", "\xed\xa0\x80", "\xf8\x88\x80"}}},
                    Case{"OptionLike", {.argv = {"ahoj", "--help", "--version", "-n", "--", "-"}}}),
    case_name<Case>);

INSTANTIATE_TEST_SUITE_P(
    Environment, Ignored,
    testing::Values(
        Case{"Empty", {.environment = std::vector<std::string>{}}},
        Case{"CzechLatin2", {.environment = std::vector<std::string>{"LC_ALL=cs_CZ.ISO-8859-2"}}},
        Case{"TurkishUtf8", {.environment = std::vector<std::string>{"LANG=tr_TR.UTF-8"}}},
        Case{"NoSuchLocale",
             {.environment = std::vector<std::string>{"LC_ALL=xx_NOWHERE.NO-SUCH-CHARSET",
                                                      "LOCPATH=/nonexistent"}}},
        Case{"MalformedEntries",
             {.environment = std::vector<std::string>{"", "=", "NOEQUALS",
                                                      "LC_ALL=", "LANG=\xff\xfe"}}}),
    case_name<Case>);

INSTANTIATE_TEST_SUITE_P(StandardInput, Ignored,
                         testing::Values(Case{"Closed", {.input = Input::Closed}},
                                         Case{"DevNull", {.input = Input::DevNull}},
                                         Case{"SilentTerminal", {.input = Input::SilentTerminal}},
                                         Case{"PipeWithData", {.input = Input::PipeWithData}}),
                         case_name<Case>);

// When the line cannot be delivered the run says so, and says nothing else.
struct FailureCase {
    std::string name;
    Launch launch;
    int exit_status; // or, when signal is set, the signal that must end it
    int signal = 0;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailedOutput : public testing::TestWithParam<FailureCase> {};

TEST_P(FailedOutput, IsReportedWithoutAWord)
{
    const FailureCase& c = GetParam();
    const Outcome outcome = run(c.launch);
    ASSERT_FALSE(outcome.timed_out) << "the program did not end within the time limit";
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.output, "");
    if (c.signal != 0) {
        ASSERT_TRUE(WIFSIGNALED(outcome.wait_status)) << "wait status " << outcome.wait_status;
        EXPECT_EQ(WTERMSIG(outcome.wait_status), c.signal);
    } else {
        ASSERT_TRUE(WIFEXITED(outcome.wait_status)) << "wait status " << outcome.wait_status;
        EXPECT_EQ(WEXITSTATUS(outcome.wait_status), c.exit_status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    StandardOutput, FailedOutput,
    testing::Values(FailureCase{"DevFull", {.output = Output::DevFull}, 1},
                    FailureCase{"Closed", {.output = Output::Closed}, 1},
                    FailureCase{"ReadOnlyFile", {.output = Output::ReadOnlyFile}, 1},
                    FailureCase{"FullNonBlockingPipe", {.output = Output::FullNonBlockingPipe}, 1},
                    FailureCase{
                        "WidowedPipeDefaultSigpipe", {.output = Output::WidowedPipe}, 0, SIGPIPE},
                    FailureCase{"WidowedPipeSigpipeIgnored",
                                {.output = Output::WidowedPipe, .ignore_sigpipe = true},
                                1}),
    case_name<FailureCase>);

} // namespace
} // namespace ahoj_test
