// Runs the executable under test as a real process with the descriptors that a
// case asks for, and collects what it wrote and how it ended.
#pragma once

#include <linux/filter.h>
#include <map>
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
    explicit Fd(int fd);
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
// how, once it has ended, we learn what arrived.
struct Channel {
    Fd child;                                   // none: the descriptor is left closed
    Fd ours;                                    // our own end, if there is one
    bool read_while_running = false;            // a pipe or terminal that we drain as it runs
    std::string (*collect)(Channel&) = nullptr; // afterwards: what arrived, or was left
    std::size_t skip = 0;                       // leading bytes that we put there ourselves
    std::string shell;                          // the same set-up in a shell, for a rerun by hand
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
inline const std::string pipe_data = "left unread\n";
} // namespace input

// A compiled seccomp filter that the child loads just before it runs the program.
struct Filter {
    std::string description;
    std::vector<sock_filter> program;
};

// Kills the process (SIGSYS) on any system call that reads from a descriptor or
// names a path, except for the calls named in `allowed`.
Filter no_input_filter(const std::vector<std::string>& allowed);
// Makes the named system calls fail with `error` when they act on descriptor 1.
Filter failing_on_stdout(const std::vector<std::string>& calls, int error);

struct Launch {
    std::string program; // empty: the executable under test
    Setup output = output::pipe;
    Setup input = input::dev_null;
    std::vector<std::string> argv{"ahoj"};
    std::optional<std::vector<std::string>> environment; // unset: inherit ours
    bool ignore_sigpipe = false;
    std::optional<Filter> filter;
    bool stop_at_exit = false; // take a snapshot of the process as it exits
};

// How a run ended: compared as a value, printed as "exited with 1".
struct End {
    enum class How { Exited, Killed, TimedOut } how = How::TimedOut;
    int value = 0; // the exit status, or the signal
    static End exited(int status)
    {
        return {How::Exited, status};
    }
    static End killed(int signal)
    {
        return {How::Killed, signal};
    }
    bool operator==(const End&) const = default;
};
std::ostream& operator<<(std::ostream& os, const End& end);

// /proc/PID/maps and /proc/PID/status, read while the process was stopped in
// exit, and the system calls it made from exec to there, by name.
struct ExitSnapshot {
    std::string maps;
    std::string status;
    std::map<std::string, int> calls;
};

struct Outcome {
    std::string output;     // what reached standard output
    std::string error;      // what reached standard error
    std::string input_left; // what standard input still held
    End end;
    std::optional<ExitSnapshot> at_exit;
    std::string rerun; // a shell command line that does the same by hand
};
// Everything a failing case should show: the end, both streams, the rerun line.
std::ostream& operator<<(std::ostream& os, const Outcome& outcome);

// Every wait is bounded: a child still running after the limit is killed, and
// the run ends as TimedOut.
Outcome run(const Launch& launch);

} // namespace ahoj_test
