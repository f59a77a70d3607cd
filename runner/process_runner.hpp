// Runs a program as a real process under the conditions that a case asks for
// (its standard descriptors, arguments, environment, signal dispositions and
// limits), and collects what it wrote and how it ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ahoj_test {

// The bytes that a run must deliver, as the build describes them.
const std::string& expected_line();

// Path of the executable under test, from the environment variable AHOJ.
std::string executable();

// Owns a descriptor; every one is close-on-exec and above 2, so that only what
// the runner sets up on purpose reaches the program.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd, const char* call = "open");
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const
    {
        return fd_;
    }
    void reset();

  private:
    int fd_ = -1;
};

// One of the child's standard descriptors: what the child is handed there and
// how, once it has ended, we learn what arrived or what was left.
struct Channel {
    Fd child;                                   // none: the descriptor is left closed
    Fd ours;                                    // our own end, if there is one
    bool read_while_running = false;            // a pipe or terminal that we drain as it runs
    std::string (*collect)(Channel&) = nullptr; // afterwards: what arrived, or was left
    std::size_t skip = 0;                       // leading bytes that we put there ourselves
    std::string put;                            // what we put there for the child to leave
    std::string shell;    // the same set-up as a bash redirection, for the rerun line
    std::string prepare;  // bash commands that must run before it
    std::string no_shell; // why no shell sets it up, when none can
};
using Setup = Channel (*)();

namespace output {
Channel regular_file();
Channel pipe();
Channel terminal(); // a pseudo-terminal with output processing off
Channel dev_full();
Channel closed();
Channel read_only_file();
Channel broken_pipe();           // a pipe whose reader has gone
Channel full_nonblocking_pipe(); // a non-blocking pipe that no one reads, already full
} // namespace output

namespace input {
Channel dev_null();
Channel closed();
Channel silent_terminal(); // a pseudo-terminal on which nothing is ever typed
Channel pipe_with_data();  // a pipe holding bytes that must stay unread
} // namespace input

// System calls made to fail with an error, as a network or FUSE file system,
// a full quota or a sandbox would answer: on descriptor 1 only, or wherever
// they are made. An error of 0 makes them return 0 without doing anything.
struct Injection {
    std::vector<std::string> calls;
    int error = 0;
    bool on_standard_output_only = true;
};

// A resource limit, soft and hard alike; prlimit(1) sets the same by name.
struct Limit {
    int resource; // RLIMIT_FSIZE, RLIMIT_AS or RLIMIT_NOFILE
    unsigned long value;
};

// A start with privileges: a copy of the program that is set-user-ID root, or
// that has a file capability, started by the unprivileged user and group
// 65534 (nobody), so that the kernel marks the run secure (AT_SECURE).
enum class Privilege { None, SetUserIdRoot, FileCapability };

struct Launch {
    std::string program; // empty: the executable under test
    Setup output = output::pipe;
    Setup input = input::dev_null;
    std::vector<std::string> argv{"ahoj"};
    std::optional<std::vector<std::string>> environment; // unset: inherit ours
    // Every other signal has its default action and is unblocked.
    std::vector<int> ignored_signals;
    std::vector<int> blocked_signals;
    std::vector<Limit> limits;
    bool pid_one = false; // the first process of new user and PID namespaces
    Privilege privilege = Privilege::None;
    std::optional<Injection> inject;
    // Kills the process (SIGSYS) on any system call that reads a descriptor or
    // names a path, but for the calls listed.
    std::optional<std::vector<std::string>> audit;
    bool trace = false;    // record its writes and stop it at its exit
    std::string directory; // empty: ours
    // How long it may run before it is killed and the run ends as TimedOut.
    std::chrono::milliseconds time_limit = std::chrono::seconds(5);
};

// How a run ended: compared as a value, printed as "exited with 1".
struct End {
    enum class How { Exited, Killed, TimedOut } how = How::TimedOut;
    int value = 0; // the exit status, or the signal, or the time limit in ms
    static End exited(int status)
    {
        return {How::Exited, status};
    }
    static End killed(int signal)
    {
        return {How::Killed, signal};
    }
    static End timed_out(std::chrono::milliseconds limit)
    {
        return {How::TimedOut, static_cast<int>(limit.count())};
    }
    bool operator==(const End&) const = default;
};
std::ostream& operator<<(std::ostream& os, const End& end);

// One call of the write family, as the trace saw it enter and return.
struct Write {
    std::string call;
    long long fd = 0;
    unsigned long long length = 0;   // bytes asked to be written
    std::optional<long long> result; // unset: it never returned
};

// /proc/PID/maps and /proc/PID/status, read while the process was stopped in
// exit.
struct ExitSnapshot {
    std::string maps;
    std::string status;
};

// The same launch as a bash command line, or why none exists.
struct Rerun {
    std::string line;
    std::string no_shell; // empty: the line runs as printed and ends as the run did
};

struct Outcome {
    std::string output;     // what reached standard output
    std::string error;      // what reached standard error
    std::string input_left; // what standard input still held
    std::string input_put;  // what we had put there
    End end;
    std::vector<Write> writes;      // when traced
    std::vector<std::string> calls; // when traced: every system call, by name, in order
    std::optional<ExitSnapshot> at_exit;
    Rerun rerun;
};
// Everything a failing case should show: the end, both streams, the writes,
// the rerun line.
std::ostream& operator<<(std::ostream& os, const Outcome& outcome);

// Every wait is bounded: a child still running after the launch's time limit
// is killed, and the run ends as TimedOut. A set-up that fails throws, naming
// the call.
Outcome run(const Launch& launch);

// Why a launch with this privilege cannot be made here, or empty when it can:
// it needs root, and a file system that honours set-user-ID bits and file
// capabilities.
std::string privilege_unavailable(Privilege privilege);

// The bash command line that does what `launch` does, ending with a line
// "status N" as bash reports how the program ended.
Rerun rerun_line(const Launch& launch);

} // namespace ahoj_test
