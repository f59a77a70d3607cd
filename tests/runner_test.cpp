// The runner itself, where a fault would hide from the table: it must leave
// the process that runs the tests as it found it.
#include "child.hpp"
#include "process_runner.hpp"
#include "shell_words.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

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

// TMPDIR pointed at a directory of the test's own while it lasts, so that what
// other tests running at once make in the shared one does not count.
class OwnTemporaryDirectory {
  public:
    OwnTemporaryDirectory() : directory_("ahoj-own-tmp")
    {
        const char* was = std::getenv("TMPDIR");
        if (was != nullptr) {
            saved_ = was;
        }
        setenv("TMPDIR", directory_.path().c_str(), 1);
    }
    OwnTemporaryDirectory(const OwnTemporaryDirectory&) = delete;
    OwnTemporaryDirectory& operator=(const OwnTemporaryDirectory&) = delete;
    ~OwnTemporaryDirectory()
    {
        if (saved_) {
            setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    [[nodiscard]] const std::filesystem::path& path() const
    {
        return directory_.path();
    }

  private:
    Scratch directory_;
    std::optional<std::string> saved_;
};

// A copy whose set-up fails after its directory is made (here, the program to
// copy is not there) leaves no directory behind.
TEST(Runner, RemovesAPrivilegedCopyWhoseSetUpFailed)
{
    const OwnTemporaryDirectory tmp;
    EXPECT_ANY_THROW(PrivilegedCopy("/nonexistent/program", Privilege::SetUserIdRoot));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()))
        << std::filesystem::directory_iterator(tmp.path())->path();
}

// What standard input still holds is read back, not taken from what was put:
// a program that reads it leaves nothing, one that does not leaves it all.
TEST(Runner, SeesWhetherStandardInputWasRead)
{
    const Outcome read = run({.program = "/bin/sh",
                              .input = input::pipe_with_data,
                              .argv = {"sh", "-c", "read -r line"}});
    EXPECT_EQ(read.input_put, "left unread\n") << read;
    EXPECT_EQ(read.input_left, "") << read;
    const Outcome unread =
        run({.program = "/bin/true", .input = input::pipe_with_data, .argv = {"true"}});
    EXPECT_EQ(unread.input_left, unread.input_put) << unread;
}

// What the program writes to standard error is in the outcome.
TEST(Runner, CollectsStandardError)
{
    const Outcome outcome = run({.program = "/bin/sh", .argv = {"sh", "-c", "echo said >&2"}});
    EXPECT_EQ(outcome.error, "said\n") << outcome;
    EXPECT_EQ(outcome.output, "") << outcome;
}

// A process that the program leaves behind may hold its standard error open
// past the program's end: the run reports that end, and what the program
// wrote there. (That it does not wait for the stream is seen in the suite's
// time only: a run that waited would still end at the hang bound, as this.)
TEST(Runner, KeepsTheEndOfAProgramWhoseStandardErrorOutlivesIt)
{
    const Scratch directory("ahoj-left");
    const Outcome outcome =
        run({.program = "/bin/sh",
             .argv = {"sh", "-c", "echo said >&2; sleep 600 & echo $! >left; exit 3"},
             .directory = directory.path()});
    // The process left behind goes with the test.
    const std::string left = slurp(directory.path() / "left");
    ASSERT_FALSE(left.empty()) << outcome;
    kill(std::stoi(left), SIGKILL);
    EXPECT_EQ(outcome.end, End::exited(3)) << outcome;
    EXPECT_EQ(outcome.error, "said\n") << outcome;
}

// A run that waits for a hold ends at the event, each as the kernel shows it,
// with what had arrived; and a program that ends first ends the run as usual.
struct Hold {
    const char* script;
    Launch::Until until;
    End end;
    // A terminal of a background job: the child waits for its helper before
    // exec, which is no hold of the program's.
    Setup output = output::regular_file;
    const char* written = "written\n";
    friend void PrintTo(const Hold& h, std::ostream* os)
    {
        *os << h.script;
    }
};

class EndsAtTheHold : public testing::TestWithParam<std::tuple<Hold, bool>> {};

TEST_P(EndsAtTheHold, ThatItWaitsFor)
{
    const auto& [hold, trace] = GetParam();
    const Outcome outcome = run({.program = "/bin/sh",
                                 .output = hold.output,
                                 .input = input::silent_terminal,
                                 .argv = {"sh", "-c", hold.script},
                                 .trace = trace,
                                 .until = hold.until});
    EXPECT_EQ(outcome.end, hold.end) << outcome;
    EXPECT_EQ(outcome.output, hold.written) << outcome;
    EXPECT_EQ(outcome.unobservable, "") << outcome;
}

INSTANTIATE_TEST_SUITE_P(
    Runner, EndsAtTheHold,
    testing::Combine(
        testing::Values(
            Hold{"echo written; read -r line", Launch::Until::Sleep, End::asleep("read")},
            Hold{"echo written; kill -STOP $$", Launch::Until::Stop, End::stopped(SIGSTOP)},
            Hold{"echo written; while :; do :; done", Launch::Until::Spin, End::spinning()},
            Hold{"echo written; exit 4", Launch::Until::Spin, End::exited(4)},
            Hold{"exit 4", Launch::Until::Sleep, End::exited(4), output::background_terminal, ""}),
        testing::Bool()));

// A cgroup's earlier runs are made in it, one after another, before the run
// that is measured.
TEST(Runner, RunsTheProgramInItsCgroupBeforeTheRunThatCounts)
{
    if (!memory_cgroup_unavailable().empty()) {
        GTEST_SKIP() << memory_cgroup_unavailable();
    }
    const Scratch directory("ahoj-runs");
    const Outcome outcome = run({.program = "/bin/sh",
                                 .argv = {"sh", "-c", "echo run >>runs; cat runs"},
                                 .memory_limit = 64UL * 1024 * 1024,
                                 .cgroup_runs_before = 2,
                                 .directory = directory.path()});
    EXPECT_EQ(outcome.output, "run\nrun\nrun\n") << outcome;
}

// The rerun line's quoting gives bash back every byte of a word, whatever it
// holds: each word is printed by bash itself and compared.
TEST(Runner, QuotesEveryWordSoThatBashReadsItBack)
{
    const std::vector<std::string> words{
        "plain",        "",      "a b",        "back\\slash", "it's",
        "\"quoted\"",   "$HOME", "`id`",       "line\nfeed",  "tab\there",
        "\x01\x7f\xff", "\\n",   "ends in \\", "!bang",       std::string(100, 'x')};
    std::string script = "printf '%s\\0'";
    std::string expected;
    for (const std::string& word : words) {
        script += " " + quote(word);
        expected += word + '\0';
    }
    const Outcome outcome = run({.program = "/bin/bash", .argv = {"bash", "-c", script}});
    EXPECT_EQ(outcome.end, End::exited(0)) << outcome;
    EXPECT_EQ(outcome.output, expected) << script;
}

// An inherited timer is armed in the program: its signal ends it.
TEST(Runner, ArmsTheTimerThatTheProgramInherits)
{
    const Outcome outcome = run(
        {.program = "/bin/sleep", .argv = {"sleep", "3"}, .alarm = std::chrono::milliseconds(50)});
    EXPECT_EQ(outcome.end, End::killed(SIGALRM)) << outcome;
}

} // namespace
} // namespace ahoj_test
