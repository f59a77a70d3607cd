// The whole contract on one table of launch conditions. Every row is run
// plain, and once more under the seccomp audit (it is killed on reading a
// descriptor or naming a path) and traced (every write recorded), and the same
// properties are checked on both runs; its rerun line is run in bash too.
#include "build.hpp"
#include "named_case.hpp"
#include "process_runner.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace ahoj_test {
namespace {

// Found by argument-dependent lookup from this namespace, where the cases live.
using ahoj_test::PrintTo;

constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();

struct Case {
    std::string name;
    Launch launch;
    std::size_t arrives = whole; // how much of the line reaches standard output
    End end = End::exited(0);
    bool musl_only = false; // what the glibc build does instead is in docs/builds.md
};

std::string shown(const End& end)
{
    std::ostringstream text;
    text << end;
    return text.str();
}

// Every property of a run that a row decides: how it ended, the bytes that
// arrived, an empty standard error, and standard input left as it was.
testing::AssertionResult delivers(const Case& c, const Outcome& o)
{
    std::string wrong;
    if (o.end != c.end) {
        wrong += "\n  it should have " + shown(c.end);
    }
    const std::string expected = expected_line().substr(0, c.arrives);
    if (o.output != expected) {
        wrong += "\n  standard output should have " + std::to_string(expected.size()) +
                 " bytes of the line, no more, no other";
    }
    if (!o.error.empty()) {
        wrong += "\n  standard error should be empty";
    }
    if (o.input_left != o.input_put) {
        wrong += "\n  standard input was read";
    }
    if (wrong.empty()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << wrong << o;
}

// The line is handed over in one call; only the part that the kernel did not
// take goes in a second one, and nothing follows a failure or the whole line.
testing::AssertionResult writes_the_line_once(const Outcome& o)
{
    std::string wrong;
    long long written = 0;
    for (std::size_t i = 0; i < o.writes.size(); ++i) {
        const Write& w = o.writes[i];
        const std::string which = "\n  write " + std::to_string(i + 1) + " ";
        if (w.fd != 1) {
            wrong += which + "is not to standard output";
        }
        if (i == 0 && w.length != expected_line().size()) {
            wrong += which + "does not hand over the whole line";
        }
        if (i > 0) {
            const Write& before = o.writes[i - 1];
            const long long taken = before.result.value_or(-1);
            if (taken < 0 || static_cast<unsigned long long>(taken) >= before.length) {
                wrong += which + "comes after a write that failed or took everything";
            } else if (w.length != before.length - static_cast<unsigned long long>(taken)) {
                wrong += which + "is not the part that the one before did not take";
            }
        }
        written += w.result.value_or(0) > 0 ? *w.result : 0;
    }
    if (o.writes.empty()) {
        wrong += "\n  no write at all";
    }
    if (written != static_cast<long long>(o.output.size())) {
        wrong += "\n  the writes took " + std::to_string(written) + " bytes, but " +
                 std::to_string(o.output.size()) + " arrived";
    }
    if (wrong.empty()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << wrong << o;
}

// Containers may refuse new user namespaces; a row that needs one is skipped.
bool can_be_pid_one()
{
    static const bool can = [] {
        try {
            return run({.program = "/bin/true", .argv = {"true"}, .pid_one = true}).end ==
                   End::exited(0);
        } catch (const std::system_error&) {
            return false;
        }
    }();
    return can;
}

class Contract : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override
    {
        if (GetParam().launch.pid_one && !can_be_pid_one()) {
            GTEST_SKIP() << "this system gives no new user and PID namespaces";
        }
        if (GetParam().musl_only && build().libc != "musl") {
            GTEST_SKIP() << "holds for the musl build only; docs/builds.md says what "
                         << build().libc << " does";
        }
    }
};

TEST_P(Contract, Plain)
{
    EXPECT_TRUE(delivers(GetParam(), run(GetParam().launch)));
}

TEST_P(Contract, AuditedAndTraced)
{
    Launch launch = GetParam().launch;
    launch.audit = build().startup_calls;
    launch.trace = true;
    const Outcome outcome = run(launch);
    EXPECT_TRUE(delivers(GetParam(), outcome));
    EXPECT_TRUE(writes_the_line_once(outcome));
}

// The line that a failure prints, run in bash as it stands, ends as the run.
TEST_P(Contract, RerunLineEndsAlike)
{
    const Rerun rerun = rerun_line(GetParam().launch);
    if (!rerun.no_shell.empty()) {
        GTEST_SKIP() << rerun.no_shell;
    }
    std::string directory = (std::filesystem::temp_directory_path() / "ahoj-rerun-XXXXXX");
    ASSERT_NE(mkdtemp(directory.data()), nullptr)
        << std::error_code(errno, std::generic_category());
    const Outcome shell =
        run({.program = "/bin/bash", .argv = {"bash", "-c", rerun.line}, .directory = directory});
    std::filesystem::remove_all(directory);
    const End& end = GetParam().end;
    const int status = end.how == End::How::Killed ? 128 + end.value : end.value;
    const std::string& said = shell.output;
    const std::string last = said.substr(said.rfind('\n', said.size() - 2) + 1);
    EXPECT_EQ(last, "status " + std::to_string(status) + "\n") << shell;
    // bash reports a failed redirection there, and a death by most signals.
    if (end.how != End::How::Killed || end.value == SIGPIPE) {
        EXPECT_EQ(shell.error, "") << shell;
    }
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, Contract,
                         testing::Values(Case{"RegularFile", {.output = output::regular_file}},
                                         Case{"Pipe", {.output = output::pipe}},
                                         Case{"Terminal", {.output = output::terminal}}),
                         case_name<Case>);

// When the line cannot be delivered the run says so, and says nothing else.
INSTANTIATE_TEST_SUITE_P(
    FailedOutput, Contract,
    testing::Values(
        Case{"DevFull", {.output = output::dev_full}, 0, End::exited(1)},
        Case{"Closed", {.output = output::closed}, 0, End::exited(1)},
        Case{"ReadOnlyFile", {.output = output::read_only_file}, 0, End::exited(1)},
        Case{"FullNonBlockingPipe", {.output = output::full_nonblocking_pipe}, 0, End::exited(1)},
        Case{"BrokenPipe", {.output = output::broken_pipe}, 0, End::killed(SIGPIPE)},
        Case{"BrokenPipeSigpipeIgnored",
             {.output = output::broken_pipe, .ignored_signals = {SIGPIPE}},
             0,
             End::exited(1)},
        Case{"BrokenPipeSigpipeBlocked",
             {.output = output::broken_pipe, .blocked_signals = {SIGPIPE}},
             0,
             End::exited(1)},
        // The kernel does not deliver SIGPIPE to a namespace's first process.
        Case{"BrokenPipeAsPidOne",
             {.output = output::broken_pipe, .pid_one = true},
             0,
             End::exited(1)}),
    case_name<Case>);

// The kernel takes only the first 5 bytes; the C library writes the rest in a
// second call, which fails, and the 5 bytes stay.
INSTANTIATE_TEST_SUITE_P(
    FileSizeLimit, Contract,
    testing::Values(Case{"MidLineSigxfszIgnored",
                         {.output = output::regular_file,
                          .ignored_signals = {SIGXFSZ},
                          .limits = {{RLIMIT_FSIZE, 5}}},
                         5,
                         End::exited(1)},
                    Case{"MidLine",
                         {.output = output::regular_file, .limits = {{RLIMIT_FSIZE, 5}}},
                         5,
                         End::killed(SIGXFSZ)},
                    Case{"Reached",
                         {.output = output::regular_file, .limits = {{RLIMIT_FSIZE, 0}}},
                         0,
                         End::killed(SIGXFSZ)}),
    case_name<Case>);

Launch failing(std::vector<std::string> calls, int error)
{
    return {.inject = Injection{std::move(calls), error}};
}

// As a network or FUSE file system, or a full quota, would answer.
const std::vector<std::string> writes{"write", "writev"};
INSTANTIATE_TEST_SUITE_P(
    InjectedError, Contract,
    testing::Values(Case{"WriteEio", failing(writes, EIO), 0, End::exited(1)},
                    Case{"WriteEnospc", failing(writes, ENOSPC), 0, End::exited(1)},
                    Case{"WriteEdquot", failing(writes, EDQUOT), 0, End::exited(1)},
                    // A failed close comes after the line was written.
                    Case{"CloseEio", failing({"close"}, EIO), whole, End::exited(1)}),
    case_name<Case>);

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
    Arguments, Contract,
    testing::Values(
        // Linux 5.18 and later hand such a process one empty string as argv.
        Case{"EmptyArgvSoArgvZeroIsEmpty", {.argv = {}}}, Case{"EmptyName", {.argv = {""}}},
        Case{"SomeoneElsesName", {.argv = {"/usr/bin/cat", "-"}}},
        Case{"Many", {.argv = many_arguments()}},
        Case{"OneVeryLong", {.argv = {"ahoj", longest_argument}}},
        Case{"InvalidUtf8",
             {.argv = {"ahoj", "\xff\xfe", "\xc3\x28", "\xed\xa0\x80", "\xf8\x88\x80"}}},
        Case{"OptionLike", {.argv = {"ahoj", "--help", "--version", "-n", "--", "-"}}}),
    case_name<Case>);

Launch with_environment(std::vector<std::string> entries)
{
    return {.environment = std::move(entries)};
}

INSTANTIATE_TEST_SUITE_P(
    Environment, Contract,
    testing::Values(
        Case{"Empty", with_environment({})}, Case{"Inherited", {}},
        Case{"CzechLatin2", with_environment({"LC_ALL=cs_CZ.ISO-8859-2"})},
        Case{"TurkishUtf8", with_environment({"LANG=tr_TR.UTF-8"})},
        Case{"NoSuchLocale",
             with_environment({"LC_ALL=xx_NOWHERE.NO-SUCH-CHARSET", "LOCPATH=/nonexistent"})},
        Case{"MalformedEntries",
             with_environment({"", "=", "NOEQUALS", "LC_ALL=", "LANG=\xff\xfe"})},
        Case{"LdLibraryPath", with_environment({"LD_LIBRARY_PATH=$ORIGIN:/nonexistent"})},
        Case{"LdPreload", with_environment({"LD_PRELOAD=/nonexistent/libnothing.so"})},
        Case{"GlibcTunables",
             with_environment(
                 {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1:glibc.cpu.x86_ibt=on"})},
        Case{"MallocCheck", with_environment({"MALLOC_CHECK_=3"})}),
    case_name<Case>);

INSTANTIATE_TEST_SUITE_P(StandardInput, Contract,
                         testing::Values(Case{"Closed", {.input = input::closed}},
                                         Case{"DevNull", {.input = input::dev_null}},
                                         Case{"SilentTerminal", {.input = input::silent_terminal}},
                                         Case{"PipeWithData", {.input = input::pipe_with_data}}),
                         case_name<Case>);

// glibc's start-up allocates its thread's memory before main and gives up
// when it cannot; musl's needs none.
INSTANTIATE_TEST_SUITE_P(ShortOfMemory, Contract,
                         testing::Values(Case{"AddressSpaceOf256KiB",
                                              {.limits = {{RLIMIT_AS, 256 * 1024}}},
                                              whole,
                                              End::exited(0),
                                              true}),
                         case_name<Case>);

// What the glibc build does instead: its start-up gives up before main, by
// SIGSEGV, or now and then with a message of its own and status 127.
TEST(ShortOfMemory, TheGlibcStartUpGivesUp)
{
    if (build().libc != "glibc") {
        GTEST_SKIP() << "the musl build runs: see ShortOfMemory/Contract";
    }
    const Outcome o = run({.limits = {{RLIMIT_AS, 256 * 1024}}});
    EXPECT_EQ(o.output, "") << o;
    EXPECT_TRUE(o.end == End::killed(SIGSEGV) ||
                (o.end == End::exited(127) && o.error.find("glibc") != std::string::npos))
        << o;
}

// What the environment holds changes no system call of the musl build; the
// glibc build's start-up reads variables of its own, and its calls change.
TEST(Environment, ChangesNoSystemCallWhereTheCLibraryReadsNone)
{
    const auto calls = [](std::vector<std::string> environment) {
        return run({.environment = std::move(environment), .trace = true}).calls;
    };
    const auto bare = calls({});
    ASSERT_FALSE(bare.empty());
    const auto tuned = calls({"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1", "MALLOC_ARENA_MAX=1",
                              "LC_ALL=cs_CZ.UTF-8", "TZ=Europe/Prague"});
    if (build().reads_environment) {
        EXPECT_NE(tuned, bare) << "this C library reads none of these now: say so in "
                                  "tests/build.hpp and the docs";
    } else {
        EXPECT_EQ(tuned, bare);
    }
}

} // namespace
} // namespace ahoj_test
