// The whole contract on one table of launch conditions. Every row is run
// plain, and once more under the seccomp audit (it is killed on any system
// call that its build does not state for that row) and traced (every call and
// write recorded, each call held against the same list), and the same
// properties are checked on both runs; its rerun line is run in bash too. Some
// rows are generated: every system call of the program's own run refused in
// turn, and a file-size limit at every length of the line.
#include "deadline.hpp"
#include "libc_rules.hpp"
#include "process_runner.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace ahoj_test {
namespace {

// CTest lists the tests without the environment that it runs them with, and
// the generated rows need the executable: this build's own, unless AHOJ names
// another.
[[maybe_unused]] const bool subject_named = setenv("AHOJ", AHOJ_BUILT_EXECUTABLE, 0) == 0;

// Whether the executable was linked against glibc, whose start files give it
// an ABI tag note (NT_GNU_ABI_TAG); musl's give none.
bool has_glibc_abi_tag(const std::string& path)
{
    const std::string image = slurp(path);
    Elf64_Ehdr header{};
    if (image.size() < sizeof header) {
        return false;
    }
    std::memcpy(&header, image.data(), sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        const std::size_t at = header.e_phoff + i * sizeof segment;
        if (at + sizeof segment > image.size()) {
            return false;
        }
        std::memcpy(&segment, image.data() + at, sizeof segment);
        for (std::size_t n = segment.p_offset;
             segment.p_type == PT_NOTE &&
             n + sizeof(Elf64_Nhdr) <= segment.p_offset + segment.p_filesz &&
             n + sizeof(Elf64_Nhdr) + 4 <= image.size();) {
            Elf64_Nhdr note{};
            std::memcpy(&note, image.data() + n, sizeof note);
            if (note.n_type == NT_GNU_ABI_TAG && note.n_namesz == 4 &&
                image.compare(n + sizeof note, 4, "GNU\0", 4) == 0) {
                return true;
            }
            n += sizeof note + ((note.n_namesz + 3) & ~3U) + ((note.n_descsz + 3) & ~3U);
        }
    }
    return false;
}

// The rules of one C library said nothing true of the other's executable:
// every case fails at once with one line, rather than each for its own
// confusing reason.
class BuiltForTheSameCLibrary : public testing::Environment {
  public:
    void SetUp() override
    {
        const bool musl = build().libc == "musl";
        if (has_glibc_abi_tag(executable()) == musl) {
            FAIL() << executable() << " is linked against " << (musl ? "glibc" : "musl")
                   << ", and this suite holds it to " << build().libc << "'s rules: run "
                   << (musl ? "build/glibc" : "build/default") << "/tests/ahoj_tests on it";
        }
    }
};
[[maybe_unused]] testing::Environment* const same_c_library =
    testing::AddGlobalTestEnvironment(new BuiltForTheSameCLibrary);

struct Case {
    std::string name;
    Launch launch;
    // What the run must do:
    std::size_t arrives = whole; // how much of the line reaches standard output
    End end = End::exited(0);
    std::string error;                 // standard error: empty, or the C library's message
    std::optional<std::size_t> writes; // write calls that the trace sees; unset: one or two
    std::optional<std::size_t> taken;  // bytes that they took; unset: those that arrived
    bool called_again = false;         // a write that takes nothing, called until it spins
    bool lied_to = false;   // the first write reports more than it was given: what follows is the
                            // C library's own reckoning
    bool musl_only = false; // what the glibc build does instead is in docs/builds.md
    std::string unruled;    // a generated row that no stated rule covers: why it fails
    std::vector<std::string> calls; // system calls that the row's own condition adds

    friend void PrintTo(const Case& c, std::ostream* os)
    {
        *os << c.name;
    }
};

std::string shown(const End& end)
{
    std::ostringstream text;
    text << end;
    return text.str();
}

// Every property of a run that a row decides: how it ended, the bytes that
// arrived, standard error, and standard input left as it was.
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
    if (o.error != c.error) {
        wrong += c.error.empty()
                     ? "\n  standard error should be empty"
                     : "\n  standard error should be the C library's \"" + c.error + "\"";
    }
    if (o.input_left != o.input_put) {
        wrong += "\n  standard input was read";
    }
    if (wrong.empty()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << wrong << o;
}

// The writes to standard output; any other is wrong, but the C library's
// message to standard error where the row expects one.
std::vector<Write> line_writes(const Case& c, const Outcome& o, std::string& wrong)
{
    std::vector<Write> line;
    for (const Write& w : o.writes) {
        if (w.fd == 1) {
            line.push_back(w);
        } else if (w.fd != 2 || c.error.empty()) {
            wrong += "\n  a write to descriptor " + std::to_string(w.fd);
        }
    }
    return line;
}

// What the next write must be after `before`: nothing after a failure or the
// whole line, and only the part that the kernel did not take.
std::string follows(const Write& before, const Write& w)
{
    const long long taken = before.result.value_or(-1);
    if (taken < 0 || static_cast<unsigned long long>(taken) >= before.length) {
        return "comes after a write that failed or took everything";
    }
    if (w.length != before.length - static_cast<unsigned long long>(taken)) {
        return "is not the part that the one before did not take";
    }
    return "";
}

std::string count_wrong(const Case& c, std::size_t writes)
{
    if (c.called_again) {
        return writes < 2 ? "\n  the write was not called again" : "";
    }
    if (c.writes) {
        return writes != *c.writes
                   ? "\n  there should be " + std::to_string(*c.writes) + " writes of the line"
                   : "";
    }
    return writes == 0 ? "\n  no write at all" : "";
}

// The line is handed over in one call; only the part that the kernel did not
// take goes in a second one, and nothing follows a failure or the whole line.
// A write that takes nothing without failing is called again, asking for the
// whole line each time, until the run ends it as spinning. Standard error
// gets nothing but the C library's message.
testing::AssertionResult writes_the_line_once(const Case& c, const Outcome& o)
{
    std::string wrong;
    const std::vector<Write> line = line_writes(c, o, wrong);
    long long written = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const Write& w = line[i];
        const std::string which = "\n  write " + std::to_string(i + 1) + " ";
        if (c.called_again) {
            if (w.length != expected_line().size() || w.result.value_or(0) != 0) {
                wrong += which + "is not the whole line taking nothing";
            }
            continue;
        }
        if (i == 0 && w.length != expected_line().size()) {
            wrong += which + "does not hand over the whole line";
        }
        const std::string out_of_turn = i > 0 && !c.lied_to ? follows(line[i - 1], w) : "";
        if (!out_of_turn.empty()) {
            wrong += which + out_of_turn;
        }
        written += w.result.value_or(0) > 0 ? *w.result : 0;
    }
    wrong += count_wrong(c, line.size());
    if (line.empty() && c.launch.alarm == held_write_timer) {
        wrong += "\n  the timer fired before the write: the start-up took longer than the timer";
    }
    const std::size_t taken = c.taken.value_or(o.output.size());
    if (written != static_cast<long long>(taken)) {
        wrong += "\n  the writes took " + std::to_string(written) + " bytes, but " +
                 std::to_string(taken) + " should have been taken";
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
        if (!GetParam().unruled.empty()) {
            FAIL() << GetParam().unruled;
        }
        if ((GetParam().launch.pid_one || GetParam().launch.unmapped_owner) && !can_be_pid_one()) {
            GTEST_SKIP() << "this system gives no new user and PID namespaces";
        }
        if (GetParam().musl_only && build().libc != "musl") {
            GTEST_SKIP() << "holds for the musl build only; docs/builds.md says what "
                         << build().libc << " does";
        }
        const std::string unavailable = privilege_unavailable(GetParam().launch.privilege);
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable;
        }
        if (GetParam().launch.memory_limit && !memory_cgroup_unavailable().empty()) {
            GTEST_SKIP() << memory_cgroup_unavailable();
        }
        // Only a privileged start replaces /dev/null: other rows' outputs are
        // not made here to find out.
        if (GetParam().launch.privilege != Privilege::None && GetParam().launch.output().dev &&
            !output::dev_replacement_unavailable().empty()) {
            GTEST_SKIP() << output::dev_replacement_unavailable();
        }
    }
};

TEST_P(Contract, Plain)
{
    const Outcome outcome = run(GetParam().launch);
    if (!outcome.unobservable.empty()) {
        GTEST_SKIP() << outcome.unobservable;
    }
    EXPECT_TRUE(delivers(GetParam(), outcome));
}

// Every call that the trace recorded is one that the row allows.
testing::AssertionResult makes_only(const std::vector<std::string>& allowed, const Case& c,
                                    const Outcome& o)
{
    std::string wrong;
    for (const std::string& call : o.calls) {
        if (std::find(allowed.begin(), allowed.end(), call) == allowed.end() &&
            wrong.find(" " + call + ",") == std::string::npos) {
            wrong += " " + call + ",";
        }
    }
    if (o.end == End::killed(SIGSYS) && c.end != o.end) {
        wrong += " (killed by the audit's filter: the last call is the one refused)";
    }
    if (wrong.empty()) {
        return testing::AssertionSuccess();
    }
    std::string made;
    for (const std::string& call : o.calls) {
        made += " " + call;
    }
    return testing::AssertionFailure()
           << "\n  it made system calls that this row does not allow:" << wrong
           << "\n  the calls that the trace recorded:" << made << o;
}

TEST_P(Contract, AuditedAndTraced)
{
    Launch launch = GetParam().launch;
    const std::vector<std::string> allowed = allowed_calls(launch, GetParam().calls);
    launch.audit = allowed;
    launch.trace = true;
    const Outcome outcome = run(launch);
    if (!outcome.unobservable.empty()) {
        GTEST_SKIP() << outcome.unobservable;
    }
    EXPECT_TRUE(delivers(GetParam(), outcome));
    EXPECT_TRUE(writes_the_line_once(GetParam(), outcome));
    EXPECT_TRUE(makes_only(allowed, GetParam(), outcome));
}

// Bytes as od -An -tx1 prints them: sixteen a line, each as " %02x".
std::string hex_dump(const std::string& bytes)
{
    std::string dump;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        static const char digits[] = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(bytes[i]);
        dump += {' ', digits[byte >> 4], digits[byte & 15]};
        if (i % 16 == 15 || i + 1 == bytes.size()) {
            dump += '\n';
        }
    }
    return dump;
}

// The bytes where the rerun line leaves them, in its file or in the dump that
// its pipe gives, as the row says they arrive.
testing::AssertionResult leaves_the_bytes(const Rerun& rerun, const Case& c,
                                          const std::string& in_file, const std::string& dumped)
{
    const std::string arrived = expected_line().substr(0, c.arrives);
    if (!rerun.file.empty() && in_file != arrived) {
        return testing::AssertionFailure() << rerun.file << " holds " << in_file.size()
                                           << " bytes, not the row's " << arrived.size();
    }
    if (rerun.hex && dumped != hex_dump(arrived)) {
        return testing::AssertionFailure()
               << "od dumped \"" << dumped << "\", not \"" << hex_dump(arrived) << "\"";
    }
    return testing::AssertionSuccess();
}

// The line that a failure prints, run in bash as it stands, ends as the run
// did, and leaves the bytes where the run's went.
TEST_P(Contract, RerunLineEndsAlike)
{
    const Rerun rerun = rerun_line(GetParam().launch);
    if (!rerun.no_shell.empty()) {
        GTEST_SKIP() << rerun.no_shell;
    }
    if (GetParam().launch.until != Launch::Until::Exit) {
        GTEST_SKIP() << "The run does not end, and the line would not either";
    }
    std::string left;
    const Outcome shell = [&] {
        const Scratch directory("ahoj-rerun");
        Outcome o = run({.program = "/bin/bash",
                         .argv = {"bash", "-c", rerun.line},
                         .directory = directory.path()});
        left = rerun.file.empty() ? "" : slurp(directory.path() / rerun.file);
        return o;
    }();
    const End& end = GetParam().end;
    const int status = end.how == End::How::Killed ? 128 + end.value : end.value;
    const std::string& said = shell.output;
    const std::size_t last_line = said.rfind('\n', said.size() - 2) + 1;
    EXPECT_EQ(said.substr(last_line), "status " + std::to_string(status) + "\n") << shell;
    EXPECT_TRUE(leaves_the_bytes(rerun, GetParam(), left, said.substr(0, last_line))) << shell;
    // What the C library says, and nothing else; bash reports a failed
    // redirection there too, and a death by most signals.
    if (end.how != End::How::Killed || end.value == SIGPIPE) {
        EXPECT_EQ(shell.error, GetParam().error) << shell;
    }
}

const auto named = testing::PrintToStringParamName();

// The call that writes the line: the one whose refusal loses it.
std::string write_call();

INSTANTIATE_TEST_SUITE_P(
    StandardOutput, Contract,
    testing::Values(Case{.name = "RegularFile", .launch = {.output = output::regular_file}},
                    Case{.name = "Pipe", .launch = {.output = output::pipe}},
                    Case{.name = "Terminal", .launch = {.output = output::terminal}},
                    Case{.name = "Socket", .launch = {.output = output::socket}},
                    // Taken whole, and gone.
                    Case{.name = "DevNull",
                         .launch = {.output = output::dev_null},
                         .arrives = 0,
                         .taken = expected_line().size()}),
    named);

// How a signal that a failed write raises is received: it kills the program
// where it has its default action and is not blocked; otherwise the write
// fails and the status is 1. The kernel delivers neither SIGPIPE nor SIGXFSZ
// to the first process of a PID namespace.
struct Disposition {
    std::string name;
    std::vector<int> ignored;
    std::vector<int> blocked;
    bool pid_one;
    End end;
};

std::vector<Disposition> dispositions(int signal, const std::string& word)
{
    return {{"", {}, {}, false, End::killed(signal)},
            {word + "Ignored", {signal}, {}, false, End::exited(1)},
            {word + "Blocked", {}, {signal}, false, End::exited(1)},
            {"AsPidOne", {}, {}, true, End::exited(1)}};
}

// When the line cannot be delivered the run says so, and says nothing else.
INSTANTIATE_TEST_SUITE_P(FailedOutput, Contract,
                         testing::Values(Case{.name = "DevFull",
                                              .launch = {.output = output::dev_full},
                                              .arrives = 0,
                                              .end = End::exited(1)},
                                         Case{.name = "Closed",
                                              .launch = {.output = output::closed},
                                              .arrives = 0,
                                              .end = End::exited(1)},
                                         Case{.name = "ReadOnlyFile",
                                              .launch = {.output = output::read_only_file},
                                              .arrives = 0,
                                              .end = End::exited(1)},
                                         Case{.name = "PathOnly",
                                              .launch = {.output = output::path_only},
                                              .arrives = 0,
                                              .end = End::exited(1)},
                                         Case{.name = "FullNonBlockingPipe",
                                              .launch = {.output = output::full_nonblocking_pipe},
                                              .arrives = 0,
                                              .end = End::exited(1)},
                                         // The kernel took the line; what a closed TCP peer does
                                         // with it is a reset, after the fact.
                                         Case{.name = "TcpPeerClosed",
                                              .launch = {.output = output::tcp_peer_closed},
                                              .arrives = 0,
                                              .taken = expected_line().size()},
                                         // ECONNRESET, not EPIPE: no SIGPIPE.
                                         Case{.name = "TcpPeerReset",
                                              .launch = {.output = output::tcp_peer_reset},
                                              .arrives = 0,
                                              .end = End::exited(1)},
                                         // ENOTCONN, which raises no SIGPIPE either.
                                         Case{.name = "UnixSocketUnconnected",
                                              .launch = {.output = output::socket_unconnected},
                                              .arrives = 0,
                                              .end = End::exited(1)}),
                         named);

// A terminal whose output is stopped holds the write until it is started
// again, which here it never is: the run waits until the program sleeps in
// it. A non-blocking one refuses it (EAGAIN).
INSTANTIATE_TEST_SUITE_P(
    StoppedTerminal, Contract,
    testing::Values(Case{.name = "Blocking",
                         .launch = {.output = output::stopped_terminal,
                                    .until = Launch::Until::Sleep},
                         .arrives = 0,
                         .end = End::asleep(write_call()),
                         .writes = 1},
                    Case{.name = "NonBlocking",
                         .launch = {.output = output::stopped_nonblocking_terminal},
                         .arrives = 0,
                         .end = End::exited(1)}),
    named);

// A terminal that is the session's own, with TOSTOP set, and the program in a
// background group of that session: the kernel stops the group at its write
// (SIGTTOU), unless the signal is ignored or blocked, when the write is made;
// an orphaned group's write fails (EIO) instead.
INSTANTIATE_TEST_SUITE_P(
    BackgroundJob, Contract,
    testing::Values(
        Case{.name = "Stopped",
             .launch = {.output = output::background_terminal, .until = Launch::Until::Stop},
             .arrives = 0,
             .end = End::stopped(SIGTTOU),
             .writes = 1},
        Case{.name = "SigttouIgnored",
             .launch = {.output = output::background_terminal, .ignored_signals = {SIGTTOU}}},
        Case{.name = "SigttouBlocked",
             .launch = {.output = output::background_terminal, .blocked_signals = {SIGTTOU}}},
        Case{.name = "Orphaned",
             .launch = {.output = output::orphaned_background_terminal},
             .arrives = 0,
             .end = End::exited(1)}),
    named);

// A stopped terminal hung up while the write waits on it: the write fails
// (EIO), and the kernel sends SIGHUP to the leader of the session whose
// controlling terminal it is, which ends it where SIGHUP has its default
// action; ignored or blocked (it stays pending), it does not.
std::vector<Case> hung_up_terminals()
{
    std::vector<Case> cases{{.name = "NotControlling",
                             .launch = {.output = output::stopped_terminal_hung_up},
                             .arrives = 0,
                             .end = End::exited(1),
                             .writes = 1}};
    for (const Disposition& d : dispositions(SIGHUP, "Sighup")) {
        if (!d.pid_one) {
            cases.push_back({.name = "OfTheSessionThatItLeads" + d.name,
                             .launch = {.output = output::stopped_session_terminal_hung_up,
                                        .ignored_signals = d.ignored,
                                        .blocked_signals = d.blocked},
                             .arrives = 0,
                             .end = d.end,
                             .writes = 1});
        }
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(HungUpTerminal, Contract, testing::ValuesIn(hung_up_terminals()), named);

// Outputs that can no longer take a byte, each at every disposition of
// SIGPIPE: a write to them fails with EPIPE, and where the kernel `raises`
// SIGPIPE for it, the signal decides how the run ends.
std::vector<Case>
at_each_sigpipe_disposition(std::initializer_list<std::pair<const char*, Setup>> outputs,
                            bool raises)
{
    std::vector<Case> cases;
    for (const auto& [name, setup] : outputs) {
        for (const Disposition& d : dispositions(SIGPIPE, "Sigpipe")) {
            cases.push_back({.name = std::string(name) + d.name,
                             .launch = {.output = setup,
                                        .ignored_signals = d.ignored,
                                        .blocked_signals = d.blocked,
                                        .pid_one = d.pid_one},
                             .arrives = 0,
                             .end = raises ? d.end : End::exited(1)});
        }
    }
    return cases;
}

// A Unix SOCK_SEQPACKET socket that can no longer send fails the write with
// EPIPE, as a stream socket does, but the kernel raises no SIGPIPE for it.
INSTANTIATE_TEST_SUITE_P(SeqpacketSocket, Contract,
                         testing::ValuesIn(at_each_sigpipe_disposition(
                             {{"ShutForWriting", output::seqpacket_shut_for_writing},
                              {"PeerGone", output::seqpacket_peer_gone}},
                             false)),
                         named);

// An output that can no longer take a byte: a write to it fails with EPIPE,
// and the kernel sends SIGPIPE.
INSTANTIATE_TEST_SUITE_P(
    BrokenOutput, Contract,
    testing::ValuesIn(at_each_sigpipe_disposition(
        {{"BrokenPipe", output::broken_pipe},
         {"SocketShutForWriting", output::socket_shut_for_writing},
         {"SocketPeerGone", output::socket_peer_gone},
         // A TCP socket that is not connected answers EPIPE, as one shut would.
         {"TcpUnconnected", output::tcp_unconnected},
         {"TcpListening", output::tcp_listening}},
        true)),
    named);

// A file-size limit at every length of the line: the kernel takes that many
// bytes, and the C library asks for exactly the rest in a second call, which
// fails, or none when nothing was taken. SIGXFSZ kills the program where it has
// its default action and is not blocked; otherwise the status is 1.
std::vector<Case> file_size_limits()
{
    std::vector<Case> cases;
    for (std::size_t bytes = 0; bytes < expected_line().size(); ++bytes) {
        for (const Disposition& d : dispositions(SIGXFSZ, "Sigxfsz")) {
            cases.push_back({.name = "Of" + std::to_string(bytes) + "Bytes" + d.name,
                             .launch = {.output = output::regular_file,
                                        .ignored_signals = d.ignored,
                                        .blocked_signals = d.blocked,
                                        .limits = {{RLIMIT_FSIZE, bytes}},
                                        .pid_one = d.pid_one},
                             .arrives = bytes,
                             .end = d.end,
                             .writes = bytes == 0 ? 1 : 2});
        }
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(FileSizeLimit, Contract, testing::ValuesIn(file_size_limits()), named);

Launch failing(std::vector<std::string> calls, int error)
{
    return {.inject = Injection{std::move(calls), error}};
}

// As a network or FUSE file system, or a full quota, would answer.
const std::vector<std::string> writes{"write", "writev"};
INSTANTIATE_TEST_SUITE_P(InjectedError, Contract,
                         testing::Values(Case{.name = "WriteEio",
                                              .launch = failing(writes, EIO),
                                              .arrives = 0,
                                              .end = End::exited(1)},
                                         Case{.name = "WriteEnospc",
                                              .launch = failing(writes, ENOSPC),
                                              .arrives = 0,
                                              .end = End::exited(1)},
                                         Case{.name = "WriteEdquot",
                                              .launch = failing(writes, EDQUOT),
                                              .arrives = 0,
                                              .end = End::exited(1)},
                                         // A failed close comes after the line was written.
                                         Case{.name = "CloseEio",
                                              .launch = failing({"close"}, EIO),
                                              .end = End::exited(1)}),
                         named);

// A write that does nothing and reports a count of its own, as only a
// supervisor that lies to the program (ptrace, seccomp's user notification)
// can make one.
Launch reporting(std::size_t bytes)
{
    Injection lie{{write_call()}, 0, true, 1};
    lie.reports = static_cast<long long>(bytes);
    return {.inject = lie};
}

// Reporting the whole line for nothing: the program cannot know. Reporting more
// than the line: what follows is the build's own reckoning, which differs
// with the excess.
std::vector<Case> lying_writes()
{
    std::vector<Case> cases{{.name = "ReportsTheWholeLine",
                             .launch = reporting(expected_line().size()),
                             .arrives = 0,
                             .writes = 1,
                             .taken = expected_line().size()}};
    for (const OverReported& over : build().over_reported) {
        cases.push_back({.name = "Reports" + std::to_string(over.reports) + "Bytes",
                         .launch = reporting(over.reports),
                         .arrives = 0,
                         .end = over.end,
                         .writes = over.writes,
                         .taken = over.reports,
                         .lied_to = true});
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(LyingWrite, Contract, testing::ValuesIn(lying_writes()), named);

bool is_write(const std::string& call)
{
    return call == "write" || call == "writev" || call == "pwrite64" || call == "pwritev" ||
           call == "pwritev2";
}

std::string camel_case(const std::string& words)
{
    std::string name;
    bool start = true;
    for (const char ch : words) {
        if (ch == '_') {
            start = true;
        } else {
            name += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
            start = false;
        }
    }
    return name;
}

// Every distinct system call that a plain run makes after exec, in order.
std::vector<std::string> calls_of_a_plain_run(Setup output)
{
    std::vector<std::string> calls;
    for (const std::string& call : run({.output = output, .trace = true}).calls) {
        if (std::find(calls.begin(), calls.end(), call) == calls.end()) {
            calls.push_back(call);
        }
    }
    return calls;
}

// The row's expectation, from the build's rule for refusing `call` so.
void expect_refusal(Case& c, const std::string& call, int error, Occurrence at = {1, true})
{
    const RefusalRule* rule = refusal_rule(call, error, at);
    if (rule == nullptr) {
        c.unruled = "no rule says what refusing " + call + " with " +
                    (error == 0 ? "a result of 0" : strerrorname_np(error)) +
                    (at == Occurrence{1, true} ? std::string()
                                               : " at its occurrence " + std::to_string(at.n) +
                                                     (at.onward ? " and later" : " alone")) +
                    " does: state one in tests/libc_rules.hpp and docs/builds.md";
        return;
    }
    c.calls = rule->instead;
    switch (rule->kind) {
    case Refusal::DoneWithout:
        break;
    case Refusal::LineLost:
        c.arrives = 0;
        c.end = End::exited(1);
        c.writes = is_write(call) ? 1 : 0;
        break;
    case Refusal::CloseFails:
        c.end = End::exited(1);
        break;
    case Refusal::BeforeMain:
        c.arrives = 0;
        c.end = rule->end;
        c.error = message_of(*rule, error);
        c.writes = 0;
        break;
    case Refusal::CalledAgain:
        c.launch.until = Launch::Until::Spin;
        c.arrives = 0;
        c.end = End::spinning();
        c.called_again = true;
        break;
    }
}

// Every call that the build's rules name, once, in their order.
std::vector<std::string> ruled_calls()
{
    std::vector<std::string> calls;
    for (const RefusalRule& rule : build().refusals) {
        for (const std::string& call : rule.calls) {
            if (std::find(calls.begin(), calls.end(), call) == calls.end()) {
                calls.push_back(call);
            }
        }
    }
    return calls;
}

// The errors that a call is refused with: ENOSYS and EPERM, as a sandbox
// answers; a write or close also EINTR, EAGAIN and EIO, and a write a result
// of 0; brk also its own ENOMEM.
std::vector<int> sweep_errors(const std::string& call)
{
    std::vector<int> errors{ENOSYS, EPERM};
    if (is_write(call) || call == "close") {
        errors.insert(errors.end(), {EINTR, EAGAIN, EIO});
    }
    if (is_write(call)) {
        errors.push_back(0);
    }
    if (call == "brk") {
        errors.push_back(ENOMEM);
    }
    return errors;
}

std::string error_words(int error)
{
    return error == 0 ? "ReturningZero" : camel_case(strerrorname_np(error));
}

// The rows that refuse `call`, each with one error, on the kind of output
// where it is made.
void add_refusals(const std::string& call, std::vector<Case>& cases)
{
    const bool on_device = made_on_character_devices_only(call);
    for (const int error : sweep_errors(call)) {
        Case c{.name = camel_case(call) + error_words(error) + (on_device ? "OnDevNull" : ""),
               .launch = {.output = on_device ? output::dev_null : output::pipe,
                          .inject = Injection{{call}, error, false}}};
        expect_refusal(c, call, error);
        if (on_device && c.arrives == whole) {
            // What /dev/null takes is gone.
            c.arrives = 0;
            c.taken = expected_line().size();
        }
        cases.push_back(c);
    }
}

// The rows that `add` makes of each system call that the build's rules name,
// which are those of a plain run on a pipe and on /dev/null (the test below
// holds them to it). The rows come from the rules, not from a run, so that
// listing them runs nothing. Here, each call refused in turn where it is
// made: a call that a character device adds on /dev/null, every other on a
// pipe, with each of its errors; what each does is the build's rule for it.
std::vector<Case> for_each_ruled_call(void (*add)(const std::string& call, std::vector<Case>&))
{
    std::vector<Case> cases;
    for (const std::string& call : ruled_calls()) {
        add(call, cases);
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Refused, Contract, testing::ValuesIn(for_each_ruled_call(add_refusals)),
                         named);

// A call that the C library repeats, refused at each occurrence alone and
// from each occurrence on (from the first is the sweep above), through the
// trace, since seccomp cannot count. What each does is the build's rule for
// that occurrence.
std::vector<Case> refused_occurrences()
{
    std::vector<Case> cases;
    for (const Repeated& repeated : build().repeated) {
        for (unsigned n = 1; n <= repeated.times; ++n) {
            for (const bool onward : {false, true}) {
                if (n == 1 && onward) {
                    continue;
                }
                for (const int error : sweep_errors(repeated.call)) {
                    Case c{
                        .name = camel_case(repeated.call) + error_words(error) +
                                (onward ? "FromCall" + std::to_string(n) + "On"
                                        : "AtCall" + std::to_string(n) + "Only"),
                        .launch = {.inject = Injection{{repeated.call}, error, false, n, onward}}};
                    expect_refusal(c, repeated.call, error, {n, onward});
                    cases.push_back(c);
                }
            }
        }
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(RefusedAtOccurrence, Contract, testing::ValuesIn(refused_occurrences()),
                         named);

// The call that writes the line: the one whose refusal loses it.
std::string write_call()
{
    for (const RefusalRule& rule : build().refusals) {
        if (rule.kind == Refusal::LineLost) {
            return rule.calls.front();
        }
    }
    throw std::logic_error("no rule of tests/libc_rules.hpp says which call loses the line");
}

// A write made twice, because a file-size limit let the first take part of
// the line: the second refused, before the kernel could answer it with
// SIGXFSZ. What the first took stays, and the status is 1.
std::vector<Case> second_writes_refused()
{
    std::vector<Case> cases;
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{5}, std::size_t{10}}) {
        for (const int error : {EIO, EINTR}) {
            cases.push_back({.name = "AfterOf" + std::to_string(bytes) + "Bytes" +
                                     camel_case(strerrorname_np(error)),
                             .launch = {.output = output::regular_file,
                                        .limits = {{RLIMIT_FSIZE, bytes}},
                                        .inject = Injection{{write_call()}, error, true, 2}},
                             .arrives = bytes,
                             .end = End::exited(1),
                             .writes = 2});
        }
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(SecondWriteRefused, Contract, testing::ValuesIn(second_writes_refused()),
                         named);

// A sandbox's filter that kills the process on a call, or traps it (SIGSYS
// with no handler), ends it by SIGSYS before the call is made: every call of
// the rules in turn, each way, where it is made. The line has arrived only
// when the call comes after its write.
void add_killings(const std::string& call, std::vector<Case>& cases)
{
    const bool on_device = made_on_character_devices_only(call);
    const auto& after = build().after_the_line;
    const bool written = std::find(after.begin(), after.end(), call) != after.end();
    for (const auto& [action, word] : {std::pair{Injection::Action::Kill, "Killed"},
                                       std::pair{Injection::Action::Trap, "Trapped"}}) {
        cases.push_back({.name = camel_case(call) + word + (on_device ? "OnDevNull" : ""),
                         .launch = {.output = on_device ? output::dev_null : output::pipe,
                                    .inject = Injection{.calls = {call},
                                                        .on_standard_output_only = false,
                                                        .action = action}},
                         .arrives = written ? whole : 0,
                         .end = End::killed(SIGSYS),
                         .writes = written
                                       ? std::nullopt
                                       : std::optional<std::size_t>(call == write_call() ? 1 : 0)});
    }
}

INSTANTIATE_TEST_SUITE_P(KilledByFilter, Contract,
                         testing::ValuesIn(for_each_ruled_call(add_killings)), named);

// The calls that a plain run makes after the line's write are those that the
// build states, so that the rows above expect the line where it has come.
TEST(KilledByFilter, CallsAfterTheLineAreStated)
{
    const std::vector<std::string> calls = run({.output = output::pipe, .trace = true}).calls;
    const auto write = std::find(calls.begin(), calls.end(), write_call());
    ASSERT_NE(write, calls.end()) << "a plain run made no " << write_call();
    const std::set<std::string> after(std::next(write), calls.end());
    EXPECT_EQ(after,
              std::set<std::string>(build().after_the_line.begin(), build().after_the_line.end()))
        << "state in tests/libc_rules.hpp and docs/builds.md which calls come after the line";
}

// docs/builds.md lists the calls that each build makes: its rules name exactly
// those of a plain run on every kind of output, so that a call that goes away
// is noticed as one that comes is, and the sweep above refuses them all where
// they are made: on a pipe, or, a character device's own, on /dev/null.
TEST(Refused, RulesNameEveryCallOfAPlainRunAndNoOther)
{
    const auto on_pipe = calls_of_a_plain_run(output::pipe);
    const auto on_device = calls_of_a_plain_run(output::dev_null);
    std::set<std::string> made(on_pipe.begin(), on_pipe.end());
    const auto has = [](const std::vector<std::string>& calls, const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    };
    for (const auto& calls :
         {on_device, calls_of_a_plain_run(output::regular_file),
          calls_of_a_plain_run(output::terminal), calls_of_a_plain_run(output::socket)}) {
        for (const std::string& call : calls) {
            made.insert(call);
            const bool swept = has(on_pipe, call) ||
                               (made_on_character_devices_only(call) && has(on_device, call));
            EXPECT_TRUE(swept) << call << " is made on another output than a pipe, and the sweep "
                               << "would not refuse it where it is made";
        }
    }
    std::set<std::string> ruled;
    for (const RefusalRule& rule : build().refusals) {
        ruled.insert(rule.calls.begin(), rule.calls.end());
    }
    EXPECT_EQ(ruled, made) << "state the calls of this build in tests/libc_rules.hpp and "
                              "docs/builds.md";
}

// The calls that a plain run repeats, and how often, are those that the
// build states, so that the sweep of occurrences refuses each of them.
TEST(Refused, RepeatedCallsAreStatedWithHowOften)
{
    std::vector<Repeated> repeated;
    const std::vector<std::string> calls = run({.output = output::pipe, .trace = true}).calls;
    for (const std::string& call : calls_of_a_plain_run(output::pipe)) {
        const auto times = static_cast<unsigned>(std::count(calls.begin(), calls.end(), call));
        if (times > 1) {
            repeated.push_back({call, times});
        }
    }
    EXPECT_EQ(repeated, build().repeated)
        << "state in tests/libc_rules.hpp and docs/builds.md which calls this build repeats";
}

// Standard output a pipe, and `allowed` descriptors: where the start-up runs,
// the line arrives.
Case with_descriptors(const std::string& name, Privilege privilege, unsigned long allowed,
                      const End& end)
{
    const bool starts = end == End::exited(0);
    return {.name = name,
            .launch = {.output = output::pipe,
                       .limits = {{RLIMIT_NOFILE, allowed}},
                       .privilege = privilege},
            .arrives = starts ? whole : 0,
            .end = end,
            .writes = starts ? std::nullopt : std::optional<std::size_t>(0)};
}

// Standard output closed on a privileged copy started by nobody, in a user
// namespace of its own where root has no user or not: where the kernel marks
// the start secure, the C library's start-up decides; otherwise it is an
// ordinary start, whose write fails.
Case output_closed(const std::string& name, Privilege privilege, bool unmapped_owner)
{
    const SecureStart& secure = build().secure;
    Case c{.name = name,
           .launch = {.output = output::closed,
                      .privilege = privilege,
                      .unmapped_owner = unmapped_owner},
           .arrives = 0,
           .end = End::exited(1)};
    if (marks_secure(privilege, unmapped_owner)) {
        c.arrives = secure.output_closed_arrives;
        c.end = secure.output_closed;
        c.taken = secure.output_closed_taken == whole ? expected_line().size()
                                                      : secure.output_closed_taken;
    }
    return c;
}

// A set-user-ID root copy, a set-group-ID root copy and a file-capability
// copy, started by the user nobody: the kernel marks the run secure, and the C library's start-up
// makes sure of descriptors 0 to 2 before main, each in its own way.
std::vector<Case> privileged_starts()
{
    const SecureStart& secure = build().secure;
    std::vector<Case> cases;
    for (const auto& [privilege, name] : {std::pair{Privilege::SetUserIdRoot, "SetUserIdRoot"},
                                          std::pair{Privilege::SetGroupIdRoot, "SetGroupIdRoot"},
                                          std::pair{Privilege::FileCapability, "FileCapability"}}) {
        const std::string prefix = name;
        cases.push_back(output_closed(prefix + "OutputClosed", privilege, false));
        cases.push_back({.name = prefix + "OutputPipe",
                         .launch = {.output = output::pipe, .privilege = privilege}});
        cases.push_back(output_closed(prefix + "InUserNamespaceOutputClosed", privilege, true));
        cases.push_back({.name = prefix + "OutputPathOnlyThreeDescriptorsAllowed",
                         .launch = {.output = output::path_only,
                                    .limits = {{RLIMIT_NOFILE, 3}},
                                    .privilege = privilege},
                         .arrives = 0,
                         .end = secure.path_only_few,
                         .writes = secure.path_only_few == End::exited(1)
                                       ? std::nullopt
                                       : std::optional<std::size_t>(0)});
        cases.push_back({.name = prefix + "ErrorClosedTwoDescriptorsAllowed",
                         .launch = {.output = output::pipe,
                                    .error_closed = true,
                                    .limits = {{RLIMIT_NOFILE, 2}},
                                    .privilege = privilege},
                         .arrives = 0,
                         .end = secure.error_closed_few,
                         .writes = 0});
        cases.push_back({.name = prefix + "OutputClosedOneDescriptorAllowed",
                         .launch = {.output = output::closed,
                                    .limits = {{RLIMIT_NOFILE, 1}},
                                    .privilege = privilege},
                         .arrives = 0,
                         .end = secure.closed_one,
                         .writes = 0});
        const NullReplaced& null = secure.null_replaced;
        for (const auto& [what, setup, end] :
             {std::tuple<const char*, Setup, End>{"File", output::closed_null_a_file, null.file},
              {"Fifo", output::closed_null_a_fifo, null.fifo},
              {"LoneFifo", output::closed_null_a_lone_fifo, null.lone_fifo},
              {"Symlink", output::closed_null_a_symlink, null.symlink},
              {"Directory", output::closed_null_a_directory, null.directory},
              {"Missing", output::closed_null_missing, null.missing}}) {
            // Whatever receives the line in place of the null device keeps
            // it; a FIFO that no one reads, until the program has ended.
            const bool written = end == End::exited(0);
            const bool kept = setup != output::closed_null_a_lone_fifo;
            Case c{.name = prefix + "OutputClosedDevNull" + what,
                   .launch = {.output = setup, .privilege = privilege},
                   .arrives = written && kept ? whole : 0,
                   .end = end,
                   .writes = written ? std::nullopt : std::optional<std::size_t>(0),
                   .taken =
                       written ? std::optional<std::size_t>(expected_line().size()) : std::nullopt};
            if (end.how == End::How::Asleep) {
                c.launch.until = Launch::Until::Sleep;
            }
            cases.push_back(c);
        }
        cases.push_back(with_descriptors(prefix + "TwoDescriptorsAllowed", privilege, 2,
                                         secure.few_descriptors));
        cases.push_back(
            with_descriptors(prefix + "NoDescriptorsAllowed", privilege, 0, secure.no_descriptors));
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Privileged, Contract, testing::ValuesIn(privileged_starts()), named);

std::vector<std::string> many_arguments()
{
    std::vector<std::string> argv{"ahoj"};
    for (int i = 0; i < 5000; ++i) {
        argv.push_back("argument-" + std::to_string(i));
    }
    return argv;
}

// The kernel's limit for one argument is 128 KiB including its terminating NUL.
const std::string longest_argument(std::size_t{128} * 1024 - 1, 'x');

INSTANTIATE_TEST_SUITE_P(
    Arguments, Contract,
    testing::Values(
        // Linux 5.18 and later hand such a process one empty string as argv.
        Case{.name = "EmptyArgvSoArgvZeroIsEmpty", .launch = {.argv = {}}},
        Case{.name = "EmptyName", .launch = {.argv = {""}}},
        Case{.name = "SomeoneElsesName", .launch = {.argv = {"/usr/bin/cat", "-"}}},
        Case{.name = "Many", .launch = {.argv = many_arguments()}},
        Case{.name = "OneVeryLong", .launch = {.argv = {"ahoj", longest_argument}}},
        Case{.name = "InvalidUtf8",
             .launch = {.argv = {"ahoj", "\xff\xfe", "\xc3\x28", "\xed\xa0\x80", "\xf8\x88\x80"}}},
        Case{.name = "OptionLike",
             .launch = {.argv = {"ahoj", "--help", "--version", "-n", "--", "-"}}}),
    named);

Launch with_environment(std::vector<std::string> entries)
{
    return {.environment = std::move(entries)};
}

INSTANTIATE_TEST_SUITE_P(
    Environment, Contract,
    testing::Values(
        Case{.name = "Empty", .launch = with_environment({})},
        Case{.name = "Inherited", .launch = {}},
        Case{.name = "CzechLatin2", .launch = with_environment({"LC_ALL=cs_CZ.ISO-8859-2"})},
        Case{.name = "TurkishUtf8", .launch = with_environment({"LANG=tr_TR.UTF-8"})},
        Case{.name = "NoSuchLocale",
             .launch = with_environment({"LC_ALL=xx_NOWHERE.NO-SUCH-CHARSET",
                                         "LOCPATH=/nonexistent"})},
        Case{.name = "MalformedEntries",
             .launch = with_environment({"", "=", "NOEQUALS", "LC_ALL=", "LANG=\xff\xfe"})},
        Case{.name = "LdLibraryPath",
             .launch = with_environment({"LD_LIBRARY_PATH=$ORIGIN:/nonexistent"})},
        Case{.name = "LdPreload",
             .launch = with_environment({"LD_PRELOAD=/nonexistent/libnothing.so"})},
        // glibc's malloc then maps what it allocates, and unmaps it on exit.
        Case{.name = "GlibcTunables",
             .launch = with_environment(
                 {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1:glibc.cpu.x86_ibt=on"}),
             .calls = {"mmap", "munmap"}},
        Case{.name = "MallocCheck", .launch = with_environment({"MALLOC_CHECK_=3"})}),
    named);

INSTANTIATE_TEST_SUITE_P(
    StandardInput, Contract,
    testing::Values(Case{.name = "Closed", .launch = {.input = input::closed}},
                    Case{.name = "DevNull", .launch = {.input = input::dev_null}},
                    Case{.name = "SilentTerminal", .launch = {.input = input::silent_terminal}},
                    Case{.name = "PipeWithData", .launch = {.input = input::pipe_with_data}}),
    named);

// glibc's start-up allocates its thread's memory before main and gives up
// when it cannot; musl's needs none.
INSTANTIATE_TEST_SUITE_P(ShortOfMemory, Contract,
                         testing::Values(Case{.name = "AddressSpaceOf256KiB",
                                              .launch = {.limits = {{RLIMIT_AS, 256UL * 1024}}},
                                              .musl_only = true}),
                         named);

// With a small stack limit the start-up crashes in some runs and not in
// others, as the kernel places the stack's top at random; from this limit on
// it does not (docs/builds.md).
INSTANTIATE_TEST_SUITE_P(StackLimit, Contract,
                         testing::Values(Case{.name = "Of16KiB",
                                              .launch = {.environment = std::vector<std::string>{},
                                                         .limits = {{RLIMIT_STACK, 16 * KiB}}}}),
                         named);

// A timer that the starting process armed and left running is inherited, and
// its SIGALRM ends the program before it writes, or while its write waits;
// ignored, it is discarded, and blocked, it stays pending: either way the
// write ends as it would without it, here failing as the terminal hangs up.
std::vector<Case> inherited_timers()
{
    std::vector<Case> cases{
        {.name = "IntervalTimerOf1Microsecond",
         .launch = {.alarm = std::chrono::microseconds(1)},
         .arrives = 0,
         .end = End::killed(SIGALRM),
         .writes = 0},
        // Fired while the write waits on a stopped terminal.
        {.name = "IntervalTimerInAHeldWrite",
         .launch = {.output = output::stopped_terminal, .alarm = held_write_timer},
         .arrives = 0,
         .end = End::killed(SIGALRM),
         .writes = 1}};
    for (const Disposition& d : dispositions(SIGALRM, "Sigalrm")) {
        if (!d.ignored.empty() || !d.blocked.empty()) {
            cases.push_back({.name = "IntervalTimer" + d.name + "InAWriteHungUp",
                             .launch = {.output = output::stopped_terminal_hung_up,
                                        .ignored_signals = d.ignored,
                                        .blocked_signals = d.blocked,
                                        .alarm = std::chrono::microseconds(1)},
                             .arrives = 0,
                             .end = End::exited(1),
                             .writes = 1});
        }
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Inherited, Contract, testing::ValuesIn(inherited_timers()), named);

// The least memory that the build needs to print the line, as an address
// space, as a data limit and as a memory cgroup's limit: the line just above,
// the start-up's own end or the kernel's OOM killer below, with an empty
// environment so that the stack is the same each time.
std::vector<Case> memory_floors()
{
    std::vector<Case> cases;
    constexpr int cgroup = -1;
    constexpr int used_cgroup = -2; // one that has run the program 20 times before
    for (const auto& [name, resource, floor] :
         {std::tuple<const char*, int, MemoryFloor>{"AddressSpace", RLIMIT_AS,
                                                    build().address_space},
          {"Data", RLIMIT_DATA, build().data},
          {"Cgroup", cgroup, build().cgroup},
          {"UsedCgroup", used_cgroup, build().used_cgroup}}) {
        const auto at = [resource = resource](unsigned long bytes) {
            Launch launch{.environment = std::vector<std::string>{}};
            if (resource < 0) {
                launch.memory_limit = bytes;
                launch.cgroup_runs_before = resource == used_cgroup ? 20 : 0;
            } else {
                launch.limits = {{resource, bytes}};
            }
            return launch;
        };
        const auto kib = [](unsigned long bytes) { return std::to_string(bytes / KiB) + "KiB"; };
        cases.push_back(
            {.name = std::string(name) + "Of" + kib(floor.enough), .launch = at(floor.enough)});
        cases.push_back({.name = std::string(name) + "Of" + kib(floor.short_of),
                         .launch = at(floor.short_of),
                         .arrives = 0,
                         .end = floor.short_end,
                         .writes = 0,
                         .calls = floor.short_calls});
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(MemoryFloor, Contract, testing::ValuesIn(memory_floors()), named);

// What the glibc build does instead: its start-up gives up before main, by
// SIGSEGV, or now and then with a message of its own and status 127.
TEST(ShortOfMemory, TheGlibcStartUpGivesUp)
{
    if (build().libc != "glibc") {
        GTEST_SKIP() << "the musl build runs: see ShortOfMemory/Contract";
    }
    const Outcome o = run({.limits = {{RLIMIT_AS, 256UL * 1024}}});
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
                                  "tests/libc_rules.hpp and the docs";
    } else {
        EXPECT_EQ(tuned, bare);
    }
}

} // namespace
} // namespace ahoj_test
